// Text dumps of engine views for diagnostics: the grid's statistics form
// writes one with "Out view", and the functions below the view dumps are a
// debugging kit for the engine's views, slices and facts.
//
// A view dump: the view's debug line, " Cardinality: " and the number of
// slice dimensions, then the table: one header line per horizontal
// dimension, then one line per row of the view (the row's values, then one
// cell text per column). Fields are right-aligned: a row value in 13 columns
// followed by "#" ("****" in 14 for a level the row aggregates), a column
// value in 16 per listed fact ("********" for a level the column
// aggregates), a cell in 16 per listed fact ("..." for a cell without data).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/permutation.h"
#include "engine/query/view.h"

namespace PXOLAP {
class FactsRegistry;
}

namespace Quorvelcube {

class ViewPrinter {
public:
    // What the headers of rows and columns show.
    enum class header_kind { values, coordinates, value_tree };

    // names: the cube whose field and fact names head the dump, or null.
    ViewPrinter(const PXOLAP::HyperCube* names, std::vector<int32_t> facts,
                header_kind headers = header_kind::values)
        : names_(names), facts_(std::move(facts)), headers_(headers) {}

    // The body of a view dump (the table, with names the dimension list
    // first). The errors of print_cell_values pass through; what was
    // written stays in the stream.
    std::ostream& print(std::ostream& out, PXOLAP::View& view) const;

    const std::vector<int32_t>& facts() const noexcept { return facts_; }

private:
    void print_column_header(std::ostream& out, PXOLAP::View& view, int32_t w1, int32_t w2) const;
    void print_row_header(std::ostream& out, PXOLAP::View& view, int32_t row,
                          std::vector<int32_t>& previous) const;

    const PXOLAP::HyperCube* names_;
    std::vector<int32_t> facts_;
    header_kind headers_;
};

// The view dump with every fact in use in the slice's fact set; with names,
// also the slice's root axis (" MasterAxis: HOR", "VER", "ANY" or "BAD"),
// " Transposed" for an exchanged view and the names of dimensions and facts.
std::ostream& dump_view(std::ostream& out, PXOLAP::View& view, const PXOLAP::HyperCube* names);
// The view dump, without names, of fact f1 and those of f2, f3, f4 that
// are not negative.
std::ostream& dump_view_facts(std::ostream& out, PXOLAP::View& view, int32_t f1, int32_t f2 = -1,
                              int32_t f3 = -1, int32_t f4 = -1);
// The dump of fact 0 with the group coordinates of rows and columns in
// place of their values.
std::ostream& dump_view_coordinates(std::ostream& out, PXOLAP::View& view);
// The dump of fact 0 with the rows as a tree (values equal to the previous
// row's shown as "#") and the collapsed groups marked "+".
std::ostream& dump_view_values(std::ostream& out, PXOLAP::View& view);

// The text of one value: "%.4f" for a number or an infinity (0 and a plain
// not-a-number give 0.0000), "#ABRT<code>", "#ERANGE", "#EDOM", "#N/A" or
// "#ERR<code - 2000000000>" for the calculator's coded error values.
std::string cell_value_text(double value);
// Writes the cell's text: "..." in a field of 16 per fact without a data
// point, else per fact one star per level the point aggregates, then the
// value text, in a field of 16. Throws the engine's 0x40004 "There is no
// fact number '%d' in the factset" for a fact the slice's fact set does not
// hold.
std::ostream& print_cell_values(const std::vector<int32_t>& facts, std::ostream& out,
                                const PXOLAP::View::Cell& cell);

// "\n\n= ", n in a field of 2, a line of '=' and two line ends; a negative n
// means the previous number + 1 (the first is 0). The counter is
// process-wide and not locked.
std::ostream& print_section_header(std::ostream& out, int32_t n = -1);
// The group tree of a permutation from group `group` of level `level` (the
// root: 0, 0) down to the level above its records: each group as "(",
// the number of records under it, ", ", "SZ:" in a field of 6, its number
// of children and ")", with `values` then "|" and the value index of its
// level's dimension (-1 on the root and tuple levels), then a tab. A group
// of the last level listed ends the line; every child after the first of a
// group at depth d starts on the next line after 16 x d + 32 blanks.
std::ostream& print_group_tree(std::ostream& out, const PXOLAP::Permutation& permutation, bool values,
                               int32_t level = 0, int32_t group = 0);
// As print_group_tree without values, the children of each group from the
// last to the first.
std::ostream& print_group_tree_reversed(std::ostream& out, const PXOLAP::Permutation& permutation,
                                        int32_t level = 0, int32_t group = 0);
// 1 when both slices are the same object, or when views with every level
// open over them have the same rows and columns, data points at the same
// cells and equal values of fact n there (bit for bit); else 0. Throws as
// print_cell_values for a fact either fact set does not hold.
int views_equal(PXOLAP::Slice* a, PXOLAP::Slice* b, int32_t n);
// count - 1 down to 0.
std::vector<int32_t> descending_indexes(int32_t count);
// The field numbers of the named fields of the cube's record type; a name
// that is not there gives the number of the "no field" field (0).
std::shared_ptr<std::vector<int32_t>> field_indexes(const PXOLAP::HyperCube& cube,
                                                    std::initializer_list<std::string_view> names);
// The values up to the first negative one.
std::shared_ptr<std::vector<int32_t>> int_list(std::initializer_list<int32_t> values);
// Registers a summing basic fact over every fact column of the registry's
// cube, in column order.
void add_basic_facts(PXOLAP::FactsRegistry& registry);
// The part of a path after its last '/' or '\', cut before its last '.'.
std::string base_file_name(const std::string& path);

} // namespace Quorvelcube
