// The batch program's own exception: a message only. Handlers catch it apart
// from the data-access errors, log its message with RetCode and end the run;
// every raise of it is preceded by setting RetCode.
#pragma once

#include <string>

#include "platform/core/exceptions.h"

class TFException : public vcl::Exception {
    VCL_CLASS(TFException, vcl::Exception)
public:
    TFException() = default;
    explicit TFException(std::string message) : vcl::Exception(std::move(message)) {}
};
