#include "engine/core/cube_csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <istream>
#include <limits>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "common/text_lines.h"
#include "engine/core/dataset.h"
#include "engine/core/olap_error.h"
#include "engine/query/permutation.h"
#include "recordtypes/record.h"

namespace PXOLAP {

namespace {

constexpr uint32_t stream_error_code = 0x800008;
constexpr uint32_t bad_format_code = 0x800009;
constexpr uint32_t too_big_code = 0x80000a;

template <class T> T load(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[noreturn]] void throw_bad_line(unsigned line) {
    throw csv_format_error(line, -1, std::string());
}

// The text of one line under construction; room() counts the terminating
// zero, so a piece fits only when it is shorter than the room.
struct LineBuffer {
    char data[csv_line_buffer_size];
    size_t used = 0;

    size_t room() const noexcept { return sizeof data - used; }
    bool append(std::string_view text) noexcept {
        if (text.size() >= room()) return false;
        std::memcpy(data + used, text.data(), text.size());
        used += text.size();
        return true;
    }
};

// The "%g" text with the fewest digits (six at least, as the types' own
// text has) that reads back to the same value; six alone lose data. A whole
// number that an integer column holds is written in digits, since such a
// column reads no exponent ("%g" writes 1000000 as "1e+06").
template <class T> std::string round_trip_text(T value) {
    if (!std::isfinite(value)) return vorn::format_to_string("%g", double(value));
    if (std::trunc(value) == value && value >= -0x1p63 && value < 0x1p64)
        return vorn::format_to_string("%.0f", double(value));
    char shortest[64];
    const char* end =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
    int digits = 0;
    for (const char* p = shortest; p != end && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
    constexpr int max_digits = std::numeric_limits<T>::max_digits10;
    for (int precision = std::max(6, digits);; ++precision) {
        std::string text = vorn::format_to_string("%.*g", precision, double(value));
        T back{};
        std::from_chars(text.data(), text.data() + text.size(), back);
        if (back == value || precision >= max_digits) return text;
    }
}

std::string value_text(const osk::SFieldRep& field, const unsigned char* address) {
    switch (field.desc->scalar_id()) {
    case osk::st_float:
        return round_trip_text(load<float>(address));
    case osk::st_double:
        return round_trip_text(load<double>(address));
    case osk::st_string_ptr: {
        // A null text is the empty text, not the debug form "<NULL>".
        const char* text = load<const char*>(address);
        return text ? std::string(text) : std::string();
    }
    default:
        return field.desc->to_string(address, field.count());
    }
}

bool needs_quotes(std::string_view text, char separator) noexcept {
    if (text.empty()) return false;
    if (text.front() == '"') return true;
    for (char c : text)
        if (c == separator || c == '\r' || c == '\n') return true;
    return false;
}

bool format_field(const osk::SFieldRep& field, const osk::CStructPtr& record, LineBuffer& line,
                  char separator) {
    const auto* address = static_cast<const unsigned char*>(record.data()) + field.offset;
    const std::string text = value_text(field, address);
    if (text.size() >= line.room()) return false;
    const uint8_t id = field.desc->scalar_id();
    if ((id != osk::st_char && id != osk::st_string_ptr) || !needs_quotes(text, separator))
        return line.append(text);
    const size_t quotes = size_t(std::count(text.begin(), text.end(), '"'));
    if (text.size() + quotes + 2 >= line.room()) return false;
    char* out = line.data + line.used;
    *out++ = '"';
    for (char c : text) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    *out++ = '"';
    line.used = size_t(out - line.data);
    return true;
}

bool format_record(const osk::CStructPtr& record, LineBuffer& line, char separator) {
    const osk::STypeRep& type = record.rep();
    for (int32_t i = 0; i < type.field_count(); ++i) {
        if (i > 0 && !line.append(std::string_view(&separator, 1))) return false;
        if (!format_field(type.field(i), record, line, separator)) return false;
    }
    return true;
}

bool format_facts(const HyperCube& cube, uint32_t r, LineBuffer& line, char separator) {
    for (uint32_t f = 0; f < cube.fact_count(); ++f)
        if (!line.append(std::string_view(&separator, 1)) ||
            !line.append(round_trip_text(cube.fact_matrix.column(f)[r])))
            return false;
    return true;
}

// Scans one field from text into out (at least as long as the text; null
// to scan without storing) and returns the position of the separator that
// ends it, or of the end of the text. unclosed tells whether a quoted field
// ran to the end of the text, stray whether anything but blanks stood
// between its closing quote and the separator.
const char* parse_field(const char* text, char* out, char separator, bool& unclosed, bool& stray) {
    const char* p = text;
    unclosed = false;
    stray = false;
    if (*p == '"') {
        for (++p;; ++p) {
            if (*p == '\0') {
                unclosed = true;
                break;
            }
            if (*p == '"') {
                if (p[1] != '"') {
                    ++p;
                    break;
                }
                ++p;
            }
            if (out) *out++ = *p;
        }
        while (*p == ' ' || *p == '\t') ++p;
        stray = *p && *p != separator;
        while (*p && *p != separator) ++p;
    } else {
        for (; *p && *p != separator; ++p)
            if (out) *out++ = *p;
    }
    if (out) *out = '\0';
    return p;
}

// True when the text ends inside a quoted field: the record goes on in the
// next line, as the export writes values with line feeds.
bool ends_in_open_quote(const char* text, char separator) {
    bool unclosed = false, stray = false;
    for (;;) {
        text = parse_field(text, nullptr, separator, unclosed, stray);
        if (*text == '\0') return unclosed;
        ++text;
    }
}

// True when the line holds no record (vorn::holds_no_record): every field,
// quotes undone, empty or blank, and nothing after a closing quote.
bool holds_no_value(const char* text, char separator) {
    char field[csv_line_buffer_size];
    bool unclosed = false, stray = false;
    for (;;) {
        const char* end = parse_field(text, field, separator, unclosed, stray);
        if (stray || !vorn::is_blank_field(field)) return false;
        if (*end == '\0') return true;
        text = end + 1;
    }
}

// What a line gave: its record was inserted, the line as a whole failed,
// or (0 and up) the number of the field whose text did not convert.
constexpr int32_t line_inserted = -2;
constexpr int32_t line_failed = -1;

// Fills the record from the line: line_inserted (nothing was inserted yet)
// when every field converted, else as above.
int32_t parse_line(const char* text, const osk::StructPtr& record, char separator,
                   const csv_field_reader& reader) {
    record.init(osk::im_zero);
    const osk::STypeRep& type = record.rep();
    const int32_t count = type.field_count();
    if (count == 0) return line_failed;
    char field_text[csv_line_buffer_size];
    bool unclosed = false, stray = false;
    for (int32_t i = 0; i < count; ++i) {
        const char* end = parse_field(text, field_text, separator, unclosed, stray);
        if (stray) return i;
        const osk::SFieldRep& field = type.field(i);
        auto* address = static_cast<unsigned char*>(record.data()) + field.offset;
        if (!(reader ? reader(field, address, field_text) : read_csv_field(field, address, field_text)))
            return i;
        if (*end == '\0') return i == count - 1 ? line_inserted : line_failed;
        text = end + 1;
    }
    return *text == '\0' ? line_inserted : line_failed;
}

class CSVRecLoader {
public:
    virtual ~CSVRecLoader() = default;
    // Parses the line into a record and inserts it: line_inserted, or
    // line_failed when the line does not parse or the dataset does not
    // answer 0, or the number of the field that did not convert.
    virtual int32_t load(const char* line, char separator, const csv_field_reader& reader) = 0;
    virtual const osk::STypeRep& type() const = 0;

protected:
    template <class Dataset>
    static int32_t insert(const char* line, char separator, const csv_field_reader& reader,
                          const osk::StructPtr& record, Dataset& dataset) {
        const int32_t parsed = parse_line(line, record, separator, reader);
        if (parsed != line_inserted) return parsed;
        return dataset.insert_record(record) == 0 ? line_inserted : line_failed;
    }
};

// Fills a record of the engine dataset's source type: the dataset's own
// type may hold string_ptr fields, which have no text conversion.
class CSVCubeRecLoader : public CSVRecLoader {
public:
    explicit CSVCubeRecLoader(Dataset& dataset)
        : dataset_(&dataset),
          buffer_(std::make_unique<unsigned char[]>(size_t(dataset.source_type()->record_size()))),
          record_(dataset.source_type(), buffer_.get()) {}

    int32_t load(const char* line, char separator, const csv_field_reader& reader) override {
        return insert(line, separator, reader, record_, *dataset_);
    }
    const osk::STypeRep& type() const override { return record_.rep(); }

private:
    Dataset* dataset_;
    std::unique_ptr<unsigned char[]> buffer_;
    osk::StructPtr record_;
};

class CSVPlainRecLoader : public CSVRecLoader {
public:
    explicit CSVPlainRecLoader(RZVDataSet& dataset) : dataset_(&dataset) {}

    int32_t load(const char* line, char separator, const csv_field_reader& reader) override {
        return insert(line, separator, reader, dataset_->record_buffer(), *dataset_);
    }
    const osk::STypeRep& type() const override { return *dataset_->type(); }

private:
    RZVDataSet* dataset_;
};

} // namespace

void export_cube_csv(HyperCube& cube, std::ostream& out, char separator) {
    std::vector<int32_t> dims(cube.dimension_count());
    std::iota(dims.begin(), dims.end(), 0);
    for (int32_t d : dims) cube.dim_data(uint32_t(d));
    const osk::SType type = cube.make_projection_type(dims, 0);
    std::vector<unsigned char> buffer(size_t(type->record_size()));
    const osk::StructPtr record(type, buffer.data());
    LineBuffer line;
    for (uint32_t r = 0; r < cube.record_count(); ++r) {
        cube.get_record(record, r, dims);
        line.used = 0;
        if (!format_record(record, line, separator) || !format_facts(cube, r, line, separator))
            throw olap_error<std::runtime_error>(too_big_code,
                                                 "Cube record is too big to be exported into CSV format");
        out.write(line.data, std::streamsize(line.used));
        out.put(out.widen('\n'));
        out.flush();
        if (out.fail())
            throw olap_error<std::runtime_error>(
                stream_error_code, "Error in output stream while exporting cube into CSV format");
    }
}

csv_format_error::csv_format_error(unsigned line, int32_t field, const std::string& name)
    : olap_error(bad_format_code,
                 vorn::format_to_string(
                     "Bad CSV format or CSV fields don't match the record structure at line %u", line) +
                     (field < 0 ? std::string()
                                : vorn::format_to_string(", column %d (%s)", field + 1, name.c_str()))),
      line(line), field(field), name(field < 0 ? std::string() : name) {}

csv_read csv_line_reader::read(char* text, size_t room, size_t& length, csv_line_end& end) {
    using traits = std::istream::traits_type;
    std::istream& in = *in_;
    length = 0;
    end = csv_line_end::none;
    std::streambuf* buffer = in.rdbuf();
    if (in.eof() && !cr_taken_) return csv_read::end;
    if (!in.good() || !buffer || room == 0) return csv_read::failed;
    try {
        for (;;) {
            traits::int_type c = '\r';
            if (cr_taken_)
                cr_taken_ = false;
            else
                c = buffer->sbumpc();
            if (traits::eq_int_type(c, traits::eof())) {
                in.setstate(std::ios::eofbit);
                if (length == 0) return csv_read::end;
                break;
            }
            if (c == '\n' || c == '\r') {
                // The characters that decide the line end: after a CR the
                // next one, and after CR CR the one after that, for which
                // the second CR is taken.
                char seen[3] = {traits::to_char_type(c)};
                size_t count = 1, taken = 1;
                while (seen[count - 1] == '\r' && count < 3) {
                    const traits::int_type next = buffer->sgetc();
                    if (traits::eq_int_type(next, traits::eof())) break;
                    seen[count++] = traits::to_char_type(next);
                    if (next != '\r' || count == 3) break;
                    buffer->sbumpc();
                    ++taken;
                }
                end = vorn::line_end_at(std::string_view(seen, count));
                const size_t used = vorn::line_end_text(end).size();
                for (; taken < used; ++taken) buffer->sbumpc();
                cr_taken_ = taken > used;
                break;
            }
            if (length + 1 >= room) return csv_read::too_long;
            text[length++] = traits::to_char_type(c);
        }
    } catch (...) {
        try {
            in.setstate(std::ios::badbit);
        } catch (...) {
        }
        return csv_read::failed;
    }
    text[length] = '\0';
    ++lines_read_;
    return csv_read::line;
}

bool read_csv_field(const osk::SFieldRep& field, void* address, const char* text) {
    return text[0] == '\0' || field.desc->from_whole_string(address, field.count(), text);
}

void import_dataset_csv(RZVDataSet& dataset, std::istream& in, char separator,
                        const csv_field_reader& reader) {
    csv_line_reader lines(in);
    import_dataset_csv(dataset, lines, separator, reader);
}

void import_dataset_csv(RZVDataSet& dataset, csv_line_reader& lines, char separator,
                        const csv_field_reader& reader) {
    std::unique_ptr<CSVRecLoader> loader;
    if (auto* engine_dataset = dynamic_cast<Dataset*>(&dataset))
        loader = std::make_unique<CSVCubeRecLoader>(*engine_dataset);
    else
        loader = std::make_unique<CSVPlainRecLoader>(dataset);

    auto text = std::make_unique<char[]>(csv_line_buffer_size);
    for (;;) {
        const unsigned first = lines.lines_read() + 1;
        size_t length = 0;
        csv_line_end end = csv_line_end::none;
        const csv_read result = lines.read(text.get(), csv_line_buffer_size, length, end);
        if (result == csv_read::end) return;
        if (result != csv_read::line) throw_bad_line(first);
        size_t used = length;
        if (std::memchr(text.get(), '\0', used)) throw_bad_line(first);
        while (ends_in_open_quote(text.get(), separator)) {
            // The record goes on in the next line, the line end being part
            // of the value; without one, or beyond the buffer, the quote was
            // never closed.
            const std::string_view kept = vorn::line_end_text(end);
            if (kept.empty() || used + kept.size() >= csv_line_buffer_size) throw_bad_line(first);
            std::memcpy(text.get() + used, kept.data(), kept.size());
            used += kept.size();
            if (lines.read(text.get() + used, csv_line_buffer_size - used, length, end) != csv_read::line)
                throw_bad_line(first);
            if (std::memchr(text.get() + used, '\0', length)) throw_bad_line(first);
            used += length;
        }
        const char* line = text.get();
        if (holds_no_value(line, separator)) continue;
        const int32_t loaded = loader->load(line, separator, reader);
        if (loaded == line_inserted) continue;
        throw csv_format_error(first, loaded, loaded < 0 ? std::string() : loader->type().field(loaded).name);
    }
}

std::ostream& print_permutation_stats(std::ostream& out, const Permutation& permutation) {
    const HyperCube& cube = *permutation.cube;
    const auto numbers = [&out](const auto& list) {
        for (const int32_t v : list) out << std::setw(5) << v << ' ';
    };
    out << "CubeSize:" << cube.record_count() << " Values:";
    numbers(cube.value_counts);
    out << std::endl << "Permutation:";
    numbers(permutation.grouping);
    out << '\n' << "Groups per dimension:";
    numbers(permutation.group_counts);
    out << " Sort time:" << permutation.sort_time << " Dim time:" << permutation.dim_time;
    return out;
}

std::ostream& print_dataset(std::ostream& out, RZVDataSet& dataset) {
    return out << dataset;
}

} // namespace PXOLAP
