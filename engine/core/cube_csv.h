// Delimited-text exchange of records: a cube's records written as lines of
// separated values, and lines of separated values read into a dataset, one
// record per line. The cube component passes ';' as the separator. Also the
// text dumps of a permutation's statistics and of a dataset's records for
// diagnostics.
//
// A line holds at most 8,191 characters (a line buffer of 8,192 bytes with
// its terminating zero).
//
// Text values (char and string_ptr fields) are written in double quotes when
// they begin with a double quote or contain the separator, a carriage return
// or a line feed; inside the quotes a double quote is doubled. The reader
// takes a field that begins with a double quote up to the next single double
// quote (a doubled one stands for one), drops anything after it up to the
// separator, and continues a quoted field that is still open at the end of a
// line on the next line, the line feed included, so that every exported
// value reads back. A record whose quote is still open at the end of the
// input or of the line buffer is an error, never joined with what follows.
#pragma once

#include <iosfwd>

#include "engine/core/hypercube.h"
#include "recordtypes/dataset.h"

namespace PXOLAP {

class Permutation;

inline constexpr size_t csv_line_buffer_size = 8192;

// Writes one line per cube record, in record order, without a header line:
// the record's value of every dimension as its type's text (floating values
// with the fewest digits that read back to the same value), then the value
// of every fact with 15 significant digits ("%.15G"), joined by separator.
// The stream is flushed after each line. Creates the data object of every
// dimension that lacks one.
// Throws olap_error<std::runtime_error> 0x80000a "Cube record is too big to
// be exported into CSV format" when a line does not fit into the line
// buffer (nothing of that line is written), and 0x800008 "Error in output
// stream while exporting cube into CSV format" when the stream fails after
// a line. Lines written before an error stay in the stream.
void export_cube_csv(HyperCube& cube, std::ostream& out, char separator);

// Reads lines up to the end of input and inserts one record per line that
// is not made only of blanks, tabs and line feeds (such lines still count).
// The fields of a line go to the fields of the record type in layout order:
// an engine Dataset receives records of its source type, any other dataset
// its own record, filled in place. Every field starts at its zero value; an
// empty field leaves it there; one separator may follow the last field.
// Throws olap_error<std::runtime_error> 0x800009 "Bad CSV format or CSV
// fields don't match the record structure at line %u" for a line with too
// few or too many fields, a field whose text does not convert, a zero byte,
// an insert that does not answer 0, a quote still open at the end of the
// input, a record longer than the buffer and a failing stream, with the
// number of the line where the record began. Records inserted before an
// error stay in the dataset; the field types' conversion errors and the
// dataset's own errors pass through.
void import_dataset_csv(RZVDataSet& dataset, std::istream& in, char separator);

// Statistics of a permutation for diagnostics: the cube's record count and
// value counts per dimension, the grouping list, the group count of each
// grouping level, and the sort and level-build times. Numbers of the lists
// are written 5 wide, each followed by a blank; no newline at the end.
std::ostream& print_permutation_stats(std::ostream& out, const Permutation& permutation);

// The dataset's print line, then every record through osk::print_record,
// one a line (the dataset must support navigation).
std::ostream& print_dataset(std::ostream& out, RZVDataSet& dataset);

} // namespace PXOLAP
