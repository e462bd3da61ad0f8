/*
 * Checks the run-time type information behind the library's enumerations and the helpers that rest
 * on it. Names are converted to ordinals and back, and a small component with enum and set
 * properties goes from object to binary to text and back into a second object. The remaining tests
 * cover number parsing under the process decimal separator, creation of objects from a class
 * reference, and a published font property that must reach an overridden setter. TAxisHolder
 * serves the streaming test and is the base of TMostDerived, so its field defaults matter to both.
 */
#include "components/foundation/quorvel_enums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_font.h"
#include "platform/classes/component.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/textform/textform.h"

namespace Quorvelenums {
namespace {

// The spellings are the identifiers stored in cube files and forms.
TEST(QuorvelEnums, NamesAndValuesRoundTrip) {
    const struct {
        const vcl::TTypeInfo* type;
        // The position in the list is the expected ordinal, so reordering names here claims a
        // different stored value. In TDimAxis, da_outside stands third and must therefore be 2.
        std::vector<std::string> names;
    } enums[] = {
        {vcl::enum_info<TOLAPFieldType>(),
         {"oft_None", "oft_String", "oft_Boolean", "oft_Word", "oft_Smallint", "oft_Integer", "oft_Float",
          "oft_Currency", "oft_DateTime", "oft_Date", "oft_Time"}},
        {vcl::enum_info<TDimModifier>(),
         {"mt_none", "mt_y_split", "mt_q_split", "mt_m_split", "mt_t_split", "mt_w_split", "mt_dw_split",
          "mt_d_split", "mt_date_split", "mt_hour_split", "mt_min_split", "mt_sec_split", "mt_time_split"}},
        {vcl::enum_info<TDimValMapType>(),
         {"dmt_none", "dmt_standard", "dmt_user", "dmt_month_short", "dmt_month_long", "dmt_dw_long",
          "dmt_dw_short"}},
        {vcl::enum_info<TDimAxis>(), {"da_vertical", "da_horizontal", "da_outside", "da_invisible"}},
        {vcl::enum_info<TDimOption>(),
         {"do_ban_vertical_pos", "do_ban_horizontal_pos", "do_ban_outside_pos"}},
        {vcl::enum_info<TDatapointCategory>(), {"dpcLeaf", "dpcNode", "dpcTop", "dpcRoot"}},
        {vcl::enum_info<TDatasetAggrID>(), {"dsa_SUM", "dsa_MIN", "dsa_MAX", "dsa_COUNT"}},
        {vcl::enum_info<TFactAggrID>(), {"fa_NONE", "fa_SUM", "fa_MIN", "fa_MAX", "fa_LAST"}},
        {vcl::enum_info<TFactAggrModifier>(),
         {"fam_NONE", "fam_COUNT", "fam_SUM", "fam_MIN", "fam_MAX", "fam_AVG", "fam_AVEDEV", "fam_VAR",
          "fam_STDDEV", "fam_VARP", "fam_STDDEVP", "fam_RMS", "fam_RANKUP", "fam_RANKDOWN"}},
        {vcl::enum_info<TFactCountLevel>(),
         {"fcnt_CHILDCOUNT", "fcnt_LEAFCOUNT", "fcnt_CUBECOUNT", "fcnt_RECCOUNT"}},
        {vcl::enum_info<TQCubeDSType>(),
         {"cdt_ADO", "cdt_BDE", "cdt_MicroCube", "cdt_Recordset", "cdt_vcl_datasource"}},
        {vcl::enum_info<TCBorderStyle>(), {"cbsNone", "cbsSingle"}},
        {vcl::enum_info<TChartAxisSource>(), {"ca_none", "ca_vertical", "ca_horizontal", "ca_fact"}},
        {vcl::enum_info<TFilterState>(), {"fs_Visible", "fs_FilteredOut", "fs_Hidden"}},
        {vcl::enum_info<TComparisonOperator>(), {"co_LT", "co_LE", "co_GT", "co_GE", "co_EQ", "co_NE"}},
        {vcl::enum_info<TValueBound>(), {"vb_Lower", "vb_Upper"}},
    };
    for (const auto& e : enums) {
        SCOPED_TRACE(e.type->Name);
        // Catches an enumerator added or dropped at the end, which the loop below would not see as
        // it walks only the listed names. Four names for TDimAxis require a MaxValue of 3.
        EXPECT_EQ(e.type->MaxValue, static_cast<int64_t>(e.names.size()) - 1);
        for (size_t v = 0; v < e.names.size(); ++v) {
            EXPECT_EQ(vcl::GetEnumName(e.type, static_cast<int64_t>(v)), e.names[v]);
            EXPECT_EQ(vcl::GetEnumValue(e.type, e.names[v]), static_cast<int64_t>(v));
        }
    }
    EXPECT_EQ(sizeof(TFactAggrModifier), 1u);
    // A set keeps one bit per ordinal: vb_Upper is 1, so the set holding it alone is 1 << 1 = 2.
    EXPECT_EQ(TValueBounds{vb_Upper}.Bits(), 2u);
}

class TAxisHolder : public vcl::TComponent {
    VCL_CLASS(TAxisHolder, vcl::TComponent)
public:
    using TComponent::TComponent;
    TDimAxis FRootAxis = da_horizontal;
    TDimOptions FOptions;
    // Starts with both bounds, the same value that DeclareProperties gives as the default. The two
    // must agree, because a property equal to its default is left out of the stream and a reader
    // then keeps what the constructor set.
    TValueBounds FBounds{vb_Lower, vb_Upper};

    static void DeclareProperties(vcl::TPropertyBuilder<TAxisHolder>& b) {
        b.property("RootAxis", &TAxisHolder::FRootAxis, &TAxisHolder::FRootAxis).defaults(da_horizontal);
        b.property("Options", &TAxisHolder::FOptions, &TAxisHolder::FOptions).defaults(0);
        // Set defaults are given as bits: vb_Lower (1) and vb_Upper (2) make 3.
        b.property("Bounds", &TAxisHolder::FBounds, &TAxisHolder::FBounds).defaults(3);
    }
};

TEST(QuorvelEnums, PropertiesAreStreamedByValueName) {
    vcl::TOwned<TAxisHolder> out(vcl::Create<TAxisHolder>(nullptr));
    out->SetName("Holder");
    // All three properties get values that differ from their defaults, otherwise the writer would
    // omit them and the expected text would lack their lines.
    out->FRootAxis = da_outside;
    out->FOptions = TDimOptions{do_ban_vertical_pos, do_ban_outside_pos};
    out->FBounds = TValueBounds{vb_Upper};
    vcl::TMemoryStream binary;
    binary.WriteComponent(out.get());
    // Writing leaves the position at the end, so each stream is rewound before the next step reads
    // it.
    binary.SetPosition(0);
    vcl::TMemoryStream text;
    vcl::ObjectBinaryToText(&binary, &text);
    const std::string form(static_cast<const char*>(text.Memory()), static_cast<size_t>(text.Size()));
    EXPECT_EQ(form, "object Holder: TAxisHolder\r\n"
                    "  RootAxis = da_outside\r\n"
                    "  Options = [do_ban_vertical_pos, do_ban_outside_pos]\r\n"
                    "  Bounds = [vb_Upper]\r\n"
                    "end\r\n");

    // The text just checked is the input of the way back, so the second half proves that the
    // readable form alone carries the values.
    text.SetPosition(0);
    vcl::TMemoryStream again;
    vcl::ObjectTextToBinary(&text, &again);
    again.SetPosition(0);
    // A fresh holder starts with da_horizontal, no options and both bounds, so the values checked
    // below can only have come from the stream.
    vcl::TOwned<TAxisHolder> in(vcl::Create<TAxisHolder>(nullptr));
    again.ReadComponent(in.get());
    EXPECT_EQ(in->FRootAxis, 2);
    // do_ban_vertical_pos is ordinal 0 and do_ban_outside_pos is ordinal 2, giving 1 + 4 = 5.
    EXPECT_EQ(in->FOptions.Bits(), 5u);
    EXPECT_EQ(in->FBounds.Bits(), 2u);
}

TEST(CStringToDouble, UsesTheProcessDecimalSeparator) {
    // The separator is a setting of the whole process and the next test expects a point, so the
    // comma must not outlast this test.
    vcl::TFormatSettingsGuard guard;
    vcl::FormatSettings().DecimalSeparator = ',';
    double v = -1;
    EXPECT_TRUE(CStringToDouble("1,5", &v));
    EXPECT_EQ(v, 1.5);
    // The marker value -1 shows that a failed conversion leaves the output alone; the check after
    // the two failing calls covers both.
    v = -1;
    EXPECT_FALSE(CStringToDouble("1.5", &v));
    EXPECT_FALSE(CStringToDouble("", &v));
    EXPECT_EQ(v, -1);
    // A number followed by other characters is refused as a whole instead of yielding 12, so the
    // default comes back.
    EXPECT_EQ(CStringToDoubleDef("12a", 7.5), 7.5);
    // Surrounding blanks, a sign and an exponent are accepted together: -2.25 times 100 is -225.
    EXPECT_EQ(CStringToDoubleDef(" -2,25E2 ", 7.5), -225);
}

TEST(CStringToDouble, DefaultsToAPointWhateverTheHostLocale) {
    double v = 0;
    EXPECT_TRUE(CStringToDouble("0.125", &v));
    EXPECT_EQ(v, 0.125);
    EXPECT_FALSE(CStringToDouble("0,125", &v));
}

class TMostDerived : public TAxisHolder {
    VCL_CLASS(TMostDerived, TAxisHolder)
public:
    // Replaces the inherited da_horizontal, so the field's value tells whether this constructor
    // ran when the object was made through a class reference.
    explicit TMostDerived(vcl::TComponent* owner) : TAxisHolder(owner) { FRootAxis = da_invisible; }
};

TEST(CreationHelpers, BuildObjectsOfAClassKnownAtRunTime) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    // The new component belongs to owner, which frees it; holding it in a TOwned as well would
    // free it twice.
    vcl::TComponent* c = CCreateComponent(TMostDerived::StaticClass(), owner.get());
    ASSERT_TRUE(c->Is<TMostDerived>());
    EXPECT_EQ(static_cast<TMostDerived*>(c)->FRootAxis, da_invisible);
    EXPECT_EQ(c->Owner(), owner.get());

    // An object made this way has no owner, so the test holds it itself. The checks below expect
    // an empty message and formula and a zero code from creation without arguments.
    vcl::TOwned<vcl::TObject> e(CCreateObject(Quorvelcube::EOLAPFormulaError::StaticClass()));
    ASSERT_TRUE(e->Is<Quorvelcube::EOLAPFormulaError>());
    auto* formula_error = static_cast<Quorvelcube::EOLAPFormulaError*>(e.get());
    EXPECT_EQ(formula_error->Message(), "");
    EXPECT_EQ(formula_error->Code(), 0);
    EXPECT_EQ(formula_error->Formula(), "");
}

TEST(QuorvelCustomFont, ThePublishedCharsetGoesThroughTheVirtualSetter) {
    // Records each character set before passing it on, so the test can tell a call through the
    // virtual setter from a direct write to the base font.
    class TWatchingFont : public TQuorvelCustomFont {
    public:
        void SetCharset(vcl::TFontCharset charset) override {
            seen.push_back(charset);
            TQuorvelCustomFont::SetCharset(charset);
        }
        std::vector<int> seen;
    };
    vcl::TOwned<TWatchingFont> font(vcl::Create<TWatchingFont>());
    vcl::PPropInfo charset = vcl::GetPropInfo(TQuorvelCustomFont::StaticClass(), "Charset");
    ASSERT_NE(charset, nullptr);
    // Without a default value no character set can be skipped as equal to it, which is what keeps
    // the property in every stream.
    EXPECT_EQ(charset->DefaultValue(), vcl::NoDefault);
    EXPECT_TRUE(vcl::IsStoredProp(font.get(), charset));
    // Re-published in its ancestor's place.
    EXPECT_EQ(vcl::GetPropList(TQuorvelCustomFont::StaticClass()).front()->Name, "Charset");
    vcl::SetOrdProp(font.get(), charset, vcl::RUSSIAN_CHARSET);
    // Exactly one entry means that the property write reached the override once and that creating
    // the font did not pass through it.
    EXPECT_EQ(font->seen, std::vector<int>{vcl::RUSSIAN_CHARSET});
    EXPECT_EQ(font->Charset(), vcl::RUSSIAN_CHARSET);
}

} // namespace
} // namespace Quorvelenums
