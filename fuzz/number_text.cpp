// Number texts over arbitrary bytes: the text conversion of every scalar
// type of the record types but the date and time ones, and the class
// library's integer, float and money readers. What a reader accepts is
// written by its writer and read again: integers and money come back equal,
// floats equal through the 17-digit form, and each writer's text reads back
// to a value that writes the same text.
#include "fuzz/fuzz_target.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sysutils/floattext.h"
#include "platform/sysutils/strutils.h"
#include "recordtypes/scalar_desc.h"
#include "recordtypes/type_engine.h"
#include "recordtypes/unaligned.h"

namespace {

constexpr int32_t unbounded = 0x7FFFFFFF;

void check(bool holds) {
    if (!holds) std::abort();
}

// Reads text into a zeroed buffer of count elements; returns the characters
// consumed and the buffer.
int32_t read_value(const osk::SScalarDesc& desc, int32_t count, const std::string& text, int32_t length,
                   std::vector<unsigned char>& value) {
    value.assign(static_cast<size_t>(count) * 16, 0);
    return desc.from_string(value.data(), count, text.c_str(), length);
}

void record_type_text(uint8_t id, const std::string& text) {
    const osk::SScalarDesc& desc = *osk::scalar_desc(static_cast<int8_t>(id));
    const int32_t count = id == osk::st_char ? 12 : 1;
    const size_t width = static_cast<size_t>(count) * static_cast<size_t>(desc.size());
    std::vector<unsigned char> first, bounded, second;
    const int32_t consumed = read_value(desc, count, text, unbounded, first);
    // A text given with its length reads as the same text terminated.
    if (!text.empty() && text.size() < (1u << 20)) {
        check(read_value(desc, count, text, static_cast<int32_t>(text.size()), bounded) == consumed);
        check(std::memcmp(first.data(), bounded.data(), width) == 0);
    }
    if (consumed <= 0) return;
    check(consumed <= static_cast<int32_t>(text.size()));

    const std::string written = desc.to_string(first.data(), count);
    const int32_t back = read_value(desc, count, written, unbounded, second);
    const std::string rewritten = desc.to_string(second.data(), count);
    check(back == static_cast<int32_t>(written.size()));
    if (id == osk::st_float || id == osk::st_double || id == osk::st_ldouble)
        check(rewritten == written); // the text keeps six digits only
    else
        check(std::memcmp(first.data(), second.data(), width) == 0);
}

void class_library_text(const std::string& text) {
    int32_t i32 = 0, i32_back = 0;
    if (vcl::TryStrToInt(text, i32)) check(vcl::TryStrToInt(vcl::IntToStr(i32), i32_back) && i32_back == i32);
    int64_t i64 = 0, i64_back = 0;
    if (vcl::TryStrToInt64(text, i64))
        check(vcl::TryStrToInt64(vcl::IntToStr(i64), i64_back) && i64_back == i64);

    double d = 0, back = 0;
    if (vcl::TryStrToFloat(text, d)) {
        check(std::isfinite(d));
        check(vcl::TryStrToFloat(vcl::FloatToStrF(d, vcl::ffGeneral, 17, 0), back) && back == d);
        // Every text FloatToStr writes reads back and writes the same.
        const std::string general = vcl::FloatToStr(d);
        check(vcl::TryStrToFloat(general, back) && vcl::FloatToStr(back) == general);
    }
    vcl::Currency money, money_back;
    if (vcl::TryStrToCurr(text, money))
        check(vcl::TryStrToCurr(vcl::CurrToStr(money), money_back) && money_back == money);
}

} // namespace

TESSAFORM_FUZZ_TARGET(number_text) {
    osk::require_type_engine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (uint8_t id = osk::st_char; id <= osk::st_money; ++id) record_type_text(id, text);
    class_library_text(text);
    return 0;
}
