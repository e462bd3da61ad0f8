// The template tool's text description over arbitrary bytes: either a
// "line <n>: ..." error, or a design whose names are unique, whose facts
// name a base fact and whose slices show a dimension of the design.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/cubetemplate/template_design.h"

TESSAFORM_FUZZ_TARGET(template_design) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    cube_template::TemplateDesign d;
    try {
        d = cube_template::ReadTemplateDesign(in);
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind("line ", 0) != 0) std::abort();
        return 0;
    }
    if (d.dims.empty()) std::abort();
    std::set<std::string> dims, bases;
    for (const auto& dim : d.dims)
        if (!dims.insert(dim.first).second) std::abort();
    for (const auto& base : d.baseFacts)
        if (!bases.insert(base.first).second) std::abort();
    for (const auto& fact : d.facts)
        if (!bases.count(fact.source)) std::abort();
    for (const auto& slice : d.slices) {
        if (slice.dims.empty()) std::abort();
        for (const auto& dim : slice.dims)
            if (!dims.count(dim.first)) std::abort();
        for (const auto& hidden : slice.hidden)
            if (!dims.count(hidden.first) || hidden.second.empty()) std::abort();
    }
    return 0;
}
