#include "builder/app/local_tables.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "common/text_lines.h"
#include "platform/codepage/codepage.h"
#include "platform/data/connstring.h"
#include "platform/data/odbc.h"
#include "platform/data/sql_lexer.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/strutils.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw vcl::EDatabaseError(message);
}

// A field is text of the process's code set without NUL bytes: a byte that
// would end or garble the text is refused where it stands. `line` is the
// line the field starts on; `columns` the header's names (none while the
// header itself is read).
void check_field(const std::string& field, const std::string& name, int line, size_t column,
                 const std::vector<std::string>& columns, const vcl::TAnsiCharReader& reader) {
    // Runs of ASCII are text in every code set: only the other bytes are read.
    const std::string_view text = field;
    size_t bad = std::string::npos;
    for (size_t i = vcl::AsciiTextLength(text); i < text.size(); i += vcl::AsciiTextLength(text.substr(i))) {
        const size_t at = i;
        char32_t cp;
        if (text[at] == '\0' || !reader.Next(text, i, cp)) {
            bad = at;
            break;
        }
    }
    if (bad == std::string::npos) return;
    line += static_cast<int>(std::count(field.begin(), field.begin() + static_cast<long>(bad), '\n'));
    std::string where = "CSV file \"" + name + "\": line " + std::to_string(line) + ", column " +
                        std::to_string(column + 1);
    if (column < columns.size()) where += " (\"" + columns[column] + "\")";
    if (field[bad] == '\0') fail(where + " holds a NUL byte");
    static const char hex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(field[bad]);
    fail(where + " holds the byte 0x" + hex[byte >> 4] + hex[byte & 15] +
         ", which is not text of the code set " + vcl::AnsiCodeSet());
}

// A spreadsheet in a locale with a decimal comma separates by ';': read by
// ',', its header is one column, and its lines another count of fields or
// one column of texts. `i` is where the header line starts; the separators
// in quotes are a name's.
void check_separator(const std::string& text, size_t i, const std::string& name) {
    bool quoted = false, comma = false, semicolon = false;
    for (; i < text.size() && (quoted || (text[i] != '\n' && text[i] != '\r')); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            comma = comma || text[i] == ',';
            semicolon = semicolon || text[i] == ';';
        }
    }
    if (semicolon && !comma)
        fail(
            "CSV file \"" + name +
            "\" is separated by ';': its header line holds ';' and no ','. Save it with ',' as the separator "
            "and '.' as the decimal point (a spreadsheet writes ';' in a locale with a decimal comma)");
}

} // namespace

TCsvTable ParseCsv(const std::string& text, const std::string& name) {
    TCsvTable table;
    size_t i = 0;
    const size_t n = text.size();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    int line = 1;
    bool header = true;
    const vcl::TAnsiCharReader reader;
    // The length of the line end at `at`, 0 for none. A CR alone ends no
    // line, except as the last character of the file.
    const auto line_end = [&](size_t at) -> size_t {
        const vorn::line_end end = vorn::line_end_at(std::string_view(text).substr(at, 3));
        if (end == vorn::line_end::cr && at + 1 < n)
            fail("CSV file \"" + name + "\": line " + std::to_string(line) +
                 " ends in a CR alone, the line end of old Mac files, which ends no line here: save the file "
                 "with LF or CR LF line ends");
        return vorn::line_end_text(end).size();
    };
    while (i < n) {
        // An empty line holds no record.
        if (const size_t end = line_end(i)) {
            i += end;
            ++line;
            continue;
        }
        if (header) check_separator(text, i, name);
        const int recordLine = line;
        std::vector<std::string> fields;
        std::string field;
        bool atEnd = false;
        while (!atEnd) {
            field.clear();
            const int fieldLine = line;
            if (i < n && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= n)
                        fail("CSV file \"" + name + "\": quote opened at line " + std::to_string(recordLine) +
                             " is not closed");
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') ++line;
                    field += text[i++];
                }
                if (i < n && text[i] != ',' && line_end(i) == 0)
                    fail("CSV file \"" + name + "\": text after a closing quote at line " +
                         std::to_string(line));
            } else {
                while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field += text[i++];
            }
            check_field(field, name, fieldLine, fields.size(), table.Columns, reader);
            fields.push_back(field);
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            atEnd = true;
            i += line_end(i);
            ++line;
        }
        // Blanks or separators alone: a blank line, or a row below a
        // spreadsheet's data that was once used or formatted, which holds no
        // record; nor does it name columns.
        if (vorn::holds_no_record(fields)) {
            if (table.EmptyLines++ == 0) table.FirstEmptyLine = recordLine;
            continue;
        }
        if (header) {
            // Spreadsheets keep the blanks typed around a heading.
            for (std::string& c : fields) {
                const size_t first = c.find_first_not_of(" \t");
                c = first == std::string::npos ? std::string()
                                               : c.substr(first, c.find_last_not_of(" \t") - first + 1);
            }
            std::map<std::string, size_t> seen;
            for (size_t c = 0; c < fields.size(); ++c) {
                if (fields[c].empty()) continue;
                const auto [at, fresh] = seen.emplace(vcl::AnsiUpperCase(fields[c]), c);
                if (!fresh)
                    fail("CSV file \"" + name + "\": column \"" + fields[c] + "\" is named twice (columns " +
                         std::to_string(at->second + 1) + " and " + std::to_string(c + 1) + ")");
            }
            table.Columns = std::move(fields);
            header = false;
        } else {
            if (fields.size() != table.Columns.size())
                fail("CSV file \"" + name + "\": line " + std::to_string(recordLine) + " has " +
                     std::to_string(fields.size()) + " fields, the header " +
                     std::to_string(table.Columns.size()));
            table.Rows.push_back(std::move(fields));
            table.Lines.push_back(recordLine);
        }
    }
    if (header) fail("CSV file \"" + name + "\" has no header line");
    // A spreadsheet exports the empty columns right of its data too, without
    // names: such a column is no column of the table. One that holds a value
    // (a blank is none) is, and would be nameless.
    for (size_t c = 0; c < table.Columns.size(); ++c) {
        if (!table.Columns[c].empty()) continue;
        for (size_t r = 0; r < table.Rows.size(); ++r)
            if (!vorn::is_blank_field(table.Rows[r][c]))
                fail("CSV file \"" + name + "\": line " + std::to_string(table.Lines[r]) + ", column " +
                     std::to_string(c + 1) + " holds \"" + vcl::ShownValue(table.Rows[r][c]) +
                     "\", but the column has no name");
    }
    for (size_t c = table.Columns.size(); c-- > 0;) {
        if (!table.Columns[c].empty()) continue;
        table.Columns.erase(table.Columns.begin() + static_cast<long>(c));
        for (std::vector<std::string>& row : table.Rows) row.erase(row.begin() + static_cast<long>(c));
    }
    return table;
}

namespace {

// None: a column without a value, whose type nothing says (no declared type).
enum class ColumnType { Integer, Real, Date, Timestamp, Text, None };

bool digits(const std::string& s, size_t from, size_t count) {
    if (from + count > s.size()) return false;
    for (size_t k = from; k < from + count; ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    return true;
}

// A decimal number as spreadsheets and sqlite3's .import read one: an
// optional '-', digits without a leading zero (a single "0" before the point
// is fine), then '.' and any number of digits, trailing zeros included
// (2.50, 100.00). Codes stay text where a number would lose what they say:
// leading zeros (007), a '+', an exponent, more than 15 significant digits
// (more than every double holds: an account number of 18 digits).
bool is_number(const std::string& s, bool decimal) {
    size_t k = !s.empty() && s[0] == '-' ? 1 : 0;
    const size_t start = k;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    const size_t whole = k - start;
    if (whole == 0 || (whole > 1 && s[start] == '0')) return false;
    std::string digits = s.substr(start, whole);
    if (decimal && k < s.size() && s[k] == '.') {
        const size_t point = ++k;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
        if (k == point) return false;
        digits += s.substr(point, k - point);
    }
    if (k != s.size()) return false;
    // Significant digits: from the first non-zero one to the last one that
    // is not a zero ending the fraction.
    size_t end = digits.size();
    while (end > whole && digits[end - 1] == '0') --end;
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos || first >= end || end - first <= 15;
}

bool is_date(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4) || !digits(s, 5, 2) ||
        !digits(s, 8, 2))
        return false;
    const int year = std::atoi(s.substr(0, 4).c_str());
    const int month = std::atoi(s.substr(5, 2).c_str());
    const int day = std::atoi(s.substr(8, 2).c_str());
    return year >= 1 && day >= 1 && day <= vcl::DaysInMonth(year, month);
}

bool is_timestamp(const std::string& s) {
    if (s.size() != 19 || !is_date(s.substr(0, 10)) || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
        !digits(s, 11, 2) || !digits(s, 14, 2) || !digits(s, 17, 2))
        return false;
    return std::atoi(s.substr(11, 2).c_str()) < 24 && std::atoi(s.substr(14, 2).c_str()) < 60 &&
           std::atoi(s.substr(17, 2).c_str()) < 60;
}

// The type of a column; for a text column, `text_from` the first record
// whose value is no number, and `undated_from` the first whose value is
// neither a date nor a time stamp (the records' count for none).
ColumnType column_type(const TCsvTable& table, size_t column, size_t& width, size_t& text_from,
                       size_t& undated_from) {
    bool integer = true, real = true, date = true, timestamp = true, empty = true;
    width = 1;
    text_from = undated_from = table.Rows.size();
    for (size_t r = 0; r < table.Rows.size(); ++r) {
        const std::string& v = table.Rows[r][column];
        width = std::max(width, v.size());
        if (vorn::is_blank_field(v)) continue;
        empty = false;
        integer = integer && is_number(v, false);
        const bool number = is_number(v, true);
        if (!number && real) text_from = r;
        real = real && number;
        const bool is_day = is_date(v), is_stamp = is_timestamp(v);
        if (!is_day && !is_stamp && undated_from == table.Rows.size()) undated_from = r;
        date = date && is_day;
        timestamp = timestamp && is_stamp;
    }
    // A column without a value (its fields empty or blank) is no evidence of
    // a type: its NULLs fill whatever field they feed, as a NULL of that type
    // does.
    if (empty) return ColumnType::None;
    if (integer) return ColumnType::Integer;
    if (real) return ColumnType::Real;
    if (date) return ColumnType::Date;
    if (timestamp) return ColumnType::Timestamp;
    return ColumnType::Text;
}

vcl::TSqlParam param_of(ColumnType type, const std::string& v) {
    if (v.empty()) return type == ColumnType::Text ? vcl::TSqlParam::FromText(v) : vcl::TSqlParam::Null();
    // A blank is no value of a number, date or time stamp. A column of no
    // type keeps it as the text it is, which SQLite's reader takes for no
    // value but in a text.
    if (vorn::is_blank_field(v) && type != ColumnType::Text && type != ColumnType::None)
        return vcl::TSqlParam::Null();
    switch (type) {
    case ColumnType::Integer:
        return vcl::TSqlParam::FromInteger(std::strtoll(v.c_str(), nullptr, 10));
    case ColumnType::Real:
        return vcl::TSqlParam::FromFloat(std::strtod(v.c_str(), nullptr));
    default:
        return vcl::TSqlParam::FromText(v);
    }
}

// Loads the table; adds to `notes` why each of its text columns is text,
// under the column's upper-cased name.
void load_table(vcl::TSqlConnection& db, const std::string& tableName, const std::string& viewName,
                const TCsvTable& table, std::map<std::string, TLocalTableDatabase::TextNotes>& notes) {
    const size_t columns = table.Columns.size();
    std::vector<ColumnType> types(columns);
    std::string create = "CREATE TABLE " + vcl::SqlQuotedName(tableName) + " (";
    for (size_t c = 0; c < columns; ++c) {
        size_t width = 1, text_from = 0, undated_from = 0;
        types[c] = column_type(table, c, width, text_from, undated_from);
        if (types[c] == ColumnType::Text) {
            const std::string column =
                "CSV file \"" + viewName + "\": column \"" + table.Columns[c] + "\" is text: ";
            auto line = [&](size_t r) {
                return "line " + std::to_string(table.Lines[r]) + " holds \"" +
                       vcl::ShownValue(table.Rows[r][c]) + "\"";
            };
            notes[vcl::AnsiUpperCase(table.Columns[c])] = {
                column + line(text_from) + ", which is not a number.",
                column + (undated_from < table.Rows.size() ? line(undated_from)
                                                           : "it holds dates both with and without a time")};
        }
        static const char* const names[] = {" INTEGER", " REAL", " DATE", " TIMESTAMP", " VARCHAR", ""};
        create += (c ? ", " : "") + vcl::SqlQuotedName(table.Columns[c]) + names[static_cast<int>(types[c])];
        if (types[c] == ColumnType::Text) create += "(" + std::to_string(width) + ")";
    }
    db.ExecuteDirect(create + ")");
    db.ExecuteDirect("CREATE VIEW " + vcl::SqlQuotedName(viewName) + " AS SELECT * FROM " +
                     vcl::SqlQuotedName(tableName));

    // Several rows a statement, within SQLite's oldest limit of 999 markers:
    // one text for the whole batches and one for the rest, each prepared
    // once (the statement runs the text it ran last as it prepared it).
    const size_t perStatement = std::max<size_t>(1, 999 / columns);
    std::string row = "(";
    for (size_t c = 0; c < columns; ++c) row += c ? ",?" : "?";
    row += ")";
    std::unique_ptr<vcl::TSqlStatement> stmt = db.CreateStatement();
    std::string sql;
    size_t sqlRows = 0;
    std::vector<vcl::TSqlParam> params;
    for (size_t r = 0; r < table.Rows.size(); r += perStatement) {
        const size_t count = std::min(perStatement, table.Rows.size() - r);
        if (count != sqlRows) {
            sql = "INSERT INTO " + vcl::SqlQuotedName(tableName) + " VALUES ";
            for (size_t k = 0; k < count; ++k) sql += (k ? "," : "") + row;
            sqlRows = count;
        }
        params.clear();
        for (size_t k = 0; k < count; ++k)
            for (size_t c = 0; c < columns; ++c) params.push_back(param_of(types[c], table.Rows[r + k][c]));
        stmt->Execute(sql, params);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("Cannot read CSV file \"" + path.string() + "\"");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool is_owner_file(const std::string& name) {
    return name.compare(0, 2, "~$") == 0;
}

} // namespace

TLocalTableDatabase::TLocalTableDatabase(const std::string& folder) {
    const fs::path dir = folder.empty() ? fs::current_path() : fs::path(folder);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) fail("Local table folder \"" + dir.string() + "\" not found");

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string ext = entry.path().extension().string();
        if (vcl::AnsiLowerCase(ext) == ".csv" && entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    if (ec) fail("Cannot list local table folder \"" + dir.string() + "\": " + ec.message());
    std::sort(files.begin(), files.end());

    // Why a file is left out, by its index; its table then stays missing,
    // and a query that reads it fails with that message (LeftOutMessage).
    std::vector<std::string> why(files.size());
    // Files that give one table name form a group, named once (by its
    // first file) and told in one message.
    std::vector<size_t> group(files.size());
    for (size_t i = 0; i < files.size(); ++i) group[i] = i;
    const auto first_of = [&group](size_t i) {
        while (group[i] != i) i = group[i];
        return i;
    };
    std::map<std::string, size_t> names; // upper-cased name -> file
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string file = files[i].filename().string();
        // A spreadsheet keeps such a file beside one it has open, for as
        // long as it is open: a scheduled run meets it.
        if (is_owner_file(file)) {
            why[i] = "CSV file \"" + file + "\" is the owner file of a spreadsheet, not a table";
            continue;
        }
        for (const std::string& name : {files[i].stem().string(), file}) {
            auto [it, fresh] = names.emplace(vcl::AnsiUpperCase(name), i);
            if (fresh) continue;
            const size_t a = first_of(it->second), b = first_of(i);
            group[std::max(a, b)] = std::min(a, b);
        }
    }
    std::map<size_t, std::vector<size_t>> clashes; // first file -> every file of its group
    for (size_t i = 0; i < files.size(); ++i) clashes[first_of(i)].push_back(i);
    for (const auto& [first, members] : clashes) {
        if (members.size() < 2) continue;
        std::string clash = "Local tables ";
        for (size_t k = 0; k < members.size(); ++k) {
            if (k > 0) clash += k + 1 < members.size() ? ", " : " and ";
            clash += "\"" + files[members[k]].filename().string() + "\"";
        }
        clash += " give the same table name";
        for (const size_t k : members) why[k] = clash;
    }
    std::vector<std::pair<size_t, TCsvTable>> tables;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!why[i].empty()) continue;
        try {
            tables.emplace_back(i, ParseCsv(read_file(files[i]), files[i].filename().string()));
        } catch (const vcl::EDatabaseError& e) {
            why[i] = e.Message();
            continue;
        }
        const TCsvTable& table = tables.back().second;
        if (table.EmptyLines > 0)
            passed_over_.push_back(
                "CSV file \"" + files[i].filename().string() + "\": " + std::to_string(table.EmptyLines) +
                (table.EmptyLines == 1 ? " line whose fields are all empty or blank (line "
                                       : " lines whose fields are all empty or blank (the first is line ") +
                std::to_string(table.FirstEmptyLine) + ")");
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (why[i].empty()) continue;
        if (std::find(left_out_.begin(), left_out_.end(), why[i]) == left_out_.end())
            left_out_.push_back(why[i]);
        for (const std::string& name : {files[i].stem().string(), files[i].filename().string()})
            missing_.emplace(vcl::AnsiUpperCase(name), why[i]);
    }

    folder_ = std::make_unique<vcl::TTemporaryFolder>(
        "tessaform-local-", std::vector<std::string>{"tables.db", "tables.db-journal"});
    // SQLite keeps its journal beside the database: both are named for the
    // signals to remove. The name reaches them through the folder held,
    // whatever another user does to the folder's own name.
    try {
        file_name_ = folder_->Register("tables.db");
        folder_->Register("tables.db-journal");
    } catch (const vcl::EOSError& e) {
        fail("Local tables need /proc/self/fd, the proc file system mounted on /proc: " + e.Message());
    }
    connection_string_ = "Driver=SQLite3;Database=" + vcl::QuoteOdbcValue(file_name_);
    try {
        vcl::TSqlConnection db;
        // The one database the program makes; its queries never create one.
        db.Connect(connection_string_ + ";NoCreat=0");
        db.ExecuteDirect("PRAGMA synchronous=OFF");
        db.ExecuteDirect("BEGIN");
        for (const auto& [i, table] : tables) {
            const std::string stem = files[i].stem().string();
            load_table(db, stem, files[i].filename().string(), table, text_notes_[vcl::AnsiUpperCase(stem)]);
        }
        db.ExecuteDirect("COMMIT");
    } catch (...) {
        folder_.reset();
        throw;
    }
}

TLocalTableDatabase::~TLocalTableDatabase() = default;

namespace {

const TLocalTableDatabase::TextNotes*
text_notes(const std::map<std::string, std::map<std::string, TLocalTableDatabase::TextNotes>>& notes,
           const std::string& table, const std::string& column) {
    const auto t = notes.find(vcl::AnsiUpperCase(table));
    if (t == notes.end()) return nullptr;
    const auto c = t->second.find(vcl::AnsiUpperCase(column));
    return c == t->second.end() ? nullptr : &c->second;
}

} // namespace

std::string TLocalTableDatabase::TextColumnNote(const std::string& table, const std::string& column) const {
    const TextNotes* notes = text_notes(text_notes_, table, column);
    return notes ? notes->Number : "";
}

std::string TLocalTableDatabase::TextDateNote(const std::string& table, const std::string& column) const {
    const TextNotes* notes = text_notes(text_notes_, table, column);
    return notes ? notes->Date : "";
}

std::string TLocalTableDatabase::LeftOutMessage(const std::string& error) const {
    // SQLite names the table as the query wrote it, schema included.
    static const std::string kMissing = "no such table: ";
    const size_t at = error.find(kMissing);
    if (at == std::string::npos) return "";
    std::string named = vcl::AnsiUpperCase(error.substr(at + kMissing.size()));
    if (named.compare(0, 5, "MAIN.") == 0) named.erase(0, 5);
    // The longest name that the error's text continues from with its end
    // or a blank (the code that follows it).
    const std::string* found = nullptr;
    size_t longest = 0;
    for (const auto& [name, message] : missing_) {
        if (name.size() < longest || named.compare(0, name.size(), name) != 0) continue;
        if (named.size() > name.size() && named[name.size()] != ' ') continue;
        found = &message;
        longest = name.size();
    }
    return found ? *found : "";
}
