// Checking a cube record by record: the records of an engine cube grouped
// by their dimension values (as texts), with the count and the sums of the
// facts per group, compared with the same groups taken from the source (a
// GROUP BY, or the generated rows). A cube that files a fact under the
// wrong members has the right totals but not the right groups.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/hypercube.h"

namespace bench {

struct GroupSums {
    double count = 0;
    std::vector<double> sums;
};
// Keyed by the dimension values' texts, each followed by '\t'.
using Groups = std::unordered_map<std::string, GroupSums>;

// Adds one record or row to its group.
inline void add_to_group(Groups& groups, const std::string& key, const double* facts, size_t fact_count,
                         double count = 1) {
    GroupSums& g = groups[key];
    if (g.sums.empty()) g.sums.assign(fact_count, 0.0);
    g.count += count;
    for (size_t f = 0; f < fact_count; ++f) g.sums[f] += facts[f];
}

// The records of `cube` grouped by dimensions `dims` (text_of(d, value
// index) gives a value's text), with the sums of fact columns `facts`, each
// summed in record order.
template <class TextOf>
Groups group_records(PXOLAP::HyperCube& cube, const std::vector<uint32_t>& dims, const std::vector<uint32_t>& facts,
                     TextOf&& text_of) {
    std::vector<std::vector<std::string>> texts(dims.size());
    for (size_t k = 0; k < dims.size(); ++k) {
        const int32_t n = cube.dim_data(dims[k])->count();
        for (int32_t v = 0; v < n; ++v) texts[k].push_back(text_of(dims[k], v) + '\t');
    }
    Groups groups;
    std::string key;
    std::vector<double> values(facts.size());
    for (uint32_t r = 0; r < cube.record_count(); ++r) {
        key.clear();
        for (size_t k = 0; k < dims.size(); ++k) key += texts[k][size_t(cube.index_matrix.column(dims[k])[r])];
        for (size_t f = 0; f < facts.size(); ++f) values[f] = cube.fact_matrix.column(facts[f])[r];
        add_to_group(groups, key, values.data(), values.size());
    }
    return groups;
}

// Whether `got` holds exactly the groups of `want` with the same counts
// (when `counts`) and sums (equal within `tolerance` times the larger
// magnitude; 0: exactly). Prints the first differences under `what`.
inline bool same_groups(const char* what, const Groups& got, const Groups& want, double tolerance,
                        bool counts = true) {
    int shown = 0;
    size_t wrong = 0;
    auto report = [&](const std::string& key, const std::string& text) {
        if (shown++ < 5) std::fprintf(stderr, "WRONG %s: group [%s] %s\n", what, key.c_str(), text.c_str());
        ++wrong;
    };
    for (const auto& [key, w] : want) {
        const auto it = got.find(key);
        if (it == got.end()) {
            report(key, "is missing from the cube");
            continue;
        }
        const GroupSums& g = it->second;
        if (counts && g.count != w.count)
            report(key, "holds " + std::to_string(g.count) + " records, not " + std::to_string(w.count));
        for (size_t f = 0; f < w.sums.size() && f < g.sums.size(); ++f) {
            const double a = g.sums[f], b = w.sums[f];
            if (a == b || std::fabs(a - b) <= tolerance * std::fmax(std::fabs(a), std::fabs(b))) continue;
            char text[128];
            std::snprintf(text, sizeof text, "fact %zu is %.17g, not %.17g", f, a, b);
            report(key, text);
        }
    }
    if (got.size() != want.size())
        report("", "the cube has " + std::to_string(got.size()) + " groups, the source " +
                       std::to_string(want.size()));
    if (wrong) std::fprintf(stderr, "WRONG %s: %zu differences\n", what, wrong);
    return wrong == 0;
}

} // namespace bench
