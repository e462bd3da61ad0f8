// Record-filter conditions over arbitrary text, evaluated on a few rows of
// several field types. The parser's own errors (TFException) and variant
// conversion errors reject the input. A condition that evaluates on a row
// must be the exact opposite of its negation there.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

#include "builder/rules/param_parser.h"
#include "builder/rules/tf_exception.h"
#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"

namespace {

// Built on the first call and kept for the whole process, so every later input gets the same three
// rows and the target must leave them unchanged.
vcl::TMemDataSet* rows() {
    using namespace vcl;
    static TMemDataSet* ds = [] {
        TMemDataSet* d = Create<TMemDataSet>(nullptr);
        d->FieldDefs()->Add("Region", ftString, 20);
        d->FieldDefs()->Add("Qty", ftInteger);
        d->FieldDefs()->Add("Price", ftFloat);
        d->FieldDefs()->Add("Sold", ftDateTime);
        d->FieldDefs()->Add("Flag", ftBoolean);
        d->CreateDataSet();
        d->AppendRecord({"North", int32_t(5), 1.5, Variant::FromDate(EncodeDate(2004, 2, 1)), true});
        // Quote inside a string, and nulls in the other columns but Price; the next row has its
        // nulls in Region and Price instead.
        d->AppendRecord({"x'y", Variant::Null(), -2.0, Variant::Null(), Variant::Null()});
        d->AppendRecord({Variant::Null(), int32_t(-7), Variant::Null(),
                         Variant::FromDate(EncodeDate(1999, 12, 31) + 0.5), false});
        return d;
    }();
    return ds;
}

} // namespace

TESSAFORM_FUZZ_TARGET(record_filter) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vcl::TMemDataSet* ds = rows();
    TParamParser parser;
    TParamParser negated;
    // The same text with a date, a string and an integer bound by name; "North" and 5 equal the
    // first row's Region and Qty.
    FilterCondition typed{text,
                          {{":d", vcl::Variant::FromDate(38000.25)},
                           {":s", vcl::Variant("North")},
                           {":n", vcl::Variant(int32_t(5))}}};
    for (ds->First(); !ds->Eof(); ds->Next()) {
        bool plain = false;
        try {
            plain = parser.Accept(text, ds);
            // A second evaluation on the same row must agree with the first, so nothing the parser
            // keeps between calls may change the answer.
            if (parser.Accept(text, ds) != plain) std::abort();
        } catch (const TFException&) {
            // Rejected for this row only; the remaining rows are still tried.
            continue;
        } catch (const vcl::EVariantError&) {
            continue;
        }
        bool blank = true;
        for (char c : text)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') blank = false;
        // Blank text leaves NOT nothing to negate, so the row ends here, before the typed run too.
        if (blank) continue;
        try {
            // The parentheses put the whole text under NOT, as in "NOT (a OR b)". The text has
            // already evaluated on this row, so an error here aborts.
            if (negated.Accept("NOT (" + text + "\n)", ds) == plain) std::abort();
        } catch (const TFException&) {
            std::abort();
        } catch (const vcl::EVariantError&) {
            std::abort();
        }
        try {
            // The result is ignored; only an exception other than these two counts as a finding.
            parser.Accept(typed, ds);
        } catch (const TFException&) {
        } catch (const vcl::EVariantError&) {
        }
    }
    return 0;
}
