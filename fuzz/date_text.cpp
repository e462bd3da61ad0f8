// Date and time texts over arbitrary bytes: the text conversion of the
// timestamp, date and time types of the record types, and the class
// library's date and time readers. What a reader accepts is written by its
// writer and read again: the record types' values come back equal (a time
// as long as it stays within one day), the class library's through a
// millisecond form, and each writer's own text reads back to a value that
// writes the same text.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

#include "platform/sysutils/datetext.h"
#include "recordtypes/datetime_type.h"
#include "recordtypes/scalar_desc.h"
#include "recordtypes/type_engine.h"
#include "recordtypes/unaligned.h"

namespace {

constexpr int32_t unbounded = 0x7FFFFFFF;

void check(bool holds) {
    if (!holds) std::abort();
}

void record_type_text(uint8_t id, const std::string& text) {
    const osk::SScalarDesc& desc = *osk::scalar_desc(static_cast<int8_t>(id));
    unsigned char first[8] = {}, bounded[8] = {}, second[8] = {};
    const int32_t consumed = desc.from_string(first, 1, text.c_str(), unbounded);
    if (!text.empty() && text.size() < (1u << 20)) {
        check(desc.from_string(bounded, 1, text.c_str(), static_cast<int32_t>(text.size())) == consumed);
        check(osk::load<int64_t>(bounded) == osk::load<int64_t>(first));
    }
    if (consumed <= 0) {
        check(osk::load<int64_t>(first) == 0);
        return;
    }
    check(consumed <= static_cast<int32_t>(text.size()));
    const int64_t value = osk::load<int64_t>(first);
    if (id == osk::st_time && value >= osk::ticks_per_day) return; // prints the time of day
    const std::string written = desc.to_string(first, 1);
    check(desc.from_string(second, 1, written.c_str(), unbounded) == static_cast<int32_t>(written.size()));
    check(osk::load<int64_t>(second) == value);
}

using reader = bool (*)(const std::string&, vcl::TDateTime&);
using writer = std::string (*)(vcl::TDateTime);

// The writer's text reads back to a value that writes the same text.
void stable(vcl::TDateTime value, reader read, writer write) {
    const std::string written = write(value);
    vcl::TDateTime back = 0;
    check(read(written, back) && write(back) == written);
}

std::string with_milliseconds(vcl::TDateTime value) {
    return vcl::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value);
}

void class_library_text(const std::string& text) {
    vcl::TDateTime value = 0, back = 0;
    if (vcl::TryStrToDate(text, value)) stable(value, vcl::TryStrToDate, vcl::DateToStr);
    if (vcl::TryStrToTime(text, value)) stable(value, vcl::TryStrToTime, vcl::TimeToStr);
    if (vcl::TryStrToDateTime(text, value)) {
        stable(value, vcl::TryStrToDateTime, vcl::DateTimeToStr);
        check(vcl::TryStrToDateTime(with_milliseconds(value), back) && back == value);
    }
}

} // namespace

TESSAFORM_FUZZ_TARGET(date_text) {
    osk::require_type_engine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (uint8_t id : {osk::st_timestamp, osk::st_date, osk::st_time}) record_type_text(id, text);
    class_library_text(text);
    return 0;
}
