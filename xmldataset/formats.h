// The dataset format's type names, the per-field value formats with the
// grammar of the "format" attribute, and the scoped guards that set one of
// the class library's format settings for the length of a conversion.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/db.h"

// The type-name table: "String", "Word", "Smallint", "Integer", "Float",
// "Currency", "DateTime" (exact case). ftUnknown for any other name.
vcl::TFieldType XMLName2VCLType(const std::string& name);
// The name of a type of the table; null for any other type.
const char* VCLType2XMLName(vcl::TFieldType type);

namespace Xmlds_dataset {

// The order text of dates that have no "format": day, month, year ("/"
// stands for the date separator).
const std::string& default_date_format();

// How one field's Float, Currency and DateTime texts are written.
struct TFormating {
    char decimal_point = '.';
    char time_separator = ':';
    char date_separator = '.';
    std::string date_format = default_date_format();
};

// Parses a "format" attribute: a date part (yy[yy]<s>MM<s>dd, MM<s>dd<s>yy[yy]
// or dd<s>MM<s>yy[yy], tokens in this case), optionally blanks and a time
// part (hh or HH, <t>mm, optionally <t>ss), blanks around allowed. On
// success sets the entry's date format, date separator and, with a time
// part, time separator and answers 0; otherwise answers the number of the
// reason (42..53) and leaves the entry as it was.
int32_t parse_date_time_format(const std::string& format, TFormating& entry);

} // namespace Xmlds_dataset

namespace Cxmldataset {

// Each guard sets one of the class library's process-wide format settings
// and puts the previous value back when it ends.
class ShortDateFormatHelper {
public:
    explicit ShortDateFormatHelper(const std::string& value);
    ~ShortDateFormatHelper();
    ShortDateFormatHelper(const ShortDateFormatHelper&) = delete;
    ShortDateFormatHelper& operator=(const ShortDateFormatHelper&) = delete;

private:
    std::string saved_;
};

class DateSeparatorHelper {
public:
    explicit DateSeparatorHelper(char value);
    ~DateSeparatorHelper();
    DateSeparatorHelper(const DateSeparatorHelper&) = delete;
    DateSeparatorHelper& operator=(const DateSeparatorHelper&) = delete;

private:
    char saved_;
};

class TimeSeparatorHelper {
public:
    explicit TimeSeparatorHelper(char value);
    ~TimeSeparatorHelper();
    TimeSeparatorHelper(const TimeSeparatorHelper&) = delete;
    TimeSeparatorHelper& operator=(const TimeSeparatorHelper&) = delete;

private:
    char saved_;
};

class DecimalSeparatorHelper {
public:
    explicit DecimalSeparatorHelper(char value);
    ~DecimalSeparatorHelper();
    DecimalSeparatorHelper(const DecimalSeparatorHelper&) = delete;
    DecimalSeparatorHelper& operator=(const DecimalSeparatorHelper&) = delete;

private:
    char saved_;
};

} // namespace Cxmldataset
