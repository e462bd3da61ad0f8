// The C locale, for reading and writing numbers with '.' as the decimal point
// whatever the process locale says.
#pragma once

#include <locale.h>

namespace vorn {

// The process-wide C locale object (never freed); null only if the C library
// cannot make one.
locale_t c_locale() noexcept;

// Switches the calling thread to the C locale for its lifetime; other threads
// keep theirs.
class c_numeric_scope {
public:
    c_numeric_scope() noexcept {
        locale_t c = c_locale();
        previous_ = c ? uselocale(c) : static_cast<locale_t>(0);
    }
    ~c_numeric_scope() {
        if (previous_) uselocale(previous_);
    }
    c_numeric_scope(const c_numeric_scope&) = delete;
    c_numeric_scope& operator=(const c_numeric_scope&) = delete;

private:
    locale_t previous_;
};

}  // namespace vorn
