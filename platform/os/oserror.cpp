/*
 * Keeps one error number per thread, mirrored into errno when set, and turns such numbers into
 * texts or exceptions.
 */
#include "platform/os/oserror.h"

#include <cstring>

#include "platform/core/exceptions.h"

namespace vcl {

namespace {
thread_local DWORD t_last_error = 0;
}

DWORD GetLastError() noexcept {
    return t_last_error;
}

void SetLastError(DWORD code) noexcept {
    t_last_error = code;
    errno = static_cast<int>(code);
}

std::string SysErrorMessage(int code) {
    char buf[256];
    // The GNU strerror_r returns the text's address, which need not be buf.
    return strerror_r(code, buf, sizeof buf);
}

void RaiseLastWin32Error() {
    RaiseLastOSError(static_cast<int>(t_last_error));
}

bool Win32Check(bool ok) {
    if (!ok) RaiseLastWin32Error();
    return ok;
}

} // namespace vcl
