/*
 * Implements the functions through which formulas ask where they are in a cube: dimension numbers,
 * levels, child ranges, leaf and total tests, and a weighted average. A handler takes integer
 * arguments from the engine and the position from the calculator's context, and writes its answer
 * to r or stops the run with a code. The tables at the end tie names and signatures to handlers,
 * and also hold aliases and functions written as formula text. register_component_builtins enters
 * the component tables into the formula context once.
 */
#include "engine/formula/cube_builtins.h"

#include <algorithm>

#include "engine/core/fact_descriptor.h"
#include "engine/query/permutation.h"
#include "engine/query/slice.h"

namespace PXOLAP {

namespace {

using Machine = CalcEngine;

// Serves the optional parameters, those after the bar in a signature: the count is tested first,
// so a missing argument is never read.
int32_t int_argument(const Machine& e, int32_t i, int32_t fallback) {
    return e.argument_count() > i ? e.argument(i).low() : fallback;
}

void set_int(_calc_val_t& r, int32_t v) {
    r = _calc_val_t::from_int(v);
}

// Needs a current point in the context; neither pointer is tested here.
const Permutation& current_permutation(const CubeCalculator& c) {
    return *c.context->current->permutation;
}

bool contains(const std::vector<int32_t>& dims, int32_t d) {
    return std::find(dims.begin(), dims.end(), d) != dims.end();
}

// Level -1 is the root, so levels are stored one place up: the root is at index 0 and level 0 at
// index 1.
const Dimension& level_of(const DPoint& p) {
    return p.permutation->levels[size_t(p.level + 1)];
}

// A point of a permutation without a slice is no leaf.
bool is_leaf_point(const DPoint& p) {
    const Slice* slice = p.permutation->slice;
    // With two dimensions in the layout the levels are -1, 0 and 1, and level 1 is the leaf, as 1
    // + 1 = 2.
    return slice && size_t(p.level + 1) == slice->layout.size();
}

size_t common_prefix(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    // For {3, 1, 2} and {3, 1, 4} this is 2; if either list is empty it is 0.
    return n;
}

// The number of dimensions on the slice's root axis.
uint32_t root_axis_dims(const Slice& slice) {
    return slice.root_axis != Slice::horizontal ? slice.v_dims() : slice.h_dims;
}

// A point that has coordinates for the leading root-axis dimensions of the
// slice's main order down to its own depth, and none of the other axis.
bool is_total_point(const DPoint& p) {
    const Slice* slice = p.permutation->slice;
    // Totals need two axes: with one of them empty there is no other axis to sum over.
    if (!slice || slice->v_dims() == 0 || slice->h_dims == 0) return false;
    const int32_t depth = p.level + 1;
    // With two root-axis dimensions a point at level 1 has depth 2 and may be a total; at level 2
    // it has depth 3 and must already hold a coordinate of the other axis.
    if (uint32_t(depth) > root_axis_dims(*slice)) return false;
    p.check();
    return p.grouping_depth() == depth;
}

// ---- dimension functions --------------------------------------------------

void fn_self(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    // A negative owner means that no fact owns the running formula, so there is no number to
    // return and the run stops.
    if (c.context->owner < 0)
        Calculator::stop_with_code(e, calc_code_invalid_fact);
    else
        set_int(r, c.context->owner);
}

// The offset counts from the current dimension in register 0; without an argument it is 0.
void fn_dim(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    set_int(r, c.relative_dimension(e.reg[0].low(), int_argument(e, 0, 0)));
}

void fn_parent(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    // Widened to 64 bits before the subtraction, because INT_MIN - 1 would overflow int32_t.
    // Without an argument the offset is -1.
    set_int(r, c.relative_dimension(e.reg[0].low(), int64_t(int_argument(e, 0, 0)) - 1));
}

void fn_child(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    set_int(r, c.relative_dimension(e.reg[0].low(), int64_t(int_argument(e, 0, 0)) + 1));
}

void fn_root(CubeCalculator&, Machine&, _calc_val_t& r) {
    set_int(r, -1);
}

// The deepest root-axis dimension that the point's permutation groups by as
// the slice's main order does; -1 outside a slice with two axes.
void fn_top(CubeCalculator& c, Machine&, _calc_val_t& r) {
    const Permutation& P = current_permutation(c);
    const Slice* slice = P.slice;
    const Permutation* main = slice ? slice->main_permutation() : nullptr;
    if (!main || slice->h_dims == 0 || slice->v_dims() == 0) {
        set_int(r, -1);
        return;
    }
    const auto& L = main->grouping;
    const size_t common = common_prefix(P.grouping, L);
    const size_t k = std::min<size_t>(root_axis_dims(*slice), common);
    // With a main order of {4, 2, 7} and two root-axis dimensions, grouping {4, 2, 9} gives k = 2
    // and dimension 2, and {4, 7, 2} gives k = 1 and dimension 4. When nothing matches, k is 0 and
    // L[k - 1] must not be read.
    set_int(r, k < 1 ? -1 : L[k - 1]);
}

// Without grouping dimensions there is no leaf dimension but the root.
void fn_leaf(CubeCalculator& c, Machine&, _calc_val_t& r) {
    const auto& grouping = current_permutation(c).grouping;
    set_int(r, grouping.empty() ? -1 : grouping.back());
}

void fn_level(CubeCalculator& c, Machine&, _calc_val_t& r) {
    // Without a point r is left as it was; the functions down to fn_end follow the same rule.
    if (const DPoint* p = c.current_level_point()) set_int(r, p->level);
}

void fn_dimlen(CubeCalculator& c, Machine&, _calc_val_t& r) {
    if (const DPoint* p = c.current_level_point()) set_int(r, level_of(*p).group_data->group_count());
}

void fn_pos(CubeCalculator& c, Machine&, _calc_val_t& r) {
    if (const DPoint* p = c.current_level_point()) set_int(r, p->group);
}

void fn_begin(CubeCalculator& c, Machine&, _calc_val_t& r) {
    if (const DPoint* p = c.current_level_point()) set_int(r, child_range(&level_of(*p), p->group).first);
}

void fn_end(CubeCalculator& c, Machine&, _calc_val_t& r) {
    if (const DPoint* p = c.current_level_point()) {
        const child_range_t children = child_range(&level_of(*p), p->group);
        // One past the last child: with first 6 and count 3, fn_begin gives 6 and this gives 9,
        // for children 6 to 8. Without children both are equal.
        set_int(r, children.first + children.count);
    }
}

void fn_point_dimension(CubeCalculator& c, Machine&, _calc_val_t& r) {
    set_int(r, c.current_point_dimension());
}

// Hands a dimension or fact number back as a plain integer, which lets formula text such as
// IsSameDim compare two dimensions with ==.
void fn_first_argument(CubeCalculator&, Machine& e, _calc_val_t& r) {
    set_int(r, e.argument(0).low());
}

// ---- cube functions ------------------------------------------------------

void fn_is_included(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    // Looks in sort_order, whereas IsActive looks in grouping, so the two can differ for the same
    // dimension.
    set_int(r, contains(current_permutation(c).sort_order, e.argument(0).low()));
}

void fn_is_active(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    set_int(r, contains(current_permutation(c).grouping, e.argument(0).low()));
}

void fn_is_current(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    set_int(r, e.argument(0).low() == c.current_point_dimension());
}

// ---- component functions -------------------------------------------------

// The current-level point, null when the run stopped or when a dimension
// argument names another level.
const DPoint* tested_point(CubeCalculator& c, Machine& e) {
    const DPoint* p = c.current_level_point();
    if (!p || e.argument_count() == 0) return p;
    // An argument narrows the test to the level that groups by that dimension; on another level
    // the callers get null and answer 0.
    return grouping_level(*p->permutation, e.argument(0).low()) == p->level ? p : nullptr;
}

// With an argument, whether it names the root; without, whether the point
// is the root.
bool is_root(const DPoint& p, const Machine& e) {
    return e.argument_count() > 0 ? e.argument(0).low() == -1 : p.level == -1;
}

void fn_is_leaf(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    const DPoint* p = tested_point(c, e);
    set_int(r, p && is_leaf_point(*p));
}

void fn_is_root(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    // A given argument is decided first, without asking for a point.
    if (e.argument_count() > 0) {
        set_int(r, e.argument(0).low() == -1);
        return;
    }
    if (const DPoint* p = c.current_level_point()) set_int(r, is_root(*p, e));
}

void fn_is_total(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    const DPoint* p = tested_point(c, e);
    set_int(r, p && is_total_point(*p));
}

void fn_is_subtotal(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    const DPoint* p = tested_point(c, e);
    // A subtotal is what remains once leaves, totals and the root are ruled out; the null test has
    // to come first because the others dereference p.
    set_int(r, p && !is_leaf_point(*p) && !is_total_point(*p) && !is_root(*p, e));
}

void fn_weighted_average(CubeCalculator& c, Machine& e, _calc_val_t& r) {
    const DPoint* p = c.current_level_point();
    if (!p) return;
    FactDescriptor& value = fact_in_factset(*p, e.argument(0).low());
    // A leaf has no children to average, so it returns its own value and the weight is not looked
    // up.
    if (is_leaf_point(*p)) {
        r = _calc_val_t::from_double(value.value(*p));
        return;
    }
    FactDescriptor& weight = fact_in_factset(*p, e.argument(1).low());
    const child_range_t children = child_range(&level_of(*p), p->group);
    double weighted = 0, weights = 0;
    for (int32_t i = children.first, end = children.first + children.count; i < end; ++i) {
        // Children are the groups first to first + count - 1 one level down. Values 10 and 20 with
        // weights 1 and 3 give (10 + 60) / 4 = 17.5.
        const DPoint child(p->permutation, p->level + 1, i);
        const double w = weight.value(child);
        weighted += value.value(child) * w;
        weights += w;
    }
    // Also true when there are no children; stopping here avoids 0 / 0.
    if (weights == 0) {
        Calculator::stop_with_code(e, calc_code_fp_domain);
        return;
    }
    r = _calc_val_t::from_double(weighted / weights);
}

} // namespace

// A row with a handler defines a function. A row with two names and no handler makes the second an
// alias of the first, and stands below the row that defines it. The row of nulls ends the table.
const CalcBuiltinRow engine_dimension_functions[] = {
    {"$self", "V", fn_self},
    {"$dim", "S|i", fn_dim},
    {"$parent", "S|i", fn_parent},
    {"$child", "S|i", fn_child},
    {"$root", "S", fn_root},
    {"$top", "S", fn_top},
    {"$leaf", "S", fn_leaf},
    {"$level", "i", fn_level},
    {"$parent", "$subtotal", nullptr},
    {"$top", "$total", nullptr},
    {"$root", "$grandtotal", nullptr},
    {"$dimlen", "i|i", fn_dimlen},
    {"$pos", "i", fn_pos},
    {"$begin", "i|i", fn_begin},
    {"$end", "i|i", fn_end},
    {"$__dn__", "i", fn_point_dimension},
    {"$__ndx__", "ii", fn_first_argument},
    {nullptr, nullptr, nullptr},
};

// A row with one string is a function given as formula text. IsSameDim relies on __dn__, which is
// listed above it.
const CalcBuiltinRow engine_cube_functions[] = {
    {"Subtotal(fact) = fact@$parent", nullptr, nullptr},
    {"Total(fact) = fact@$total", nullptr, nullptr},
    {"Grandtotal(fact) = fact@$root", nullptr, nullptr},
    {"Subtotal", "SubTotal", nullptr},
    {"Grandtotal", "GrandTotal", nullptr},
    {"IsIncluded", "iS", fn_is_included},
    {"IsActive", "iS", fn_is_active},
    {"IsCurrent", "iS", fn_is_current},
    {"__dn__", "iS", fn_first_argument},
    {"__fn__", "iV", fn_first_argument},
    {"IsSameDim(dim1, dim2) = __dn__(dim1)==__dn__(dim2)", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

// Holds just the end marker, as an array can't be empty.
const CalcConstantRow engine_constants[] = {{nullptr, 0}};

// The PercentsTo rows call Subtotal, Total and Grandtotal, which come from engine_cube_functions,
// not from this table.
const CalcBuiltinRow component_functions[] = {
    {"WeightedAverage", "vVV", fn_weighted_average},
    {"IsLeaf", "i|S", fn_is_leaf},
    {"IsSubtotal", "i|S", fn_is_subtotal},
    {"IsTotal", "i|S", fn_is_total},
    {"IsRoot", "i|S", fn_is_root},
    {"IsRoot", "IsGrandtotal", nullptr},
    {"WeightedAverage", "WeighedAverage", nullptr},
    {"PercentsToSubtotal(fact) = fact /% Subtotal(fact)", nullptr, nullptr},
    {"PercentsToTotal(fact) = fact /% Total(fact)", nullptr, nullptr},
    {"PercentsToGrandtotal(fact) = fact /% Grandtotal(fact)", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

const CalcConstantRow component_constants[] = {{nullptr, 0}};

void register_component_builtins() {
    static bool registered = false;
    if (registered) return;
    const FormulaContextP context = formula_context();
    register_builtin_table(context.get(), component_functions);
    register_builtin_constants(context.get(), component_constants);
    // Set last, so if a registration throws, the flag stays false and the next call tries again.
    registered = true;
}

} // namespace PXOLAP
