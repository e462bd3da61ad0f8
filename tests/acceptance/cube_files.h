// What the acceptance cases need of cube files, through the library: the
// template they run with, and the totals of every cube the program wrote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace acceptance {

// The dimensions (REGION, PRODUCT, CHANNEL, SALE_DATE) and base facts
// (QUANTITY, AMOUNT) of the template, and what a cube file held.
struct CubeTotals {
    int64_t records = 0;
    double quantity = 0, amount = 0;
    // The values of each dimension, as text.
    std::map<std::string, std::map<std::string, int>> values;
    // The field type of each dimension (TOLAPFieldType: 1 string, 5 integer,
    // 6 float, 8 date-time, 9 date, ...).
    std::map<std::string, int> types;
};

// Writes the template: the design above, one slice with REGION on the rows
// and PRODUCT on the columns, filled from a few rows of its own (North,
// Product A, Retail and West, Product Z, Online).
void WriteTemplate(const std::string& path);
// The same with `extra` added to the design's text (a "hide" line belongs to
// its slice).
void WriteTemplate(const std::string& path, const std::string& extra);
// A template of another design (the text a template description holds),
// filled from the same rows; with `grid`, its slice has a grid view showing
// every fact.
void WriteTemplateDesign(const std::string& path, const std::string& design, bool grid = false);
// The template with a grid view on its slice.
void WriteGridTemplate(const std::string& path);

// Loads a cube file, activates its slices and gives, per slice dimension of
// the first slice, the values its filter hides.
std::map<std::string, std::vector<std::string>> FilteredOutValues(const std::string& path);

// The names of a cube file's facts, in order.
std::vector<std::string> FactNames(const std::string& path);

// Loads a cube file written by the program and sums its records.
CubeTotals ReadCubeTotals(const std::string& path);

} // namespace acceptance
