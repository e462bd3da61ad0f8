/*
 * Fills message texts through the type-checked Format, formats printf-style text of any length by
 * measuring before writing, and tests a display format by trying it on a sample.
 */
#include "components/foundation/quorvel_format.h"

#include <cstdarg>
#include <cstdio>

#include "platform/core/exceptions.h"
#include "platform/sysutils/format.h"

namespace Quorvelcube {

std::string QuorvelFormat(const std::string& format, TMessageArgs args) {
    if (args.empty()) return format;
    try {
        return vcl::Format(format, args.span());
    } catch (vcl::EConvertError& e) {
        // Changes the caught exception in place; the bare throw then passes on the same object
        // with its type intact.
        e.SetMessage(e.Message() + "\nFormat string is '" + format + "'.");
        throw;
    }
}

std::string QuorvelFormatString(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The measuring call uses up ap, so the writing call needs its own copy.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The extra byte is the terminator, which lands on the string's own.
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

bool check_format_string(const std::string& text) {
    if (text.find("%s") == std::string::npos) return false;
    try {
        return vcl::Format(text, {vcl::TVarRec("text :)")}) != text;
    } catch (const vcl::Exception&) {
        return false;
    }
}

} // namespace Quorvelcube
