// The text description of a template cube and the cube made from it.
//
// One statement a line; '#' starts a comment, blank lines are ignored:
//   dimension <field> [string|integer|float|date|datetime]   (string)
//   basefact <field> sum|count|min|max
//   fact <name> <base fact> sum|min|max
//   slice <name>                       the lines below belong to it (the
//                                      name: ASCII letters, digits, '_',
//                                      not starting with a digit):
//     rows|columns|outside <dimension>
//     hide <dimension> <value>         a value the slice's filter hides
//   sample <SQL>                       the rows the template is filled with
#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "components/foundation/quorvel_enums.h"

namespace vcl {
class TComponent;
class TDataSource;
} // namespace vcl
namespace Quorvelcube {
class TQuorvelCube;
}

namespace cube_template {

struct SliceDesign {
    std::string name;
    std::vector<std::pair<std::string, Quorvelenums::TDimAxis>> dims;
    std::vector<std::pair<std::string, std::string>> hidden; // dimension, value
};

struct FactDesign {
    std::string name, source;
    Quorvelenums::TFactAggrID aggregator;
};

struct TemplateDesign {
    std::vector<std::pair<std::string, Quorvelenums::TOLAPFieldType>> dims;
    std::vector<std::pair<std::string, Quorvelenums::TDatasetAggrID>> baseFacts;
    std::vector<FactDesign> facts;
    std::vector<SliceDesign> slices;
    std::string sample;
};

// Raises std::runtime_error "line <n>: <what>" for a statement it does not
// know, a missing or unknown argument, a slice name that is no identifier, a
// slice line outside a slice, or a name used twice.
TemplateDesign ReadTemplateDesign(std::istream& in);

// The cube, owned by `owner`, made active over `source` (which must give
// every dimension and base fact as a field), with its slices active and
// their filters set. Raises what the cube and its slices raise.
Quorvelcube::TQuorvelCube* BuildTemplate(vcl::TComponent* owner, const TemplateDesign& design,
                                         vcl::TDataSource* source);

} // namespace cube_template
