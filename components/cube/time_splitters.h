// Time splitters: the generators from which the engine derives the values of
// a date-part dimension (year, quarter, hour, ...) from those of its source,
// a date, time or date-time dimension whose values are engine ticks.
//
// Date parts are those of the tick's calendar day (the day holding the
// instant, also before 1899-12-30), with the class library's week rules:
// DayOfWeek counts Sunday as 1; week 1 of a year is the week, Monday to
// Sunday, that holds 1 January. Time parts are those of the time of day.
#pragma once

#include <cstdint>
#include <memory>

#include "components/foundation/quorvel_enums.h"
#include "engine/core/hypercube.h"

namespace PXOLAP {

// Splits date and date-time sources (engine types 14 and 15).
class DateSplitter : public Generator {
public:
    explicit DateSplitter(int8_t result_scalar);
    // 0x20003 "Date splitter can only process source dimensions of types
    // Date and DateTime" for any other source.
    osk::SValueType result_type(const osk::SValueType& source) const override;

protected:
    osk::SValueType result_;
};

} // namespace PXOLAP

namespace Quorvelcube {

class TCubeDim;

// Splits date and date-time sources (engine types 14 and 15).
class TimestampSplitter : public PXOLAP::Generator {
public:
    explicit TimestampSplitter(int8_t result_scalar);
    osk::SValueType result_type(const osk::SValueType& source) const override;

protected:
    osk::SValueType result_;
};

// Splits date, date-time and time sources (engine types 14, 15 and 16).
class BaseTimeSplitter : public PXOLAP::Generator {
public:
    explicit BaseTimeSplitter(int8_t result_scalar);
    osk::SValueType result_type(const osk::SValueType& source) const override;

protected:
    osk::SValueType result_;
};

// The year (uint16).
class YearSplitter : public TimestampSplitter {
public:
    YearSplitter() : TimestampSplitter(osk::st_uint16) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

// The quarter 1-4 of (month + shift) (int8).
class QuarterSplitter : public TimestampSplitter {
public:
    explicit QuarterSplitter(int32_t shift = 0) : TimestampSplitter(osk::st_int8), shift_(shift) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
    int32_t shift() const noexcept { return shift_; }

private:
    int32_t shift_;
};

// The month 1-12 (int8).
class MonthSplitter : public TimestampSplitter {
public:
    MonthSplitter() : TimestampSplitter(osk::st_int8) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

// Days 1-10 give 1, 11-20 give 2, 21-31 give 3 (int8).
class TenDaysSplitter : public TimestampSplitter {
public:
    TenDaysSplitter() : TimestampSplitter(osk::st_int8) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

// The week of the year, week 1 holding 1 January (int8).
class WeekOfYearSplitter : public TimestampSplitter {
public:
    WeekOfYearSplitter() : TimestampSplitter(osk::st_int8) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

// The day of the week (int8): 1 is Monday for first_day 0, Tuesday for 1, ...
class DayOfWeekSplitter : public TimestampSplitter {
public:
    explicit DayOfWeekSplitter(int8_t first_day = 0)
        : TimestampSplitter(osk::st_int8), first_day_(first_day) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
    int8_t first_day() const noexcept { return first_day_; }

private:
    int8_t first_day_;
};

// The day of the month 1-31 (int8).
class DayOfMonthSplitter : public TimestampSplitter {
public:
    DayOfMonthSplitter() : TimestampSplitter(osk::st_int8) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

// The start of the day (an engine date).
class PureDateSplitter : public PXOLAP::DateSplitter {
public:
    PureDateSplitter() : DateSplitter(osk::st_date) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

class HourSplitter : public BaseTimeSplitter {
public:
    HourSplitter() : BaseTimeSplitter(osk::st_byte) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

class MinuteSplitter : public BaseTimeSplitter {
public:
    MinuteSplitter() : BaseTimeSplitter(osk::st_byte) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

class SecondSplitter : public BaseTimeSplitter {
public:
    SecondSplitter() : BaseTimeSplitter(osk::st_byte) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

// The time of day (an engine time).
class PureTimeSplitter : public BaseTimeSplitter {
public:
    PureTimeSplitter() : BaseTimeSplitter(osk::st_time) {}
    void generate(void* destination, const void* source) const override;
    std::unique_ptr<PXOLAP::Generator> clone() const override;
};

// A new splitter for a modifier (mt_y_split .. mt_time_split), owned by the
// caller until the engine takes it. EAssertionFailed "Invalid modifier ID"
// for mt_none and values out of range.
std::unique_ptr<PXOLAP::Generator> MakeSplitter(Quorvelenums::TDimModifier modifier);
std::unique_ptr<PXOLAP::Generator> MakeSplitter(const TCubeDim* dim);

} // namespace Quorvelcube
