// The header line of a cube's delimited text files: a ';'-separated list of
// column names before the record lines, which the engine's CSV exchange
// reads and writes (engine/core/cube_csv.h). The import reads the header
// to learn the order of the columns; the export writes one naming every
// column it writes, so that what it writes reads back. The files are
// described in docs/formats/cube-text.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cube_csv.h"
#include "recordtypes/type_rep.h"

namespace Quorvelcube {

// The field separator of a cube's text files.
inline constexpr char TextSeparator = ';';
// The longest line (header or record) without its line end.
inline constexpr size_t MaxTextLineLength = PXOLAP::csv_line_buffer_size - 1;
// The most names an import reads from a header line.
inline constexpr int32_t MaxImportColumns = 382;
// The most columns an import takes (each becomes a field of one record
// type): a design of more base fields, or a header of more names, is
// refused before any line is read.
inline constexpr int32_t MaxImportFields = osk::STypeRep::max_fields;

// A bounded list of names.
class string_list_t {
public:
    enum : int32_t {
        unique_names = 1,   // a name already in the list is not added again
        no_empty_names = 2, // an empty name is not added
    };

    string_list_t(int32_t capacity, int32_t flags) : capacity_(capacity), flags_(flags) {}

    // Appends the name unless the list is full or its flags refuse it;
    // true when it was added.
    bool add(const std::string& name);
    bool contains(const std::string& name) const;

    int32_t count() const noexcept { return int32_t(names_.size()); }
    int32_t capacity() const noexcept { return capacity_; }
    int32_t flags() const noexcept { return flags_; }
    const std::string& operator[](int32_t index) const { return names_.at(size_t(index)); }
    const std::vector<std::string>& names() const noexcept { return names_; }

private:
    std::vector<std::string> names_;
    int32_t capacity_;
    int32_t flags_;
};

// Reads the field of a header line that starts at `position` into token and
// returns the position of the separator that ends it, or text.size(). A
// field starting with a double quote runs to the next single double quote
// (a doubled one stands for one, a missing one ends it at the end of the
// text); what follows it up to the separator is dropped.
size_t next_header_token(std::string_view text, size_t position, std::string& token, char separator);

// Fills the list (emptied first) from a header line, up to the first empty
// field or the list's capacity; true when at least one name was taken. So
// "A;;B" gives A alone and a trailing separator adds nothing.
bool split_header(std::string_view text, string_list_t& list, char separator);

// The header line of the names, without line end: a name that begins with
// a double quote or holds the separator is written in double quotes with
// its own double quotes doubled, any other as it is. EOLAPRuntimeError 116
// when the line would be longer than MaxTextLineLength (a cut header could
// not be read back).
std::string join_header(const string_list_t& names, char separator);

} // namespace Quorvelcube
