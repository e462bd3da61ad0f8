// The batch program filters the rows of XML sources with the rule layer's
// record filter in OnFilterRecord; the dataset hands it each row while its
// field values come from that row.
#include <gtest/gtest.h>

#include <algorithm>

#include "builder/rules/param_parser.h"
#include "platform/sysutils/datetime.h"
#include "xmldataset/test_support.h"
#include "xmldataset/xml_dataset.h"

namespace {

class RecordFilter : public xmltest::PackageTest {};

TEST_F(RecordFilter, TypedConditionsOverASeries) {
    xmltest::TempDir dir;
    const std::string fields = "<Table><Field name='REGION'/><Field name='QTY' type='Integer'/>"
                               "<Field name='SOLD' type='DateTime' format='yyyy-MM-dd HH:mm'/></Table>";
    dir.write("a.xml", "<d>" + fields +
                           "<Data><row REGION='North' QTY='5' SOLD='2004-02-01 10:00'/>"
                           "<row REGION='South' QTY='10' SOLD='2004-02-15 12:00'/></Data></d>");
    dir.write("b.xml", "<d>" + fields +
                           "<Data><row REGION=\"x') OR ('1'='1\" QTY='7' SOLD='2004-03-01 00:00'/>"
                           "<row REGION='North' QTY='3' SOLD='2004-01-31 23:59'/></Data></d>");

    // A period condition of a master value (a half-open month) after a
    // parameter condition: the values travel typed, never through the text.
    const FilterCondition condition{"QTY >= :min AND (SOLD >= :from AND SOLD < :to)",
                                    {{":min", vcl::Variant(int32_t(5))},
                                     {":from", vcl::Variant::FromDate(vcl::EncodeDate(2004, 2, 1))},
                                     {":to", vcl::Variant::FromDate(vcl::EncodeDate(2004, 3, 1))}}};
    TParamParser parser;
    vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    ds->set_file_name(dir.file("*.xml"));
    ds->SetOnFilterRecord([&](vcl::TDataSet* d, bool& accept) { accept = parser.Accept(condition, d); });
    ds->SetFiltered(true);
    ds->AfterClose = [&](vcl::TDataSet*) { parser.Reset(); };
    ds->Open();
    std::vector<std::string> regions;
    for (; !ds->Eof(); ds->Next()) regions.push_back(ds->FieldByName("REGION")->AsString());
    std::sort(regions.begin(), regions.end());
    EXPECT_EQ(regions, (std::vector<std::string>{"North", "South"}));
    ds->Close();
}

} // namespace
