// The class library's exception tree. Its root, Exception, is a TObject and
// does not derive from std::exception, so handlers can tell the class
// library's errors from all others; ClassName() gives the name logs print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/object.h"

namespace vcl {

class Exception : public TObject {
    VCL_CLASS(Exception, TObject)
public:
    Exception() = default;
    explicit Exception(std::string message, int helpContext = 0)
        : message_(std::move(message)), help_context_(helpContext) {}

    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    int HelpContext() const noexcept { return help_context_; }
    void SetHelpContext(int helpContext) noexcept { help_context_ = helpContext; }
    // Lines that a handler adds under the message (the SQL text of a failed
    // query, its parameters): a log writes each on a line of its own.
    const std::vector<std::string>& Details() const noexcept { return details_; }
    void AddDetail(std::string line) { details_.push_back(std::move(line)); }

private:
    std::string message_;
    int help_context_ = 0;
    std::vector<std::string> details_;
};

#define VCL_EXCEPTION(Name, Parent)            \
    class Name : public Parent {               \
        VCL_CLASS(Name, Parent)                \
    public:                                    \
        using Parent::Parent;                  \
        Name() = default;                      \
    };

VCL_EXCEPTION(EAbort, Exception)
VCL_EXCEPTION(EConvertError, Exception)
VCL_EXCEPTION(EInvalidCast, Exception)
VCL_EXCEPTION(EInvalidOperation, Exception)
VCL_EXCEPTION(EComponentError, Exception)
VCL_EXCEPTION(EListError, Exception)
VCL_EXCEPTION(EPropertyError, Exception)
VCL_EXCEPTION(EParserError, Exception)
VCL_EXCEPTION(EAssertionFailed, Exception)
VCL_EXCEPTION(EStreamError, Exception)
VCL_EXCEPTION(EFCreateError, EStreamError)
VCL_EXCEPTION(EFOpenError, EStreamError)
VCL_EXCEPTION(EFilerError, EStreamError)
VCL_EXCEPTION(EReadError, EFilerError)
VCL_EXCEPTION(EWriteError, EFilerError)
VCL_EXCEPTION(EClassNotFound, EFilerError)
VCL_EXCEPTION(EMethodNotFound, EFilerError)
VCL_EXCEPTION(EInvalidImage, EFilerError)
VCL_EXCEPTION(EVariantError, Exception)
VCL_EXCEPTION(EVariantTypeCastError, EVariantError)
VCL_EXCEPTION(EVariantOverflowError, EVariantError)
VCL_EXCEPTION(EDatabaseError, Exception)

// An operating-system call failed; ErrorCode is the errno value.
class EOSError : public Exception {
    VCL_CLASS(EOSError, Exception)
public:
    EOSError() = default;
    EOSError(std::string message, int errorCode) : Exception(std::move(message)), error_code_(errorCode) {}
    int ErrorCode() const noexcept { return error_code_; }

private:
    int error_code_ = 0;
};

// Raises EOSError for the calling thread's errno: "System Error.  Code: %d.\n%s".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);

}  // namespace vcl
