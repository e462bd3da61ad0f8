/*
 * Turns an errno value into a thrown EOSError that carries both the number and the system's text
 * for it.
 */
#include "platform/core/exceptions.h"

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "platform/core/messages.h"

namespace vcl {

void RaiseLastOSError() {
    RaiseLastOSError(errno);
}

void RaiseLastOSError(int errorCode) {
    char buf[256];
    // This strerror_r returns the text, which need not be in buf, so use the returned pointer.
    const char* text = strerror_r(errorCode, buf, sizeof buf);
    throw EOSError(vorn::format_to_string(msg::SOSError, errorCode, text), errorCode);
}

}  // namespace vcl
