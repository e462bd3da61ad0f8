/*
 * Turns calls on the numeric descriptors into code for one concrete element type. A descriptor
 * knows a type only as a run-time id, so with_element_type maps the id to a C++ type and calls a
 * generic lambda, which picks the matching helper for parsing, formatting, filling or reading. In
 * compare and assign the descriptor's own side is already the template parameter T, and only the
 * partner's id is dispatched, after accepts has approved it. Elements lie packed_size<T> bytes
 * apart, which for long double is less than sizeof may say. No state is kept between calls.
 */
#include "recordtypes/numeric_types.h"

#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <type_traits>

#include "common/c_locale.h"
#include "common/format.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/unaligned.h"

namespace osk {

namespace {

// Calls f with a value of the element type of a numeric scalar id (2..13).
template <class F> decltype(auto) with_element_type(uint8_t id, F&& f) {
    // Only the type of the argument matters; callers take decltype(tag) and ignore the zero value.
    // Since the return type is deduced, f must return the same type for each case.
    switch (id) {
    case st_byte:
        return f(uint8_t{});
    case st_int8:
        return f(int8_t{});
    case st_uint16:
        return f(uint16_t{});
    case st_int16:
        return f(int16_t{});
    case st_uint32:
        return f(uint32_t{});
    case st_int32:
        return f(int32_t{});
    case st_uint64:
        return f(uint64_t{});
    case st_float:
        return f(float{});
    case st_double:
        return f(double{});
    case st_ldouble:
        return f(static_cast<long double>(0));
    // Any id without a case of its own lands here and is handled as int64_t. That is why compare
    // and assign must call accepts before they dispatch on a partner's id.
    default:
        return f(int64_t{}); // int64 and money
    }
}

// The partners a numeric type accepts: the machine number types, plus money
// when this side is int64 or money.
template <class T> bool accepts(uint8_t other_id) {
    // The relation is not symmetric: money runs with T = int64_t and so accepts an int32 partner,
    // while int32 refuses money.
    if (other_id >= st_byte && other_id <= st_ldouble) return true;
    return std::is_same_v<T, int64_t> && other_id == st_money;
}

// Returns exactly -1, 0 or 1.
template <class T, class U> int compare_values(T a, U b) {
    if constexpr (std::is_floating_point_v<T> || std::is_floating_point_v<U>) {
        // Going through long double keeps 64-bit integers exact where its mantissa has 64 bits. In
        // float, 18446744073709551615 would round up to 2^64 and compare equal to it.
        const long double x = static_cast<long double>(a), y = static_cast<long double>(b);
        return x > y ? 1 : (x < y ? -1 : 0);
    } else {
        // The built-in operators' conversions: a signed value against an
        // unsigned one of rank int or more compares as unsigned.
        using C = std::common_type_t<T, U>;
        // For example, int8_t -1 against uint32_t 0 becomes 4294967295 against 0 and gives 1,
        // while against uint8_t 255 both sides become int and the result is -1.
        const C x = static_cast<C>(a), y = static_cast<C>(b);
        return x > y ? 1 : (x < y ? -1 : 0);
    }
}

// Floating to integer conversions are defined for every input here: NaN
// gives 0, values beyond the range saturate.
int64_t float_to_int64(long double v) {
    if (v != v) return 0;
    // The upper bound is 2^63, the first value that no longer fits, hence >=. The lower bound
    // -2^63 itself fits, hence the strict < below.
    if (v >= 9223372036854775808.0L) return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0L) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Negative values take the signed route and wrap modulo 2^64, so -1.0 gives 18446744073709551615;
// casting a value of -1 or less directly to an unsigned type would be undefined.
uint64_t float_to_uint64(long double v) {
    if (v != v) return 0;
    if (v >= 18446744073709551616.0L) return std::numeric_limits<uint64_t>::max();
    if (v < 0) return static_cast<uint64_t>(float_to_int64(v));
    return static_cast<uint64_t>(v);
}

// Floating values bound for a narrower integer pass through int64_t first and then keep the low
// bits: 70000.0 to int16_t gives 70000 - 65536 = 4464. Fractions are cut toward zero.
template <class T, class U> T convert(U v) {
    if constexpr (std::is_floating_point_v<U> && std::is_integral_v<T>) {
        if constexpr (std::is_same_v<T, uint64_t>)
            return float_to_uint64(v);
        else
            return static_cast<T>(float_to_int64(v));
    } else {
        return static_cast<T>(v);
    }
}

// Writes the first element even if count is 0, so callers must pass at least 1. The others are
// copied as packed bytes from the first.
template <class T> void store_first_and_copy(void* dst, int32_t count, T value) {
    store<T>(dst, value);
    auto* base = static_cast<unsigned char*>(dst);
    for (int32_t i = 1; i < count; ++i)
        std::memcpy(base + static_cast<size_t>(i) * packed_size<T>, base, packed_size<T>);
}

// Needs a positive count, because a negative one would turn into a huge size_t; SNumericType::fill
// returns earlier for such counts. An unknown mode writes nothing and gives nullptr.
template <class T> void* fill_values(void* dst, int32_t count, uint8_t mode, bool is_money) {
    const size_t bytes = static_cast<size_t>(count) * packed_size<T>;
    switch (mode) {
    case im_zero:
        if constexpr (std::is_floating_point_v<T>)
            store_first_and_copy<T>(dst, count, T(0));
        else
            std::memset(dst, 0, bytes);
        return dst;
    case im_min:
        if constexpr (std::is_same_v<T, int8_t>)
            std::memset(dst, 0x80, bytes);
        else if constexpr (std::is_floating_point_v<T> || std::is_signed_v<T>) {
            // Money and int64 share T, so only this flag tells them apart: the minimum of money is
            // 0. For floating types lowest() is needed, as min() is the smallest positive normal
            // value.
            if (is_money)
                std::memset(dst, 0, bytes);
            else
                store_first_and_copy<T>(dst, count, std::numeric_limits<T>::lowest());
        } else
            std::memset(dst, 0, bytes);
        return dst;
    case im_max:
        if constexpr (std::is_same_v<T, uint8_t>)
            std::memset(dst, 0xFF, bytes);
        else if constexpr (std::is_same_v<T, int8_t>)
            std::memset(dst, 0x7F, bytes);
        else
            store_first_and_copy<T>(dst, count, std::numeric_limits<T>::max());
        return dst;
    default:
        return nullptr;
    }
}

// Text forms: the printf conversion (as the project's formatter spells it)
// and the scanf conversion of each element type.
template <class T> struct text_form;
// One-byte types scan into a 16-bit variable, and parse_value then narrows it, so "300" is stored
// as 300 - 256 = 44.
template <> struct text_form<uint8_t> {
    static constexpr const char* print = "%hu";
    static constexpr const char* scan = "hu";
    using scan_type = unsigned short;
};
template <> struct text_form<int8_t> {
    static constexpr const char* print = "%hd";
    static constexpr const char* scan = "hd";
    using scan_type = short;
};
template <> struct text_form<uint16_t> {
    static constexpr const char* print = "%hu";
    static constexpr const char* scan = "hu";
    using scan_type = unsigned short;
};
template <> struct text_form<int16_t> {
    static constexpr const char* print = "%hd";
    static constexpr const char* scan = "hd";
    using scan_type = short;
};
// The print and scan spellings differ because they go to different functions. std::sscanf takes
// "u" for an unsigned int; "lu" would make it write an unsigned long, which is wider on some
// platforms.
template <> struct text_form<uint32_t> {
    static constexpr const char* print = "%lu";
    static constexpr const char* scan = "u";
    using scan_type = unsigned int;
};
template <> struct text_form<int32_t> {
    static constexpr const char* print = "%ld";
    static constexpr const char* scan = "d";
    using scan_type = int;
};
template <> struct text_form<uint64_t> {
    static constexpr const char* print = "%I64u";
    static constexpr const char* scan = "llu";
    using scan_type = unsigned long long;
};
template <> struct text_form<int64_t> {
    static constexpr const char* print = "%I64d";
    static constexpr const char* scan = "lld";
    using scan_type = long long;
};
template <> struct text_form<float> {
    static constexpr const char* print = "%g";
    static constexpr const char* scan = "g";
    using scan_type = float;
};
template <> struct text_form<double> {
    static constexpr const char* print = "%lg";
    static constexpr const char* scan = "lg";
    using scan_type = double;
};
template <> struct text_form<long double> {
    static constexpr const char* print = "%Lg";
    static constexpr const char* scan = "Lg";
    using scan_type = long double;
};

// The value is cast to the argument type its conversion is paired with: float goes as double, and
// integers of up to 32 bits go as int or unsigned.
template <class T> std::string format_value(const void* p) {
    const T v = load<T>(p);
    if constexpr (std::is_same_v<T, float>)
        return vorn::format_to_string(text_form<T>::print, static_cast<double>(v));
    else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t> ||
                       std::is_same_v<T, double> || std::is_same_v<T, long double>)
        return vorn::format_to_string(text_form<T>::print, v);
    else if constexpr (std::is_signed_v<T>)
        return vorn::format_to_string(text_form<T>::print, static_cast<int>(v));
    else
        return vorn::format_to_string(text_form<T>::print, static_cast<unsigned>(v));
}

// As a text_length this means that a zero byte ends the text, so parse_value scans it in place
// without a copy.
constexpr int32_t unbounded_length = 0x7FFFFFFF;

// Returns the number of characters used, leading blanks included, or 0 if no number was found, in
// which case dst stays untouched. "  17xyz" stores 17 and returns 4.
template <class T> int32_t parse_value(void* dst, const char* text, int32_t text_length) {
    using S = typename text_form<T>::scan_type;
    // Gives for example "%d%n": the %n records how far the scan got and is not counted in the
    // result of sscanf.
    const std::string format = vorn::format_to_string("%%%s%%n", text_form<T>::scan);
    std::string bounded;
    const char* input = text;
    if (text_length < unbounded_length) {
        if (text_length <= 0) return 0;
        // The caller's text need not be terminated: scan a terminated copy,
        // which bounds the number as a field width would. A width would also
        // change what the scan accepts: "%2lg" reads "0x" as 0, "%lg" refuses it.
        bounded.assign(text, strnlen(text, static_cast<size_t>(text_length)));
        input = bounded.c_str();
    }
    S value{};
    // Stays -1 unless the scan reaches %n, which happens only after the number was converted.
    int consumed = -1;
    int converted;
    {
        vorn::c_numeric_scope scope;  // '.' whatever the process locale
        converted = std::sscanf(input, format.c_str(), &value, &consumed);
    }
    if (converted != 1 || consumed < 0) return 0;
    store<T>(dst, static_cast<T>(value));
    return consumed;
}

// Unlike parse_value, this accepts the text only if the number fills it completely, and it reports
// success instead of a length. dst is written only on success.
template <class T> bool parse_whole_value(void* dst, std::string_view text) {
    text = strip_blanks(text);
    // from_chars takes a '-' only.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    const char* const end = text.data() + text.size();
    if constexpr (std::is_floating_point_v<T>) {
        T value{};
        const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
        // Reaching end is what rejects trailing characters as in "1.5x"; the error code covers
        // malformed and out-of-range numbers.
        if (error != std::errc() || stop != end || text.empty()) return false;
        store<T>(dst, value);
    } else {
        using W = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
        // An unsigned column takes the sign of a zero ("-0") as a signed one does.
        bool negative = false;
        if constexpr (!std::is_signed_v<T>)
            if (!text.empty() && text[0] == '-') {
                negative = true;
                text.remove_prefix(1);
            }
        // Parsed in 64 bits first, so that "256" for uint8_t is seen as 256 and refused by the
        // range check below instead of being wrapped to 0.
        W value{};
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        // "-0" passes with value 0 and "-5" fails here. from_chars leaves value at 0 on an error,
        // so a malformed or overflowing text falls through to the next check.
        if (negative && value != 0) return false;
        if (error != std::errc() || stop != end || text.empty()) return false;
        if (value < W(std::numeric_limits<T>::min()) || value > W(std::numeric_limits<T>::max()))
            return false;
        store<T>(dst, static_cast<T>(value));
    }
    return true;
}

template <class T> void extract_value(std::istream& in, void* dst) {
    if constexpr (sizeof(T) == 1) {
        // Stream extraction into an 8-bit type would take a single character, '3' from "300", so
        // the number is read as a short and narrowed.
        short v = 0;
        if (in >> v) store<T>(dst, static_cast<T>(v));
    } else {
        // A failed extraction may still overwrite its target, with 0 for instance. The local
        // variable takes that write and keeps dst as it was.
        T v{};
        if (in >> v) store<T>(dst, v);
    }
}

} // namespace

int32_t SNumericType::from_string(void* dst, int32_t, const char* text, int32_t text_length) const {
    if (!dst || !text) return 0;
    return with_element_type(scalar_id(),
                             [&](auto tag) { return parse_value<decltype(tag)>(dst, text, text_length); });
}

bool SNumericType::from_whole_string(void* dst, int32_t, std::string_view text) const {
    if (!dst) return false;
    return with_element_type(scalar_id(),
                             [&](auto tag) { return parse_whole_value<decltype(tag)>(dst, text); });
}

std::string SNumericType::to_string(const void* values, int32_t) const {
    return with_element_type(scalar_id(), [&](auto tag) { return format_value<decltype(tag)>(values); });
}

void* SNumericType::fill(void* dst, int32_t count, uint8_t mode) const {
    // With nothing to fill, the result still tells whether the mode is supported, and dst is not
    // touched.
    if (count <= 0) return mode >= im_zero && mode <= im_max ? dst : nullptr;
    const bool is_money = scalar_id() == st_money;
    return with_element_type(
        scalar_id(), [&](auto tag) { return fill_values<decltype(tag)>(dst, count, mode, is_money); });
}

std::istream& SNumericType::read(std::istream& in, void* dst, int32_t) const {
    with_element_type(scalar_id(), [&](auto tag) { extract_value<decltype(tag)>(in, dst); });
    return in;
}

template <class T>
int STNumericType<T>::compare(const SScalarDesc& other, const void* left, int32_t left_count,
                              const void* right, int32_t right_count, uint32_t modifiers) const {
    const uint8_t other_id = other.scalar_id();
    // Only a char partner can handle differing counts. It becomes the left side, so its result is
    // negated to restore the caller's order.
    if (left_count != right_count) {
        if (other_id == st_char)
            return -other.compare(*this, right, right_count, left, left_count, modifiers);
        raise_incompatible(scalar_id(), other_id);
    }
    // A char partner with an equal count is refused here as well. The check must come before the
    // dispatch, which would read an unknown id as int64.
    if (!accepts<T>(other_id)) raise_incompatible(scalar_id(), other_id);
    return with_element_type(other_id, [&](auto tag) {
        using U = decltype(tag);
        for (int32_t i = 0; i < left_count; ++i) {
            const int c = compare_values(load_at<T>(left, i), load_at<U>(right, i));
            // The first differing element decides; later ones are not looked at.
            if (c) return c;
        }
        return 0;
    });
}

template <class T>
void* STNumericType<T>::assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                               int32_t src_count) const {
    const uint8_t src_id = src_desc.scalar_id();
    // Checked before the first write, so a mismatch leaves dst unchanged.
    if (dst_count != src_count || !accepts<T>(src_id)) raise_incompatible(scalar_id(), src_id);
    with_element_type(src_id, [&](auto tag) {
        using U = decltype(tag);
        // Money and int64 take this branch with each other too, as both are int64_t. memmove
        // allows the two ranges to overlap.
        if constexpr (std::is_same_v<T, U>) {
            // Same element type: bit for bit, NaN payloads included.
            if (dst_count > 0) std::memmove(dst, src, static_cast<size_t>(dst_count) * packed_size<T>);
        } else {
            for (int32_t i = 0; i < dst_count; ++i) store_at<T>(dst, i, convert<T>(load_at<U>(src, i)));
        }
    });
    return dst;
}

// The member bodies exist only in this source file, so each element type needs an instantiation
// here to match its extern declaration in the header. Money uses the int64_t one.
template class STNumericType<uint8_t>;
template class STNumericType<int8_t>;
template class STNumericType<uint16_t>;
template class STNumericType<int16_t>;
template class STNumericType<uint32_t>;
template class STNumericType<int32_t>;
template class STNumericType<uint64_t>;
template class STNumericType<int64_t>;
template class STNumericType<float>;
template class STNumericType<double>;
template class STNumericType<long double>;

} // namespace osk
