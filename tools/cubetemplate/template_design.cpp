/*
 * Turns the text description into a TemplateDesign and then into a live cube with its slices.
 * Reading is a single pass over the lines, so a name must be declared before a later line refers
 * to it, and the first error ends the read with an exception that carries the line number.
 * Building relies on those checks: it looks up dimensions and base facts by name without testing
 * them again. The data source passed in supplies the rows when the cube is activated.
 */
#include "tools/cubetemplate/template_design.h"

#include <set>
#include <sstream>
#include <stdexcept>

#include "components/cube/quorvel_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"
#include "platform/sysutils/strutils.h"

using namespace Quorvelenums;

namespace cube_template {

namespace {

[[noreturn]] void fail(int line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// The match is exact and case-sensitive, so "Sum" is refused where "sum" is accepted.
template <class T>
T pick(int line, const std::string& word, std::initializer_list<std::pair<const char*, T>> choices) {
    for (const auto& [name, value] : choices)
        if (word == name) return value;
    fail(line, "unknown word '" + word + "'");
}

} // namespace

// The sample query is not required here: a description without one returns an empty sample, which
// main refuses.
TemplateDesign ReadTemplateDesign(std::istream& in) {
    TemplateDesign d;
    std::set<std::string> dims, facts, baseFacts, slices;
    int n = 0;
    // A slice shows at least one dimension.
    auto check_slice = [&] {
        // Looks at the last slice added, so it has to run once that slice can get no more lines:
        // before the next slice is added, and at the end of input.
        if (!d.slices.empty() && d.slices.back().dims.empty())
            fail(n, "slice '" + d.slices.back().name + "' has no dimension");
    };
    for (std::string text; std::getline(in, text);) {
        ++n;
        // The cut happens before any parsing, so a '#' inside the sample SQL or a hidden value
        // also ends the line there.
        if (const size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        std::string keyword;
        // Blank and comment-only lines are skipped after being counted, which keeps the numbers in
        // messages equal to those in the file.
        if (!(words >> keyword)) continue;
        auto next = [&](const char* what) {
            std::string w;
            if (!(words >> w)) fail(n, std::string("missing ") + what);
            return w;
        };
        // Takes what is left of the line, inner spaces included. The result is empty when nothing
        // is left, and each caller decides whether that is an error.
        auto rest = [&] {
            std::string r;
            std::getline(words >> std::ws, r);
            while (!r.empty() && (r.back() == ' ' || r.back() == '\t' || r.back() == '\r')) r.pop_back();
            return r;
        };
        // Each kind of name has its own set, so a fact may share its name with a dimension or a
        // base fact.
        auto once = [&](std::set<std::string>& names, const std::string& name) {
            if (!names.insert(name).second) fail(n, "'" + name + "' is named twice");
        };
        if (keyword == "dimension") {
            const std::string name = next("field");
            // The type is optional: "dimension City" gives oft_String, "dimension Sold date" gives
            // oft_Date.
            std::string type = rest();
            once(dims, name);
            d.dims.emplace_back(name, type.empty() ? oft_String
                                                   : pick<TOLAPFieldType>(n, type,
                                                                          {{"string", oft_String},
                                                                           {"integer", oft_Integer},
                                                                           {"float", oft_Float},
                                                                           {"date", oft_Date},
                                                                           {"datetime", oft_DateTime}}));
        } else if (keyword == "basefact") {
            const std::string name = next("field");
            once(baseFacts, name);
            d.baseFacts.emplace_back(
                name, pick<TDatasetAggrID>(
                          n, next("aggregator"),
                          {{"sum", dsa_SUM}, {"count", dsa_COUNT}, {"min", dsa_MIN}, {"max", dsa_MAX}}));
        } else if (keyword == "fact") {
            FactDesign f;
            f.name = next("name");
            f.source = next("base fact");
            if (!baseFacts.count(f.source)) fail(n, "no base fact '" + f.source + "'");
            f.aggregator =
                pick<TFactAggrID>(n, next("aggregator"), {{"sum", fa_SUM}, {"min", fa_MIN}, {"max", fa_MAX}});
            once(facts, f.name);
            d.facts.push_back(f);
        } else if (keyword == "slice") {
            check_slice();
            const std::string name = next("name");
            // A slice is a component of the cube file, named like one.
            if (!vcl::IsValidIdent(name))
                fail(n, "'" + name +
                            "' is no slice name: it may hold only ASCII letters, digits and '_', and starts "
                            "with a letter or '_'");
            once(slices, name);
            d.slices.push_back(SliceDesign{name, {}, {}});
        } else if (keyword == "rows" || keyword == "columns" || keyword == "outside" || keyword == "hide") {
            if (d.slices.empty()) fail(n, "'" + keyword + "' outside a slice");
            SliceDesign& s = d.slices.back();
            const std::string dim = next("dimension");
            if (!dims.count(dim)) fail(n, "no dimension '" + dim + "'");
            if (keyword == "hide") {
                // The value runs to the end of the line: "hide City New York" hides "New York" in
                // City.
                const std::string value = rest();
                if (value.empty()) fail(n, "missing value");
                s.hidden.emplace_back(dim, value);
            } else {
                s.dims.emplace_back(dim, keyword == "rows"      ? da_vertical
                                         : keyword == "columns" ? da_horizontal
                                                                : da_outside);
            }
        } else if (keyword == "sample") {
            d.sample = rest();
            if (d.sample.empty()) fail(n, "missing SQL");
        } else {
            fail(n, "unknown statement '" + keyword + "'");
        }
    }
    check_slice();
    if (d.dims.empty()) fail(n, "no dimension");
    return d;
}

Quorvelcube::TQuorvelCube* BuildTemplate(vcl::TComponent* owner, const TemplateDesign& design,
                                         vcl::TDataSource* source) {
    using namespace Quorvelcube;
    auto* cube = vcl::Create<TQuorvelCube>(owner);
    for (const auto& [name, type] : design.dims) cube->Dims()->Add(name, type);
    for (const auto& [name, aggregator] : design.baseFacts) cube->BaseFacts()->Add(name, aggregator);
    for (const FactDesign& f : design.facts) cube->Facts()->add(f.name, f.source, f.aggregator);
    // Dimensions and facts are defined before the cube is attached to its source and activated;
    // the slices follow on the active cube.
    cube->set_datasource(source);
    cube->set_active(true);
    for (const SliceDesign& s : design.slices) {
        auto* slice = vcl::Create<TQuorvelSlice>(owner, cube);
        slice->SetName(s.name);
        for (const auto& [dim, axis] : s.dims) slice->Dims()->Add(dim, axis, -1);
        // The filter is fetched and applied after the slice has its dimensions and is active.
        slice->set_active(true);
        TDimsFilter* filter = slice->GetDimensionsFilter();
        for (const auto& [dim, value] : s.hidden)
            filter->FilterValue(cube->Dims()->Find(dim, true), vcl::Variant(value), true)->Apply();
    }
    return cube;
}

} // namespace cube_template
