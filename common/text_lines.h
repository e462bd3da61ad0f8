// Lines and records of the delimited text files the program reads (the CSV
// files of local tables, a cube's text files): which characters end a line,
// and which lines hold no record. Every reader asks here, so that a file
// reads alike wherever it is read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn {

enum class line_end : uint8_t {
    none,     // no line end starts here
    lf,       // LF
    cr_lf,    // CR LF
    cr_cr_lf, // CR CR LF: CR LF lines written through a stream that writes
              // each LF as CR LF (a text-mode file on Windows: Python's csv
              // module writes such files there)
    cr,       // a CR alone, the line end of old Mac files; whether it ends a
              // line is the reader's to say
};

// The line end that `text` starts with. `text` holds the two characters
// after the first, or all that is left of the input: a CR followed by a CR
// is a CR alone unless an LF comes third.
line_end line_end_at(std::string_view text) noexcept;

// Its characters: "" for none.
std::string_view line_end_text(line_end end) noexcept;

// The blanks: space, tab, line feed, vertical tab, form feed and carriage
// return, the white space of the C locale and of SQLite's reading of numbers.
inline bool is_blank(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A value of nothing but blanks, or of nothing: no value, wherever a field of
// a text file or a SQLite text is read (a spreadsheet's blank cell, the
// empty field that sqlite3's .import writes as '').
inline bool is_blank_field(std::string_view field) noexcept {
    for (char c : field)
        if (!is_blank(c)) return false;
    return true;
}

// A line whose fields are all empty or blank holds no record (a blank line,
// or a spreadsheet's row below its data that was once used or formatted),
// whatever their count and whether or not they were quoted. `fields` holds
// the line's field texts, quotes undone.
template <class Fields> bool holds_no_record(const Fields& fields) {
    return std::all_of(std::begin(fields), std::end(fields),
                       [](const auto& field) { return is_blank_field(field); });
}

} // namespace vorn
