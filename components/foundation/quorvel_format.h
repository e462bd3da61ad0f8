// Formatting of message texts.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/variant/varrec.h"

namespace Quorvelcube {

// The arguments of a message: a view of an open array of values. Made from a
// braced list it lives to the end of the full expression that made it, so
// take it as a parameter and never keep it.
class TMessageArgs {
public:
    TMessageArgs() noexcept = default;
    TMessageArgs(std::initializer_list<vcl::TVarRec> args) noexcept : args_(args.begin(), args.size()) {}
    TMessageArgs(std::span<const vcl::TVarRec> args) noexcept : args_(args) {}
    TMessageArgs(const std::vector<vcl::TVarRec>& args) noexcept : args_(args) {}

    std::span<const vcl::TVarRec> span() const noexcept { return args_; }
    bool empty() const noexcept { return args_.empty(); }
    size_t size() const noexcept { return args_.size(); }

private:
    std::span<const vcl::TVarRec> args_;
};

// The format filled with args by the class library's type-checked Format.
// Without arguments the format comes back unchanged, placeholders and lone
// percent signs included. A conversion error (EConvertError: a missing
// argument or one of the wrong kind) is raised again with
// "\nFormat string is '<format>'." appended to its message; other errors
// pass unchanged.
std::string QuorvelFormat(const std::string& format, TMessageArgs args);

// printf-style formatting into a text of any length, for formats written in
// the program. A text from a message, a file or a user never goes here as
// the format.
std::string QuorvelFormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a display format given by a user holds "%s" and formatting the
// sample "text :)" with it changes it. The format is applied through the
// type-checked Format with the sample as its one argument, so a format that
// wants a number or a second argument answers false instead of reading
// arguments that are not there.
bool check_format_string(const std::string& text);

} // namespace Quorvelcube
