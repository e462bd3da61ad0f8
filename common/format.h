// printf-style formatting into a std::string, with no length limit.
//
// Conversions: d i u o x X c s f F e E g G a A n p %; flags '-' '0' ' ' '+'
// '#'; width and precision (also '*'); length modifiers hh h l ll L z j t and
// I64. 'l' means 32 bits (int/unsigned int are read), as it did where the
// message formats were written; 64-bit values use I64 or ll. A null %s argument
// prints "(null)"; '%' followed by a character that is no conversion prints
// both. Floating-point conversions always use '.' as the decimal separator,
// whatever the process locale.
//
// Arguments are not checked against the format: a mismatch is the caller's
// error. Throws only what std::string throws (bad_alloc, length_error).
#pragma once

#include <cstdarg>
#include <string>

namespace vorn {

// The formatter object: formats into its own string, which grows by doubling.
template <int N>
class _formatted_str {
public:
    _formatted_str(const char* format, va_list args);
    const std::string& str() const noexcept { return result_; }
    std::string take() noexcept { return std::move(result_); }

    void put(char c) {
        if (pos_ == limit_) flush();
        *pos_++ = c;
    }
    void put(const char* s, size_t n);
    void fill(char c, size_t n);
    size_t written() const noexcept { return static_cast<size_t>(pos_ - result_.data()); }

private:
    void flush();

    char* pos_;
    char* limit_;
    std::string result_;
};

extern template class _formatted_str<0>;

std::string format_to_string(const char* format, ...);
std::string vformat_to_string(const char* format, va_list args);

}  // namespace vorn
