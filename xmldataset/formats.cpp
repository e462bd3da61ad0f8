/*
 * Maps type names to field types and back, parses the date and time format text, and swaps format
 * settings for the length of a scope. Both type lookups search one table. The parser moves a small
 * scanner over the text token by token, returns a reason number at the first mismatch, and writes
 * to the caller's entry only after the text has been accepted. Each guard saves a setting when
 * constructed and puts it back when destroyed.
 */
#include "xmldataset/formats.h"

#include "platform/sysutils/formatsettings.h"
#include "xmldataset/messages.h"

namespace {

struct TypeName {
    const char* name;
    vcl::TFieldType type;
};

constexpr TypeName kTypeNames[] = {
    {"String", vcl::ftString},     {"Word", vcl::ftWord},   {"Smallint", vcl::ftSmallint},
    {"Integer", vcl::ftInteger},   {"Float", vcl::ftFloat}, {"Currency", vcl::ftCurrency},
    {"DateTime", vcl::ftDateTime},
};

} // namespace

vcl::TFieldType XMLName2VCLType(const std::string& name) {
    for (const TypeName& t : kTypeNames)
        if (name == t.name) return t.type;
    return vcl::ftUnknown;
}

// The result points to a string literal and must not be freed. ftBoolean, for one, is not in the
// table and gives null, so callers have to test for that.
const char* VCLType2XMLName(vcl::TFieldType type) {
    for (const TypeName& t : kTypeNames)
        if (type == t.type) return t.name;
    return nullptr;
}

namespace Xmlds_dataset {

const std::string& default_date_format() {
    static const std::string format = "d/m/y";
    return format;
}

namespace {

using namespace Xmlds_commonstrings;

// The shortest format: a date part of a two-digit year ("yy-MM-dd").
constexpr size_t kShortestFormat = 8;

// Reads may run past the end: at() then gives 0, which matches no token, so the parser needs no
// length check before each step. The scanner keeps a reference to the text, which must outlive it.
class FormatScanner {
public:
    explicit FormatScanner(const std::string& f) : f_(f) {}
    size_t left() const noexcept { return i_ < f_.size() ? f_.size() - i_ : 0; }
    // The character at the position, 0 past the end; codes from 128 up count
    // as below 32, as they do for a signed character.
    signed char at(size_t offset = 0) const noexcept {
        // A byte such as 0xB7 becomes -73 here, so one test against 32 later rejects both control
        // characters and bytes from 128 up.
        return i_ + offset < f_.size() ? static_cast<signed char>(f_[i_ + offset]) : 0;
    }
    bool blank() const noexcept { return at() == ' ' || at() == '\t'; }
    void skip_blanks() noexcept {
        while (i_ < f_.size() && blank()) ++i_;
    }
    bool next_is(const char* two) const noexcept { return at() == two[0] && at(1) == two[1]; }
    // The position is not clamped; left() and at() cope with one beyond the end.
    void advance(size_t n) noexcept { i_ += n; }

private:
    const std::string& f_;
    size_t i_ = 0;
};

} // namespace

int32_t parse_date_time_format(const std::string& format, TFormating& entry) {
    FormatScanner f(format);
    f.skip_blanks();
    // Leading blanks are not counted but trailing ones are: "yy-MM-d" has 7 characters and stops
    // here, while the same text with a blank after it goes on and fails at the day.
    if (f.left() < kShortestFormat) return msg_format_too_short;

    std::string dateFormat;
    signed char s = 0;
    std::string year = "yy";
    auto year_tail = [&] {
        if (f.next_is("yy")) {
            year = "yyyy";
            f.advance(2);
        }
    };
    if (f.next_is("yy")) {
        f.advance(2);
        year_tail();
        // Whatever follows the year is taken as the separator and judged later. With "yyy-MM-dd"
        // that is the third y, and the text fails because "-M" is not "MM".
        s = f.at();
        f.advance(1);
        if (!f.next_is("MM")) return msg_format_after_year;
        f.advance(2);
        if (f.at() != s) return msg_format_date_separators;
        f.advance(1);
        if (!f.next_is("dd")) return msg_format_after_year;
        f.advance(2);
        dateFormat = year + char(s) + "MM" + char(s) + "dd";
    } else if (f.next_is("MM")) {
        f.advance(2);
        s = f.at();
        f.advance(1);
        if (!f.next_is("dd")) return msg_format_after_month;
        f.advance(2);
        if (f.at() != s) return msg_format_date_separators;
        f.advance(1);
        if (!f.next_is("yy")) return msg_format_after_month;
        f.advance(2);
        year_tail();
        dateFormat = std::string("MM") + char(s) + "dd" + char(s) + year;
    } else if (f.next_is("dd")) {
        f.advance(2);
        s = f.at();
        f.advance(1);
        if (!f.next_is("MM")) return msg_format_after_day;
        f.advance(2);
        if (f.at() != s) return msg_format_date_separators;
        f.advance(1);
        if (!f.next_is("yy")) return msg_format_after_day;
        f.advance(2);
        year_tail();
        dateFormat = std::string("dd") + char(s) + "MM" + char(s) + year;
    }
    // dateFormat is empty when no branch matched, as with "YYYY-MM-dd". A separator below 32 is
    // caught only here, after the date tokens, and gives the same reason; a blank is 32 and
    // passes.
    if (dateFormat.empty() || s < 32) return msg_format_date_start;

    // A date part alone reads dates, with a time or without, as the default
    // form does.
    const bool blank = f.blank();
    // The blank flag has to be read before this skip: it tells a proper gap before the time from
    // text glued to the date, as in "dd.MM.yyyyTHH:mm:ss".
    f.skip_blanks();
    if (f.left() == 0) {
        entry.date_format = dateFormat;
        entry.date_separator = char(s);
        return 0;
    }
    if (!blank) return msg_format_no_blank;
    // Five characters make the shortest time, "HH:mm".
    if (f.left() < 5) return msg_format_time_too_short;

    signed char t = 0;
    bool haveTime = false;
    if (f.next_is("hh") || f.next_is("HH")) {
        f.advance(2);
        t = f.at();
        haveTime = true;
        f.advance(1);
        if (!f.next_is("mm")) return msg_format_after_hours;
        f.advance(2);
        // Seconds need three more characters, a separator and "ss". With "HH:mm:s" only two are
        // left, so this part is skipped and the rest is refused below as trailing text.
        if (f.left() >= 3 && !f.blank()) {
            if (f.at() != t) return msg_format_time_separators;
            f.advance(1);
            if (!f.next_is("ss")) return msg_format_after_hours;
            f.advance(2);
        }
    }
    if (!haveTime || t < 32) return msg_format_time_start;
    f.skip_blanks();
    if (f.left() > 0) return msg_format_trailing;

    // The first write to the entry on this path. Of the time part only the separator is kept, not
    // the case of the hours or whether seconds were given.
    entry.date_format = dateFormat;
    entry.date_separator = char(s);
    entry.time_separator = char(t);
    return 0;
}

} // namespace Xmlds_dataset

namespace Cxmldataset {

// The initializer copies the old value before the body overwrites it.
ShortDateFormatHelper::ShortDateFormatHelper(const std::string& value)
    : saved_(vcl::FormatSettings().ShortDateFormat) {
    vcl::FormatSettings().ShortDateFormat = value;
}
ShortDateFormatHelper::~ShortDateFormatHelper() {
    vcl::FormatSettings().ShortDateFormat = std::move(saved_);
}

// Guards of the same setting have to end in reverse order of creation, as nested scopes do, or the
// last one to end would put back a value set by another guard.
DateSeparatorHelper::DateSeparatorHelper(char value) : saved_(vcl::FormatSettings().DateSeparator) {
    vcl::FormatSettings().DateSeparator = value;
}
DateSeparatorHelper::~DateSeparatorHelper() {
    vcl::FormatSettings().DateSeparator = saved_;
}

TimeSeparatorHelper::TimeSeparatorHelper(char value) : saved_(vcl::FormatSettings().TimeSeparator) {
    vcl::FormatSettings().TimeSeparator = value;
}
TimeSeparatorHelper::~TimeSeparatorHelper() {
    vcl::FormatSettings().TimeSeparator = saved_;
}

DecimalSeparatorHelper::DecimalSeparatorHelper(char value) : saved_(vcl::FormatSettings().DecimalSeparator) {
    vcl::FormatSettings().DecimalSeparator = value;
}
DecimalSeparatorHelper::~DecimalSeparatorHelper() {
    vcl::FormatSettings().DecimalSeparator = saved_;
}

} // namespace Cxmldataset
