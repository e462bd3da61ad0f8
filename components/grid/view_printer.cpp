/*
 * Prints an engine view as a table of fixed-width columns and offers small tools for inspecting
 * slices and permutations. The dump functions write a head, choose the facts and the kind of
 * header, and hand over to ViewPrinter::print. That writes one line for each column level, then
 * each row's header and its cells, reading axis entries and values from the view as it goes. The
 * columns line up because headers and cells derive their widths from the same two constants. A
 * fact that is not in use raises an error only once a filled cell is reached, so part of the text
 * may already be out.
 */
#include "components/grid/view_printer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "common/format.h"
#include "engine/core/fact_algorithm.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/facts_registry.h"
#include "engine/formula/calc_code.h"
#include "recordtypes/record.h"

namespace Quorvelcube {

namespace {

// Each fact takes 16 characters in a cell and each row level 14 in the row header. With one level
// and one fact the first data column therefore ends at character 30.
constexpr int32_t value_width = 16;
constexpr int32_t row_width = 14;

// The text right-aligned in a field of the width (never cut).
std::ostream& field(std::ostream& out, std::string_view text, int32_t width) {
    // setw holds for the next output only, so it is set anew for each text; a longer text pushes
    // the rest of the line to the right.
    return out << std::setw(width) << text;
}

// The value is first printed to a stream of its own, since a width set on the target would apply
// just to the first piece written.
std::string field_text(const osk::SField& value) {
    std::ostringstream text;
    osk::print_field(value, text);
    return text.str();
}

// The axis entry's values, read on demand.
struct Section {
    // The values are read at once, because has and text look into them.
    Section(PXOLAP::ViewAxis& axis, int32_t index) : section(axis, index) { section.read_values(); }

    // The value of axis level i, or nothing past the section's level.
    bool has(int32_t i) const { return !osk::SField(&section.value.rep().field(i), section.value).is_null(); }
    std::string text(int32_t i) const {
        return field_text(osk::SField(&section.value.rep().field(i), section.value));
    }
    // One coordinate for each level the entry reaches; a total over the whole axis has level -1
    // and gives an empty list.
    std::vector<int32_t> coordinates() const {
        std::vector<int32_t> c(size_t(section.level + 1));
        section.point().group_coordinates(c, false);
        return c;
    }

    PXOLAP::AxisSection section;
};

std::string fact_name(const PXOLAP::HyperCube* names, int32_t fact) {
    if (fact >= 0 && size_t(fact) < names->fact_names.size() && !names->fact_names[size_t(fact)].empty())
        return names->fact_names[size_t(fact)];
    // A fact without a name gets its number in hexadecimal: 10 becomes Fact_0A.
    return vorn::format_to_string("Fact_%02X", unsigned(fact));
}

} // namespace

std::string cell_value_text(double value) {
    const int32_t code = PXOLAP::calc_value_error_code(value);
    // A negative code marks an ordinary number. Testing for zero also catches -0.0, which would
    // otherwise print with a minus sign; a plain NaN prints as zero too.
    if (code < 0) return vorn::format_to_string("%.4f", value == 0 || std::isnan(value) ? 0.0 : value);
    if (code <= 1999999999) return vorn::format_to_string("#ABRT%d", code);
    // The named codes have to come before the general line below, or 2000000101 would read #ERR101
    // and not #ERANGE.
    if (code == PXOLAP::calc_code_fp_range) return "#ERANGE";
    if (code == PXOLAP::calc_code_fp_domain) return "#EDOM";
    if (code == PXOLAP::calc_code_not_available) return "#N/A";
    return vorn::format_to_string("#ERR%d", code - PXOLAP::calc_code_general_error);
}

std::ostream& print_cell_values(const std::vector<int32_t>& facts, std::ostream& out,
                                const PXOLAP::View::Cell& cell) {
    // An empty cell fills the width of all its facts with one mark, 32 characters for two facts,
    // and its fact numbers are not checked.
    if (cell.point.is_free()) return field(out, "...", value_width * int32_t(facts.size()));
    PXOLAP::FactSet* set = cell.slice->fact_set();
    // Counts the dimensions the point is summed over: with two dimensions, level 1 gives no star,
    // level 0 one, and the grand total at level -1 two.
    const int32_t stars = int32_t(cell.slice->layout.size()) - cell.point.level - 1;
    for (const int32_t n : facts) {
        // The limit and the null set are tested before in_use is asked.
        if (n >= PXOLAP::FactSet::max_facts || !set || !set->in_use(n)) PXOLAP::throw_no_fact_in_factset(n);
        const double value = set->registry->descriptor(n)->value(cell.point);
        field(out, std::string(size_t(std::max(stars, 0)), '*') + cell_value_text(value), value_width);
    }
    return out;
}

// Each level starts its line with a line break and leaves it open at the end, so print has to
// close the last one.
void ViewPrinter::print_column_header(std::ostream& out, PXOLAP::View& view, int32_t w1, int32_t w2) const {
    PXOLAP::ViewAxis& columns = *view.axes[1];
    const int32_t count = columns.size();
    for (int32_t d = 0; d < columns.levels(); ++d) {
        out << '\n';
        field(out, "", w1);
        for (int32_t c = 0; c < count; ++c) {
            const Section s(columns, c);
            // The entry ends above this level, so it is a total here. The tree style gives one of
            // the w2 characters to its separator, which keeps the columns in step with the cells.
            if (s.section.level < d) {
                field(out, "********", headers_ == header_kind::value_tree ? w2 - 1 : w2);
                if (headers_ == header_kind::value_tree) out << '|';
                continue;
            }
            switch (headers_) {
            case header_kind::values:
                field(out, s.text(d), w2);
                break;
            case header_kind::coordinates:
                field(out, std::to_string(s.coordinates()[size_t(d)]), w2);
                break;
            case header_kind::value_tree:
                field(out, s.text(d), w2 - 1);
                // The plus sign stands at the entry's own deepest level, and only when it is
                // collapsed.
                out << (s.section.level == d && s.section.collapsed() ? '+' : '|');
                break;
            }
        }
    }
}

// previous carries the coordinates of the row above from call to call; it starts empty, so the
// first row repeats nothing.
void ViewPrinter::print_row_header(std::ostream& out, PXOLAP::View& view, int32_t row,
                                   std::vector<int32_t>& previous) const {
    PXOLAP::ViewAxis& rows = *view.axes[0];
    const Section s(rows, row);
    const int32_t levels = rows.levels();
    const std::vector<int32_t> coordinates = s.coordinates();
    bool leading = true;
    for (int32_t i = 0; i < levels; ++i) {
        const bool present = i <= s.section.level;
        switch (headers_) {
        case header_kind::values:
            // This style goes by the value and not by the level, so a null value shows as stars as
            // well.
            if (!s.has(i)) {
                field(out, "****", row_width);
            } else {
                field(out, s.text(i), row_width - 1);
                out << '#';
            }
            break;
        case header_kind::coordinates:
            if (!present) {
                field(out, "****", row_width);
            } else {
                field(out, std::to_string(coordinates[size_t(i)]), row_width - 1);
                out << '#';
            }
            break;
        case header_kind::value_tree:
            if (!present) {
                field(out, "********", row_width);
                break;
            }
            // Once a level differs from the row above, the deeper ones are printed in full even if
            // they match. After row 0, 1 the row 1, 1 shows both texts, while 0, 2 shows a mark
            // and then its second text.
            leading = leading && size_t(i) < previous.size() && previous[size_t(i)] == coordinates[size_t(i)];
            if (leading) {
                field(out, "#", row_width);
                break;
            }
            field(out, s.text(i), row_width - 1);
            out << (i == s.section.level && s.section.collapsed() ? '+' : '#');
            break;
        }
    }
    // Kept in all three styles, though only the tree style reads it.
    previous = coordinates;
}

std::ostream& ViewPrinter::print(std::ostream& out, PXOLAP::View& view) const {
    PXOLAP::ViewAxis& rows = *view.axes[0];
    PXOLAP::ViewAxis& columns = *view.axes[1];
    const int32_t f = int32_t(facts_.size());
    // Two row levels and three facts give a header of 28 characters and cells of 48.
    const int32_t w1 = row_width * rows.levels();
    const int32_t w2 = value_width * f;
    if (names_) {
        const osk::STypeRep& type = *names_->record_type;
        for (int32_t d = 0; d < int32_t(names_->dimension_count()); ++d)
            out << d << " - " << type.field(d).name << '\n';
    }
    print_column_header(out, view, w1, w2);
    const int32_t column_count = columns.size();
    // The names stand above the single values, 16 characters each, which matches the cells below;
    // with one fact the line is left out.
    if (names_ && f >= 2) {
        out << '\n';
        field(out, "", w1);
        for (int32_t c = 0; c < column_count; ++c)
            for (const int32_t n : facts_) field(out, fact_name(names_, n), value_width);
    }
    // Ends the header line that the steps above left open.
    out << '\n';
    std::vector<int32_t> previous;
    const int32_t row_count = rows.size();
    for (int32_t r = 0; r < row_count; ++r) {
        print_row_header(out, view, r, previous);
        // The cell is addressed by column first, then row.
        for (int32_t c = 0; c < column_count; ++c) print_cell_values(facts_, out, view.cell(c, r));
        out << '\n';
    }
    return out;
}

namespace {

// A slice without a fact set gives an empty list, and the cell width becomes 0.
std::vector<int32_t> facts_in_use(const PXOLAP::Slice& slice) {
    std::vector<int32_t> facts;
    if (const PXOLAP::FactSet* set = slice.fact_set())
        for (auto it = set->begin(); it != set->end(); ++it) facts.push_back(*it);
    return facts;
}

std::ostream& dump_with(std::ostream& out, PXOLAP::View& view, const ViewPrinter& printer) {
    PXOLAP::print_view(out, view);
    out << " Cardinality: " << view.slice->layout.size() << '\n';
    return printer.print(out, view);
}

} // namespace

// Prints the facts in use. With names it also tells the master axis, and passes them on so that
// the printer lists the dimensions and, for several facts, their names.
std::ostream& dump_view(std::ostream& out, PXOLAP::View& view, const PXOLAP::HyperCube* names) {
    PXOLAP::print_view(out, view);
    if (names) {
        out << " MasterAxis: ";
        PXOLAP::print_axis_kind(out, view.slice->root_axis);
        if (view.swapped) out << "\n Transposed\n";
        out << '\n';
    }
    out << " Cardinality: " << view.slice->layout.size() << '\n';
    return ViewPrinter(names, facts_in_use(*view.slice)).print(out, view);
}

std::ostream& dump_view_facts(std::ostream& out, PXOLAP::View& view, int32_t f1, int32_t f2, int32_t f3,
                              int32_t f4) {
    std::vector<int32_t> facts{f1};
    // A negative number is skipped and does not end the list: 0, -1, 5 prints facts 0 and 5.
    for (const int32_t f : {f2, f3, f4})
        if (f >= 0) facts.push_back(f);
    return dump_with(out, view, ViewPrinter(nullptr, facts));
}

std::ostream& dump_view_coordinates(std::ostream& out, PXOLAP::View& view) {
    // The fact is fixed at 0, so a view with filled cells needs that fact in use.
    return dump_with(out, view, ViewPrinter(nullptr, {0}, ViewPrinter::header_kind::coordinates));
}

std::ostream& dump_view_values(std::ostream& out, PXOLAP::View& view) {
    return dump_with(out, view, ViewPrinter(nullptr, {0}, ViewPrinter::header_kind::value_tree));
}

std::ostream& print_section_header(std::ostream& out, int32_t n) {
    // One counter for the whole process. A negative n takes the next number, starting from 0; any
    // other n sets it, so 7 is followed by 8.
    static int32_t last = -1;
    last = n < 0 ? last + 1 : n;
    return out << "\n\n= " << std::setw(2) << last << " ===================================\n\n";
}

namespace {

// Walks the groups of a permutation depth first, from a given group down to the level above the
// records. It holds references only, so the stream and the permutation must outlive it.
struct group_tree_printer {
    std::ostream& out;
    const PXOLAP::Permutation& p;
    bool values, reversed;

    // The level above the records ends the tree.
    size_t last_level() const { return p.levels.size() - 2; }

    int64_t records(size_t level, int32_t group) const {
        const PXOLAP::child_range_t c = PXOLAP::child_range(&p.levels[level], group);
        // At the last level the children are the records themselves; above it the counts of the
        // children are added up, such as 2 for North and 1 for South, 3 at the root.
        if (level >= last_level()) return c.count;
        int64_t n = 0;
        for (int32_t k = 0; k < c.count; ++k) n += records(level + 1, c.first + k);
        return n;
    }

    int32_t value(size_t level, int32_t group) const {
        const PXOLAP::Dimension& d = p.levels[level];
        // A level without a dimension, such as the root, has no value.
        if (d.dim < 0) return -1;
        // The group's first record stands for the group. Unless the level is marked as identity,
        // the start found is a position in the tuple level and needs a second lookup to become a
        // row of the index matrix.
        int32_t record = d.group_data->begin[group].start;
        if (!d.group_data->identity) record = p.tuple_level.group_data->begin[record].start;
        return p.cube->index_matrix.column(uint32_t(d.dim))[record];
    }

    void print(size_t level, int32_t group) const {
        const PXOLAP::child_range_t c = PXOLAP::child_range(&p.levels[level], group);
        out << '(' << records(level, group) << ", " << std::setw(6) << "SZ:" << c.count << ')';
        if (values) out << '|' << value(level, group);
        out << '\t';
        if (level >= last_level() || c.count == 0) {
            out << '\n';
            return;
        }
        for (int32_t k = 0; k < c.count; ++k) {
            // The first child stays on the line of its parent; the others follow a line break and
            // are indented by level, 32 characters at level 0 and 48 at level 1.
            if (k > 0) out << std::setw(int(16 * level + 32)) << ' ';
            // Reversed order counts from the end: with two children, k = 0 takes first + 1.
            print(level + 1, c.first + (reversed ? c.count - 1 - k : k));
        }
    }
};

void print_tree(std::ostream& out, const PXOLAP::Permutation& p, bool values, bool reversed, int32_t level,
                int32_t group) {
    // The size comes first, since subtracting 2 from a smaller unsigned size would wrap around.
    // The level is then known to be valid before its group count is read; a group that does not
    // exist prints nothing.
    if (p.levels.size() < 2 || level < 0 || size_t(level) > p.levels.size() - 2 || group < 0 ||
        group >= p.levels[size_t(level)].group_data->group_count())
        return;
    group_tree_printer{out, p, values, reversed}.print(size_t(level), group);
}

} // namespace

std::ostream& print_group_tree(std::ostream& out, const PXOLAP::Permutation& permutation, bool values,
                               int32_t level, int32_t group) {
    print_tree(out, permutation, values, false, level, group);
    return out;
}

std::ostream& print_group_tree_reversed(std::ostream& out, const PXOLAP::Permutation& permutation,
                                        int32_t level, int32_t group) {
    print_tree(out, permutation, false, true, level, group);
    return out;
}

// Compares two slices through views made just for this call: first the size of both axes, then
// cell by cell, stopping at the first difference. Identical pointers return 1 without a look at n.
int views_equal(PXOLAP::Slice* a, PXOLAP::Slice* b, int32_t n) {
    if (a == b) return 1;
    const PXOLAP::ViewP va(new PXOLAP::View(a, uint32_t(-1), uint32_t(-1)));
    const PXOLAP::ViewP vb(new PXOLAP::View(b, uint32_t(-1), uint32_t(-1)));
    const int32_t rows = va->axes[0]->size(), columns = va->axes[1]->size();
    if (rows != vb->axes[0]->size() || columns != vb->axes[1]->size()) return 0;
    const auto value = [n](const PXOLAP::View::Cell& cell) {
        PXOLAP::FactSet* set = cell.slice->fact_set();
        if (n < 0 || n >= PXOLAP::FactSet::max_facts || !set || !set->in_use(n))
            PXOLAP::throw_no_fact_in_factset(n);
        // The bits are compared, not the numbers: two equal error codes held as NaN match, which a
        // comparison of doubles would deny, while 0.0 and -0.0 differ.
        return std::bit_cast<uint64_t>(set->registry->descriptor(n)->value(cell.point));
    };
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const PXOLAP::View::Cell x = va->cell(c, r), y = vb->cell(c, r);
            // Emptiness is settled first, so that value is asked for filled cells only.
            if (x.point.is_free() != y.point.is_free()) return 0;
            if (!x.point.is_free() && value(x) != value(y)) return 0;
        }
    return 1;
}

// A count of 3 gives 2, 1, 0; zero or less gives an empty list.
std::vector<int32_t> descending_indexes(int32_t count) {
    std::vector<int32_t> indexes;
    for (int32_t i = count - 1; i >= 0; --i) indexes.push_back(i);
    return indexes;
}

std::shared_ptr<std::vector<int32_t>> field_indexes(const PXOLAP::HyperCube& cube,
                                                    std::initializer_list<std::string_view> names) {
    auto indexes = std::make_shared<std::vector<int32_t>>();
    for (const std::string_view name : names) {
        const osk::SFieldRep* field = cube.record_type->find_field(std::string(name));
        // An unknown name still adds an entry, the default field's index, so the result keeps the
        // length and order of the names.
        indexes->push_back(field ? field->index : osk::default_field().index);
    }
    return indexes;
}

std::shared_ptr<std::vector<int32_t>> int_list(std::initializer_list<int32_t> values) {
    auto list = std::make_shared<std::vector<int32_t>>();
    for (const int32_t v : values) {
        // A negative number acts as the end mark; what follows it is dropped.
        if (v < 0) break;
        list->push_back(v);
    }
    return list;
}

// Adds one sum fact for each fact column of the registry's cube, in column order.
void add_basic_facts(PXOLAP::FactsRegistry& registry) {
    const int32_t columns = int32_t(registry.cube->fact_count());
    for (int32_t c = 0; c < columns; ++c) registry.add_basic_fact(c, PXOLAP::fa_SUM, nullptr);
}

std::string base_file_name(const std::string& path) {
    // The directory is cut first, at either kind of slash, so that a dot in it is not taken for an
    // extension. A name whose only dot comes first gives an empty text.
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace Quorvelcube
