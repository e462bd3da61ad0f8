/*
 * Opens shared libraries by name and finds procedures in them. get_module_proc asks the
 * process-wide table for the handle, which get_module either finds by name or loads and enters,
 * and then looks the procedure up with dlsym. Failures of both steps become exceptions carrying
 * the text that loader_error takes from dlerror.
 */
#include "components/foundation/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/format.h"
#include "platform/core/exceptions.h"

namespace Quorvelcube {

namespace {

// dlerror clears the message it returns, so this must be called once, right after the failing
// call.
std::string loader_error() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

// The directory of the running program, or "".
std::string program_directory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

} // namespace

modules_t::~modules_t() {
    for (const module_desc_t& m : modules_) dlclose(m.handle);
    modules_.clear();
}

modules_t& modules_t::instance() {
    static modules_t modules;
    return modules;
}

size_t modules_t::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modules_.size();
}

// The mutex stays locked during dlopen, so simultaneous first requests load a module once. It is
// not recursive: a module's initialisers must not call back into this table.
void* modules_t::get_module(const std::string& name, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const module_desc_t& m : modules_)
        if (m.name == name) return m.handle;
    void* handle = nullptr;
    if (name.find('/') == std::string::npos) {
        const std::string dir = program_directory();
        std::error_code ec;
        // If this copy exists but fails to load, the plain name is tried next, and the error
        // reported is from that second attempt.
        if (!dir.empty() && std::filesystem::exists(dir + "/" + name, ec))
            handle = dlopen((dir + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = loader_error();
        return nullptr;
    }
    modules_.push_back({name, handle});
    return handle;
}

void* get_module_proc(const std::string& module, const std::string& procedure, bool) {
    std::string error;
    void* handle = modules_t::instance().get_module(module, &error);
    if (!handle)
        throw vcl::EOSError(
            vorn::format_to_string("Error loading module '%s'.\r\n%s", module.c_str(), error.c_str()), errno);
    // Discards any older message, so that the text read after dlsym belongs to this lookup.
    dlerror();
    void* proc = dlsym(handle, procedure.c_str());
    if (!proc)
        throw vcl::EOSError(vorn::format_to_string("Can not find procedure '%s' in module '%s'.\r\n%s",
                                                   procedure.c_str(), module.c_str(), loader_error().c_str()),
                            errno);
    return proc;
}

} // namespace Quorvelcube
