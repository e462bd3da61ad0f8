/*
 * Maps a scalar type id to its name, element size and descriptor object through one global table,
 * and supplies the behaviour that descriptors inherit. Names and sizes are constant, while
 * constructing an SScalarDescSet fills the descriptor column and destroying it clears ids 1 to 17
 * again. The inherited operations lean on the virtual ones: print goes through to_string,
 * from_whole_string through from_string, and copy_values and is_zero work on raw bytes counted by
 * size().
 */
#include "recordtypes/scalar_desc.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "common/format.h"
#include "common/singleton.h"
#include "recordtypes/datetime_type.h"
#include "recordtypes/null_type.h"
#include "recordtypes/numeric_types.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/string_types.h"
#include "recordtypes/unaligned.h"

namespace osk {

// A string_ptr field holds a native pointer; nothing on disk depends on its size.
scalar_type_row scalar_type_table[19] = {
    {"null", 0, 0, nullptr},
    {"char", 1, 1, nullptr},
    {"byte", 2, 1, nullptr},
    {"int8", 3, 1, nullptr},
    {"uint16", 4, 2, nullptr},
    {"int16", 5, 2, nullptr},
    {"uint32", 6, 4, nullptr},
    {"int32", 7, 4, nullptr},
    {"uint64", 8, 8, nullptr},
    {"int64", 9, 8, nullptr},
    {"float", 10, 4, nullptr},
    {"double", 11, 8, nullptr},
    {"ldouble", 12, static_cast<int32_t>(ldouble_bytes), nullptr},
    {"money", 13, 8, nullptr},
    {"timestamp", 14, 8, nullptr},
    {"date", 15, 8, nullptr},
    {"time", 16, 8, nullptr},
    {"string_ptr", 17, static_cast<int32_t>(sizeof(const char*)), nullptr},
    {"", 18, 0, nullptr},
};

const char* scalar_type_name(int8_t id) noexcept {
    // The bound is st_string_ptr, not the last row, so id 18 is answered as illegal. The id is
    // signed: a byte such as 200 arrives as -56 and fails the first test.
    return id >= 0 && id <= st_string_ptr ? scalar_type_table[id].name : "illegal";
}

int32_t scalar_type_size(int8_t id) noexcept {
    return id >= 0 && id <= st_string_ptr ? scalar_type_table[id].size : 0;
}

const SScalarDesc* scalar_desc(int8_t id) {
    if (id < 0 || id > st_string_ptr) throw std::domain_error("Illegal scalar type ID specified");
    // Row 0 is empty until a set has been built, so the null type is taken from its singleton and
    // can be looked up at any time.
    if (id == st_null) return &vorn::PTSingleton<SNullType>::instance();
    return scalar_type_table[id].desc;
}

void raise_incompatible(uint8_t this_id, uint8_t other_id) {
    throw incompatible_error(vorn::format_to_string("Types <%s> and <%s > are not compatible",
                                                    scalar_type_name(static_cast<int8_t>(this_id)),
                                                    scalar_type_name(static_cast<int8_t>(other_id))),
                             err_incompatible_types);
}

int32_t SScalarDesc::from_string(void*, int32_t, const char*, int32_t) const {
    raise_unsupported_operation("Conversion from string", id_);
}

bool SScalarDesc::from_whole_string(void* dst, int32_t count, std::string_view text) const {
    // from_string takes a 32-bit length in which 0x7FFFFFFF already means zero-terminated, so
    // longer texts cannot be passed on. A zero byte inside the text would end it early for a
    // reader of C strings.
    if (text.size() >= 0x7FFFFFFF || text.find('\0') != std::string_view::npos) return false;
    const std::string terminated(text);
    return from_string(dst, count, terminated.c_str(), int32_t(terminated.size())) ==
           int32_t(terminated.size());
}

std::string_view strip_blanks(std::string_view text) noexcept {
    const size_t first = text.find_first_not_of(" \t");
    // Without this exit, substr would throw for a start of npos, and an exception leaving a
    // noexcept function ends the program.
    if (first == std::string_view::npos) return {};
    // For " 255\t" first is 1 and the last non-blank is 3, giving 3 characters. The result points
    // into the caller's text and must not outlive it.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::istream& SScalarDesc::read(std::istream&, void*, int32_t) const {
    raise_unsupported_operation("Reading from input stream", id_);
}

void* SScalarDesc::copy_values(void* dst, int32_t count, const void* value) const {
    auto* out = static_cast<unsigned char*>(dst);
    const int32_t element = size();
    if (element <= 0) return out;
    for (int32_t i = 0; i < count; ++i, out += element)
        std::memmove(out, value, static_cast<size_t>(element));
    return out;
}

std::ostream& SScalarDesc::print(std::ostream& out, const void* values, int32_t count) const {
    return out << to_string(values, count);
}

bool SScalarDesc::is_zero(const void* values, int32_t count) const {
    const int64_t bytes = static_cast<int64_t>(size()) * count;
    const auto* p = static_cast<const unsigned char*>(values);
    // A negative count gives an empty range instead of an end before its start, and an empty range
    // counts as zero.
    return std::all_of(p, p + std::max<int64_t>(bytes, 0), [](unsigned char c) { return c == 0; });
}

SScalarDescSet::SScalarDescSet() {
    // Borrowed, not created here; the destructor stops at row 1 and so does not delete it.
    scalar_type_table[st_null].desc = &vorn::PTSingleton<SNullType>::instance();
    scalar_type_table[st_char].desc = new SStringType(st_char);
    scalar_type_table[st_byte].desc = new STNumericType<uint8_t>(st_byte);
    scalar_type_table[st_int8].desc = new STNumericType<int8_t>(st_int8);
    scalar_type_table[st_uint16].desc = new STNumericType<uint16_t>(st_uint16);
    scalar_type_table[st_int16].desc = new STNumericType<int16_t>(st_int16);
    scalar_type_table[st_uint32].desc = new STNumericType<uint32_t>(st_uint32);
    scalar_type_table[st_int32].desc = new STNumericType<int32_t>(st_int32);
    scalar_type_table[st_uint64].desc = new STNumericType<uint64_t>(st_uint64);
    scalar_type_table[st_int64].desc = new STNumericType<int64_t>(st_int64);
    scalar_type_table[st_float].desc = new STNumericType<float>(st_float);
    scalar_type_table[st_double].desc = new STNumericType<double>(st_double);
    scalar_type_table[st_ldouble].desc = new STNumericType<long double>(st_ldouble);
    scalar_type_table[st_money].desc = new SCurrencyType(st_money);
    scalar_type_table[st_timestamp].desc = new SDateTimeType(st_timestamp);
    scalar_type_table[st_date].desc = new SDateTimeType(st_date);
    scalar_type_table[st_time].desc = new SDateTimeType(st_time);
    scalar_type_table[st_string_ptr].desc = new SStringPtrType(st_string_ptr);
}

SScalarDescSet::~SScalarDescSet() {
    for (int id = st_string_ptr; id >= 1; --id) {
        const SScalarDesc* d = scalar_type_table[id].desc;
        // Cleared before the delete, so the table does not point at an object that is being
        // destroyed.
        scalar_type_table[id].desc = nullptr;
        delete d;
    }
}

} // namespace osk
