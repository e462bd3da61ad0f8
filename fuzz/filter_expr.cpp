// Dataset filter conditions over arbitrary text, evaluated on a few rows of
// every field class; the evaluator's own errors (EDatabaseError for bad text,
// unknown fields and values a field cannot take) reject the input.
#include "fuzz/fuzz_target.h"

#include <string>

#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"

TESSAFORM_FUZZ_TARGET(filter_expr) {
    using namespace vcl;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("NAME", ftString, 10);
    ds->FieldDefs()->Add("AMOUNT", ftFloat);
    ds->FieldDefs()->Add("DAY", ftDate);
    ds->FieldDefs()->Add("FLAG", ftBoolean);
    ds->CreateDataSet();
    ds->AppendRecord({1, "North", 10.5, Variant::FromDate(EncodeDate(2024, 1, 5)), true});
    ds->AppendRecord({2, Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()});
    ds->AppendRecord({3, "O'Neil", -3.0, Variant::FromDate(EncodeDate(1899, 12, 29)), false});
    try {
        ds->SetFilter(text);
        ds->SetFiltered(true);
        for (ds->First(); !ds->Eof(); ds->Next()) ds->FieldByName("ID")->AsInteger();
    } catch (const EDatabaseError&) {
    } catch (const EConvertError&) {
    }
    return 0;
}
