/*
 * Reads and writes the header line of delimited text and moves a cube's data in and out of such
 * files. split_header and join_header are counterparts built on the same quoting rule. An import
 * opens the cube from a text cursor; an export picks the column names, joins them into a header if
 * one is wanted, and then lets the engine write the rows.
 */
#include "components/cube/cube_text.h"

#include <algorithm>
#include <memory>

#include "components/cube/data_cursor.h"
#include "components/cube/quorvel_cube.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/safe_text_file.h"
#include "engine/core/cube_csv.h"

namespace Quorvelcube {

// ---- header line ----

bool string_list_t::add(const std::string& name) {
    // A refused name returns false and leaves the list unchanged, whether the list is full or a
    // flag rules the name out.
    if (count() >= capacity_) return false;
    if ((flags_ & no_empty_names) && name.empty()) return false;
    if ((flags_ & unique_names) && contains(name)) return false;
    names_.push_back(name);
    return true;
}

bool string_list_t::contains(const std::string& name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

size_t next_header_token(std::string_view text, size_t position, std::string& token, char separator) {
    token.clear();
    size_t at = position;
    // Quotes are special only at the start of a token, and a doubled quote inside stands for one.
    // For "a,""b""",c the token is a,"b" and the result is 9, the position of the separator before
    // c.
    if (at < text.size() && text[at] == '"') {
        for (++at; at < text.size(); ++at) {
            if (text[at] != '"') {
                token += text[at];
            } else if (at + 1 < text.size() && text[at + 1] == '"') {
                token += '"';
                ++at;
            } else {
                ++at;
                break;
            }
        }
        // Text between the closing quote and the next separator is skipped. The result is the
        // separator's position, or the text's length at the end.
        const size_t end = text.find(separator, at);
        return end == std::string_view::npos ? text.size() : end;
    }
    const size_t end = text.find(separator, at);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    token.assign(text.substr(at, stop - at));
    return stop;
}

bool split_header(std::string_view text, string_list_t& list, char separator) {
    // Empties the list but keeps its capacity and flags, which decide below what add accepts.
    list = string_list_t(list.capacity(), list.flags());
    size_t at = 0;
    std::string token;
    bool first = true;
    // An empty token ends the header: "a,,b" gives just a. The first flag lets the loop start
    // while token is still empty.
    while ((first || (at < text.size() && !token.empty())) && list.count() < list.capacity()) {
        first = false;
        at = next_header_token(text, at, token, separator);
        if (at < text.size()) ++at;
        if (!token.empty()) list.add(token);
    }
    return list.count() > 0;
}

std::string join_header(const string_list_t& names, char separator) {
    std::string line;
    for (int32_t i = 0; i < names.count(); ++i) {
        const std::string& name = names[i];
        if (i > 0) line += separator;
        // A quote further inside a name needs no quoting, because the reader treats it as an
        // ordinary character there.
        if ((!name.empty() && name.front() == '"') || name.find(separator) != std::string::npos) {
            line += '"';
            for (char c : name) {
                if (c == '"') line += '"';
                line += c;
            }
            line += '"';
        } else {
            line += name;
        }
        if (line.size() > MaxTextLineLength) throw EOLAPRuntimeError(ERR_C_CSVEXPORT);
    }
    return line;
}

// ---- the cube's import and export ----

void TQuorvelCube::ImportData(const std::string& path, unsigned mode) {
    std::unique_ptr<TQuorvelDataCursor> cursor(GetCursor());
    cursor->import_text(path, int32_t(mode));
    try {
        OpenCursor(cursor.get());
    } catch (...) {
        try {
            // The cube must not stay half open after a failed import. An error while closing is
            // swallowed so that the original one is rethrown.
            set_active(false);
        } catch (...) {
        }
        throw;
    }
}

void TQuorvelCube::ExportData(const std::string& path, unsigned flags) {
    check_active_state(true, true);
    // The low 16 bits choose the type, 0 without and 1 with a header line; the rest are name
    // flags. So 0x10001 writes a header with field names, while plain 1 uses the source names of
    // base fields.
    const unsigned type = flags & 0xFFFF;
    if (type != 0 && type != 1)
        throw EOLAPValueError(ERR_ARG_INVALID, {std::to_string(flags), "ExportType", "ExportData"});
    export_csv(path, type == 1, flags & ~0xFFFFu);
}

string_list_t TQuorvelCube::ExportColumnNames(bool use_source_names) const {
    check_active_state(true, true);
    PXOLAP::HyperCube* cube = FCube.cube();
    const int32_t dims = int32_t(cube->dimension_count());
    const int32_t facts = int32_t(cube->fact_count());
    // Flags of 0 let add take empty and repeated names, so each name keeps the position of its
    // column; the check at the end refuses them.
    string_list_t names(dims + facts, 0);
    const auto field_of = [](TOLAPCubeFields* fields, int32_t number) -> TCubeField* {
        // Engine numbers start at 0, so an unbound field with -1 never matches. Columns without a
        // field take the engine's own name.
        for (int i = 0; i < fields->Count(); ++i)
            if (fields->Items(i)->no() == number) return fields->Items(i);
        return nullptr;
    };
    const auto name_of = [use_source_names](TCubeField* field) {
        return use_source_names && field->IsBase() ? field->get_sourcename() : field->FieldName();
    };
    for (int32_t d = 0; d < dims; ++d) {
        TCubeField* dim = field_of(FDims.get(), d);
        names.add(dim ? name_of(dim) : std::string(cube->record_type->field(d).name));
    }
    for (int32_t f = 0; f < facts; ++f) {
        TCubeField* fact = field_of(FBaseFacts.get(), f);
        names.add(fact ? name_of(fact) : cube->fact_names.at(size_t(f)));
    }
    // A header that names a column twice, or not at all, would not read back.
    std::vector<std::string> sorted = names.names();
    // A copy is sorted to bring equal names together, as the returned list has to stay in column
    // order, dimensions before facts.
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
        std::find(sorted.begin(), sorted.end(), std::string()) != sorted.end())
        throw EOLAPComponentError(ERR_C_INVALID_IMPEXDEF);
    return names;
}

void TQuorvelCube::export_csv(const std::string& path, bool header, unsigned name_flags) {
    check_active_state(true, true);
    std::string line;
    // Built before the file is opened for writing, so a header that is refused or too long fails
    // without starting the write.
    if (header) line = join_header(ExportColumnNames((name_flags & 0x10000) == 0), TextSeparator);
    PXOLAP::HyperCube* cube = FCube.cube();
    Quorvelutils::WriteTextFileSafely(path, [&](std::ostream& out) {
        if (header) out << line << '\n';
        EngineCall([&] { PXOLAP::export_cube_csv(*cube, out, TextSeparator); });
    });
}

} // namespace Quorvelcube
