/*
 * Turns a 64-bit tick count into one date or time part and writes it as a raw value into a
 * caller-supplied buffer. Three small base classes check the source type and hold the result type;
 * the concrete splitters below them do the arithmetic. MakeSplitter picks the class, result_type
 * accepts or refuses the source, and generate then runs per value without checking anything, so
 * result_type has to be asked first. Date parts go through date_of and decode, while hours,
 * minutes and seconds go through hundredths. The bytes generate writes must match the scalar type
 * given to the constructor.
 */
#include "components/cube/time_splitters.h"

#include <cstring>

#include "components/cube/cube_dims.h"
#include "components/cube/quorvel_datatypes.h"
#include "engine/core/olap_error.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/datetime.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace Quorvelcube;

// The type engine has to be up before scalar_desc is asked for a descriptor. Every splitter
// constructor passes through here, so a splitter can be created without other setup.
osk::SValueType scalar_type(int8_t id) {
    osk::require_type_engine();
    return osk::SValueType{osk::scalar_desc(id), 0};
}

bool accepts(const osk::SValueType& source, bool times) {
    // A source without a descriptor gets id -1, which matches no accepted type and is therefore
    // refused rather than dereferenced.
    const int id = source.desc ? source.desc->scalar_id() : -1;
    return id == osk::st_timestamp || id == osk::st_date || (times && id == osk::st_time);
}

[[noreturn]] void unsuitable_source(const char* text) {
    throw PXOLAP::olap_error<std::domain_error>(0x20003, text);
}

// Copies the bytes instead of casting the pointer, so the source needs no particular alignment. It
// reads eight bytes whatever the source type.
int64_t ticks_of(const void* source) noexcept {
    int64_t t;
    std::memcpy(&t, source, sizeof t);
    return t;
}

// The calendar day of the instant as a whole class-library date.
vcl::TDateTime date_of(int64_t ticks) noexcept {
    // Both terms are whole day numbers, so the result has no time fraction. Days before the epoch
    // become negative whole numbers, which decode to the right date.
    return static_cast<vcl::TDateTime>(TicksDay(ticks) - EpochTicks / TicksPerDay);
}

struct date_parts {
    int year, month, day;
};

date_parts decode(int64_t ticks) {
    date_parts p{};
    vcl::DecodeDate(date_of(ticks), p.year, p.month, p.day);
    return p;
}

// Hundredths of a second since the start of the day.
int64_t hundredths(int64_t ticks) noexcept {
    // One hundredth is 256 * 10000 ticks. The division drops the remainder, so 23:59:59.999 stays
    // in second 59 and never rounds up into the next day.
    return (TicksTimeOfDay(ticks) >> 8) / 10000;
}

// Serves both int8 and byte results: the largest value written is 59, which reads the same signed
// or unsigned.
void put_byte(void* destination, int64_t value) noexcept {
    *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(value);
}

// The type of value decides how many bytes are written, so it must have the width of the
// splitter's result type. Hence the explicit uint16_t cast in YearSplitter.
template <class T> void put(void* destination, T value) noexcept {
    std::memcpy(destination, &value, sizeof value);
}

} // namespace

namespace PXOLAP {

DateSplitter::DateSplitter(int8_t result_scalar) : result_(scalar_type(result_scalar)) {}

osk::SValueType DateSplitter::result_type(const osk::SValueType& source) const {
    // A pure time is refused because it has no calendar day to take a part from.
    if (!accepts(source, false))
        unsuitable_source("Date splitter can only process source dimensions of types Date and DateTime");
    return result_;
}

} // namespace PXOLAP

namespace Quorvelcube {

using namespace Quorvelenums;

TimestampSplitter::TimestampSplitter(int8_t result_scalar) : result_(scalar_type(result_scalar)) {}

osk::SValueType TimestampSplitter::result_type(const osk::SValueType& source) const {
    if (!accepts(source, false))
        unsuitable_source(
            "TimestampSplitter splitter can only process source dimensions of types Date and DateTime");
    return result_;
}

BaseTimeSplitter::BaseTimeSplitter(int8_t result_scalar) : result_(scalar_type(result_scalar)) {}

osk::SValueType BaseTimeSplitter::result_type(const osk::SValueType& source) const {
    // Times are accepted here as well, since the subclasses look only at the time of day.
    if (!accepts(source, true))
        unsuitable_source("Time splitter can only process source dimensions of DateTime type.");
    return result_;
}

void YearSplitter::generate(void* destination, const void* source) const {
    put(destination, static_cast<uint16_t>(decode(ticks_of(source)).year));
}

void QuarterSplitter::generate(void* destination, const void* source) const {
    const int month = decode(ticks_of(source)).month;
    // Going to a zero base before the modulo makes the shift wrap round the year. With shift 3,
    // November gives (11 + 3 - 1) % 12 = 1, which is quarter 1.
    put_byte(destination, ((month + shift_ - 1) % 12) / 3 + 1);
}

void MonthSplitter::generate(void* destination, const void* source) const {
    put_byte(destination, decode(ticks_of(source)).month);
}

void TenDaysSplitter::generate(void* destination, const void* source) const {
    const int day = decode(ticks_of(source)).day;
    // Day 31 needs its own case, as (31 - 1) / 10 + 1 would open a fourth period.
    put_byte(destination, day == 31 ? 3 : (day - 1) / 10 + 1);
}

void WeekOfYearSplitter::generate(void* destination, const void* source) const {
    const vcl::TDateTime date = date_of(ticks_of(source));
    int year, month, day;
    vcl::DecodeDate(date, year, month, day);
    const vcl::TDateTime first = vcl::EncodeDate(year, 1, 1);
    // The number of days from Monday to 1 January: 0 for a Monday, 6 for a Sunday. Adding it to
    // the day's index in the year makes the division by 7 step on Mondays. In 2004, which starts
    // on a Thursday, it is 3, so 4 January gives 6 / 7 + 1 = 1 and 5 January gives 7 / 7 + 1 = 2.
    const int offset = (vcl::DayOfWeek(first) + 5) % 7;
    put_byte(destination, (offset + static_cast<int>(date - first)) / 7 + 1);
}

void DayOfWeekSplitter::generate(void* destination, const void* source) const {
    // Adding 5 maps Monday (2) to 7, a multiple of 7, and keeps the sum from going negative for
    // first_day_ up to 6.
    put_byte(destination, (vcl::DayOfWeek(date_of(ticks_of(source))) + 5 - first_day_) % 7 + 1);
}

void DayOfMonthSplitter::generate(void* destination, const void* source) const {
    put_byte(destination, decode(ticks_of(source)).day);
}

void PureDateSplitter::generate(void* destination, const void* source) const {
    put(destination, TicksDayStart(ticks_of(source)));
}

void HourSplitter::generate(void* destination, const void* source) const {
    // An hour is 360000 hundredths: 15:07 is 5442000, which gives 15.
    put_byte(destination, hundredths(ticks_of(source)) / 360000);
}

void MinuteSplitter::generate(void* destination, const void* source) const {
    // 15:07 is 907 whole minutes, and the modulo leaves 7.
    put_byte(destination, (hundredths(ticks_of(source)) / 6000) % 60);
}

void SecondSplitter::generate(void* destination, const void* source) const {
    put_byte(destination, (hundredths(ticks_of(source)) / 100) % 60);
}

void PureTimeSplitter::generate(void* destination, const void* source) const {
    // Keeps full tick precision, unlike the hour, minute and second parts.
    put(destination, TicksTimeOfDay(ticks_of(source)));
}

std::unique_ptr<PXOLAP::Generator> YearSplitter::clone() const {
    return std::make_unique<YearSplitter>(*this);
}
// The copy constructor carries shift_ along, so the clone groups months as the original does.
std::unique_ptr<PXOLAP::Generator> QuarterSplitter::clone() const {
    return std::make_unique<QuarterSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> MonthSplitter::clone() const {
    return std::make_unique<MonthSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> TenDaysSplitter::clone() const {
    return std::make_unique<TenDaysSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> WeekOfYearSplitter::clone() const {
    return std::make_unique<WeekOfYearSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> DayOfWeekSplitter::clone() const {
    return std::make_unique<DayOfWeekSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> DayOfMonthSplitter::clone() const {
    return std::make_unique<DayOfMonthSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> PureDateSplitter::clone() const {
    return std::make_unique<PureDateSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> HourSplitter::clone() const {
    return std::make_unique<HourSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> MinuteSplitter::clone() const {
    return std::make_unique<MinuteSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> SecondSplitter::clone() const {
    return std::make_unique<SecondSplitter>(*this);
}
std::unique_ptr<PXOLAP::Generator> PureTimeSplitter::clone() const {
    return std::make_unique<PureTimeSplitter>(*this);
}

std::unique_ptr<PXOLAP::Generator> MakeSplitter(TDimModifier modifier) {
    switch (modifier) {
    case mt_y_split:
        return std::make_unique<YearSplitter>();
    // A modifier carries no parameters, so quarters are unshifted here and weeks start on Monday.
    // Other settings need the class constructed directly.
    case mt_q_split:
        return std::make_unique<QuarterSplitter>(0);
    case mt_m_split:
        return std::make_unique<MonthSplitter>();
    case mt_t_split:
        return std::make_unique<TenDaysSplitter>();
    case mt_w_split:
        return std::make_unique<WeekOfYearSplitter>();
    case mt_dw_split:
        return std::make_unique<DayOfWeekSplitter>(0);
    case mt_d_split:
        return std::make_unique<DayOfMonthSplitter>();
    case mt_date_split:
        return std::make_unique<PureDateSplitter>();
    case mt_hour_split:
        return std::make_unique<HourSplitter>();
    case mt_min_split:
        return std::make_unique<MinuteSplitter>();
    case mt_sec_split:
        return std::make_unique<SecondSplitter>();
    case mt_time_split:
        return std::make_unique<PureTimeSplitter>();
    default:
        throw vcl::EAssertionFailed("Invalid modifier ID");
    }
}

std::unique_ptr<PXOLAP::Generator> MakeSplitter(const TCubeDim* dim) {
    // A null dimension is treated as mt_none and so ends in the same exception.
    return MakeSplitter(dim ? dim->Modifier() : mt_none);
}

} // namespace Quorvelcube
