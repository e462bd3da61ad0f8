/*
 * Rebuilds both kinds of parameter list from SQL text and checks which entries survive. Values are
 * set first, because ParseSQL carries them over by name and drops the names that have no marker.
 */
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include "platform/sysutils/datetime.h"

using namespace vcl;

TEST(ParamsTest, RebuildingFromTheSqlKeepsTheValuesOfTheSameNames) {
    TOwned<TParams> params(Create<TParams>(nullptr));
    params->CreateParam(ftDateTime, "p1", ptInput)->SetAsDateTime(EncodeDate(2024, 1, 1));
    params->CreateParam(ftString, "old", ptInput)->SetAsString("x");
    // The markers :P1 and :p1 differ only in case and so make one parameter, which leaves two with
    // :other. The date set under "p1" must survive, while "old" goes because no marker names it.
    params->ParseSQL("select * from t where d >= :P1 and e = :other and f = :p1", true);
    ASSERT_EQ(params->Count(), 2);
    EXPECT_EQ(params->Items(0)->DataType(), ftDateTime);
    EXPECT_DOUBLE_EQ(params->ParamByName("p1")->AsDateTime(), EncodeDate(2024, 1, 1));
    EXPECT_TRUE(params->ParamByName("OTHER")->Value().IsEmpty());
    EXPECT_EQ(params->FindParam("old"), nullptr);
    EXPECT_THROW(params->ParamByName("old"), EDatabaseError);

    TOwned<TParameters> ado(Create<TParameters>(nullptr));
    TParameter* p = ado->AddParameter();
    p->SetName("Region");
    p->SetValue(Variant("North"));
    EXPECT_EQ(p->DataType(), ftString) << "an unknown type follows the value";
    EXPECT_EQ(ado->FindParam(u"REGION"), p);
    ado->ParseSQL("select * from t where r = :region and s = :s", true);
    ASSERT_EQ(ado->Count(), 2);
    EXPECT_EQ(ado->ParamByName("region")->Value().AsString(), "North");
    EXPECT_EQ(ado->Items(1)->Direction(), pdInput);
}
