/*
 * Builds exceptions from system error codes, using strerror_r's text as the message unless the
 * thrower supplies one.
 */
#include "common/system_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace vorn {

namespace {
std::string system_text(int code) {
    char buf[512];
    buf[0] = '\0';
    // GNU strerror_r may return a static text instead of filling buf.
    std::string s(strerror_r(code, buf, sizeof buf));
    if (s.size() > 511) s.resize(511);
    return s;
}
}  // namespace

// errno is read before the text is looked up, but a caller must still construct this before
// another call can change errno.
system_error::system_error() : system_error(static_cast<uint32_t>(errno)) {}

system_error::system_error(uint32_t code)
    : std::runtime_error(system_text(static_cast<int>(code))), error_code(code) {}

posix_error::posix_error() : posix_error(errno) {}

posix_error::posix_error(int err) : std::runtime_error(system_text(err)), err_(err) {}

posix_error::posix_error(int err, const std::string& message) : std::runtime_error(message), err_(err) {}

}  // namespace vorn
