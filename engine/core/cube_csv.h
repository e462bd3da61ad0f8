// Delimited-text exchange of records: a cube's records written as lines of
// separated values, and lines of separated values read into a dataset, one
// record per line. The cube component passes ';' as the separator
// (docs/formats/cube-text.md describes its files). Also the text dumps of a
// permutation's statistics and of a dataset's records for diagnostics.
//
// A line holds at most 8,191 characters (a line buffer of 8,192 bytes with
// its terminating zero). A line ends as vorn::line_end_at says
// (common/text_lines.h): at LF, CR LF, CR CR LF, or a CR alone.
//
// Text values (char and string_ptr fields) are written in double quotes when
// they begin with a double quote or contain the separator, a carriage return
// or a line feed; inside the quotes a double quote is doubled. The reader
// takes a field that begins with a double quote up to the next single double
// quote (a doubled one stands for one), drops anything after it up to the
// separator, and continues a quoted field that is still open at the end of a
// line on the next line, keeping the line end it met, so that every exported
// value reads back. A record whose quote is still open at the end of the
// input or of the line buffer is an error, never joined with what follows.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "common/text_lines.h"
#include "engine/core/hypercube.h"
#include "engine/core/olap_error.h"
#include "recordtypes/dataset.h"

namespace PXOLAP {

class Permutation;

inline constexpr size_t csv_line_buffer_size = 8192;

// The import's error 0x800009 "Bad CSV format or CSV fields don't match the
// record structure at line %u", followed by ", column %d (%s)" when one
// field's text did not convert: the column from 1 and the field's name.
class csv_format_error : public olap_error<std::runtime_error> {
public:
    csv_format_error(unsigned line, int32_t field, const std::string& name);

    unsigned line;    // where the record began, from 1
    int32_t field;    // the field that did not convert, from 0; -1 for the line as a whole
    std::string name; // that field's name, empty with -1
};

// Writes one line per cube record, in record order, without a header line:
// the record's value of every dimension as its type's text, then the value
// of every fact, joined by separator. Floating values (dimensions and facts)
// are written with the fewest digits, six at least, that read back to the
// same value ("%g" forms: "0.1", "1e+20", "-0", "inf", "nan"), except that
// a whole number from -2^63 up to below 2^64 is written in digits
// ("1000000", "-9223372036854775808"), so that an integer column of any
// width that holds it reads it back. The stream is
// flushed after each line. Creates the data object of every dimension that
// lacks one.
void export_cube_csv(HyperCube& cube, std::ostream& out, char separator);

using csv_line_end = vorn::line_end;
enum class csv_read { line, end, too_long, failed };

// The lines of a stream, read one after the other. Telling CR CR LF from a
// CR alone takes the character after the second CR: when that is no LF, the
// second CR begins the next line's end, and the reader keeps it for the next
// read, so that no stream has to take a character back.
class csv_line_reader {
public:
    // The stream must outlive the reader.
    explicit csv_line_reader(std::istream& in) noexcept : in_(&in) {}

    // Reads one line, without its end, into text, which has room for `room`
    // characters with the terminating zero: line (length characters, ended
    // as `end` says; none at the end of input), end (no character was left),
    // too_long (the line does not fit; the rest of it stays unread) or
    // failed (the stream was not good or its buffer threw; badbit is set
    // then).
    csv_read read(char* text, size_t room, size_t& length, csv_line_end& end);

    // The lines read so far: the number of the line last read, from 1.
    unsigned lines_read() const noexcept { return lines_read_; }

private:
    std::istream* in_;
    bool cr_taken_ = false; // the next line starts with a CR already taken
    unsigned lines_read_ = 0;
};

// Reads one field's text (unquoted, possibly empty) into its place in a
// record that starts at its zero value: true when it converted.
using csv_field_reader = std::function<bool(const osk::SFieldRep& field, void* address, const char* text)>;

// The import's own reading of a field: an empty text leaves the zero value,
// any other converts whole (osk::SScalarDesc::from_whole_string).
bool read_csv_field(const osk::SFieldRep& field, void* address, const char* text);

// Reads lines up to the end of input and inserts one record per line that
// holds a value: a line of which vorn::holds_no_record says it holds none
// (every field empty or blank, quoted or not: a blank line, or a
// spreadsheet's ";;;") is skipped, but still counts.
// The fields of a line go to the fields of the record type in layout order:
// an engine Dataset receives records of its source type, any other dataset
// its own record, filled in place. Every field starts at its zero value and
// is read by `reader`, or without one by read_csv_field; one separator may
// follow the last field.
// Throws csv_format_error for a line with too few or too many fields, a
// field whose text does not convert (naming it), a zero byte, an insert
// that does not answer 0, a quote still open at the end of the input, a
// record longer than the buffer and a failing stream, with the number of
// the line where the record began. Records inserted before an error stay in
// the dataset; the dataset's own errors, and those of a field type without
// a text form, pass through.
void import_dataset_csv(RZVDataSet& dataset, std::istream& in, char separator,
                        const csv_field_reader& reader = {});
// The same over the lines a reader has not read yet (those after a header
// line it read), numbered as lines of the stream: the lines the reader has
// read already count.
void import_dataset_csv(RZVDataSet& dataset, csv_line_reader& lines, char separator,
                        const csv_field_reader& reader = {});

// Statistics of a permutation for diagnostics: the cube's record count and
// value counts per dimension, the grouping list, the group count of each
// grouping level, and the sort and level-build times. Numbers of the lists
// are written 5 wide, each followed by a blank; no newline at the end.
std::ostream& print_permutation_stats(std::ostream& out, const Permutation& permutation);

// The dataset's print line, then every record through osk::print_record,
// one a line (the dataset must support navigation).
std::ostream& print_dataset(std::ostream& out, RZVDataSet& dataset);

} // namespace PXOLAP
