// Libraries (modules) loaded by name when one of their procedures is first
// needed. Every module loaded stays loaded until program exit; a name is
// looked up exactly as given (a second spelling of the same file is a second
// entry). A name without a '/' is looked for in the directory of the running
// program first, then where the dynamic loader searches. Safe to use from
// several threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvelcube {

class modules_t {
public:
    modules_t() = default;
    // Frees every module, in loading order.
    ~modules_t();
    modules_t(const modules_t&) = delete;
    modules_t& operator=(const modules_t&) = delete;

    // The module's handle, loading it on first use; null when it cannot be
    // loaded (nothing is entered then, so the next call tries again). error
    // receives the loader's text of a failure.
    void* get_module(const std::string& name, std::string* error = nullptr);
    size_t size() const;

    // The process's table.
    static modules_t& instance();

private:
    struct module_desc_t {
        std::string name;
        void* handle;
    };
    mutable std::mutex mutex_;
    std::vector<module_desc_t> modules_;
};

// The address of a procedure of a module (never null). A module that cannot
// be loaded raises vcl::EOSError "Error loading module '<module>'.\r\n<the
// loader's text>"; a procedure the module lacks "Can not find procedure
// '<procedure>' in module '<module>'.\r\n<the loader's text>" (the module
// stays loaded). Every caller asks for an error, so raise is accepted and
// makes no difference.
void* get_module_proc(const std::string& module, const std::string& procedure, bool raise = true);

} // namespace Quorvelcube
