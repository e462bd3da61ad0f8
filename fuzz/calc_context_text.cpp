// The calculation-context text of cube files over arbitrary bytes: the ccfl
// form from a stream, the older INI form from lines, and the compilation of
// what was read. A context that compiles writes a text that loads again.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

#include "components/formula/quorvel_calc.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/classes/strings.h"
#include "platform/streams/stream.h"

namespace {

using Quorvelcube::TCalcContext;

std::string text_of(const TCalcContext& context) {
    vcl::TStringStream out;
    context.Save(&out);
    return out.DataString();
}

} // namespace

TESSAFORM_FUZZ_TARGET(calc_context_text) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    vcl::TOwned<TCalcContext> context(vcl::Create<TCalcContext>(nullptr, nullptr));
    try {
        vcl::TStringStream in(bytes);
        context->Load(&in);
    } catch (const vcl::Exception&) {
    }
    // A context that compiles writes a text that reads back to the same
    // items (a text that is no function definition may read back as a
    // constant line).
    if (context->Check(false)) {
        vcl::TOwned<TCalcContext> again(vcl::Create<TCalcContext>(nullptr, nullptr));
        vcl::TStringStream in(text_of(*context));
        try {
            again->Load(&in);
        } catch (const vcl::Exception&) {
            std::abort();
        }
        if (again->Constants()->Count() != context->Constants()->Count() ||
            again->Functions()->Count() != context->Functions()->Count() ||
            text_of(*again) != text_of(*context))
            std::abort();
    }

    vcl::TOwned<TCalcContext> obsolete(vcl::Create<TCalcContext>(nullptr, nullptr));
    vcl::TStringList lines;
    lines.SetText(bytes);
    try {
        obsolete->load_obsolete(&lines);
    } catch (const vcl::Exception&) {
    }
    obsolete->Check(false);
    return 0;
}
