// The parser of fact macros, such as "SUM($self)", "COUNT($leaf)" or
// "AVG(Amount, Region)". It shares the formula scanner and front object;
// only the grammar differs. The tree's root has "type" ("aggregator",
// "count" or "modifier"), "name" (the macro name, also AST::name) and
// "subnodes" (the argument names in order; a '$' name carries the meta
// "global"). Any upper-case macro name is accepted here: which names exist
// is decided by the caller.
#pragma once

#include "engine/formula/formula_parser.h"

namespace PXOLAP {

class MacroParser : public CalcParser {
public:
    using CalcParser::CalcParser;

protected:
    std::unique_ptr<CalcParserImp> create_implementation() override;
};

class MacroParserImp : public CalcParserImp {
public:
    using CalcParserImp::CalcParserImp;

    // 0 accepted, 1 refused, 2 parse stack exhausted.
    int parse() override;

    // The actions of the two macro forms; false refuses the text (the
    // reason is in the last error).
    bool aggregator(DOH* name, DOH* global, DOH* source);
    bool modifier(DOH* name, DOH* fact, DOH* count);

    // The left side reduced last: syntax errors are placed there.
    calccomp_location_t last_reduced{};
};

} // namespace PXOLAP
