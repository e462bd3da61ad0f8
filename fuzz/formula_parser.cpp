// The formula parser over arbitrary text: accepted or refused with an error
// record, never a crash; a refusal always carries a message.
#include "fuzz/fuzz_target.h"

#include <cstdlib>

#include "engine/formula/formula_parser.h"

TESSAFORM_FUZZ_TARGET(formula_parser) {
    using namespace PXOLAP;
    if (size > 100000) return 0;
    static CalcParser parser;
    parser.lexer->reset();
    parser.lexer->set_input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    PAST ast = parser.parse();
    if (!ast && !parser.last_error.message.get()) std::abort();
    return 0;
}
