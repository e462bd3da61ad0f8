// Exceptions for failures of the operating system and the C library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn {

// An operating-system call failed. The default constructor captures the
// calling thread's errno; the message is the system's text for the code
// (at most 511 characters; "Unknown error <code>" for a code it does not
// know).
class system_error : public std::runtime_error {
public:
    system_error();
    explicit system_error(uint32_t code);
    uint32_t code() const noexcept { return error_code; }

    uint32_t error_code;
};

// A C library call failed; carries errno, message = strerror text.
class posix_error : public std::runtime_error {
public:
    posix_error();
    explicit posix_error(int err);
    int error() const noexcept { return err_; }

protected:
    // A message of the thrower's, for the code err.
    posix_error(int err, const std::string& message);

private:
    int err_;
};

}  // namespace vorn
