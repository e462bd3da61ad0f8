// Basic value types shared by every module of the class-library stand-in.
#pragma once

#include <cstdint>
#include <string>

namespace vcl {

// Text in the process "ANSI" code set (the locale's code set; UTF-8 under the
// C locale) and UTF-16 text.
using AnsiString = std::string;
using WideString = std::u16string;

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// A fixed-point number with four decimals, kept as the value times 10,000.
struct Currency {
    int64_t Scaled = 0;

    static constexpr int64_t Scale = 10000;
    static constexpr Currency FromScaled(int64_t v) { return Currency{v}; }
    // Rounds half away from zero to the fourth decimal; throws EConvertError
    // when the value does not fit (also for NaN and infinities).
    static Currency FromDouble(double v);
    double ToDouble() const { return static_cast<double>(Scaled) / Scale; }

    friend constexpr bool operator==(Currency a, Currency b) = default;
    friend constexpr auto operator<=>(Currency a, Currency b) = default;
};

// Stream seek origins: the numeric values are part of the stream contract.
enum : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

}  // namespace vcl
