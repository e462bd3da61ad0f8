/*
 * Exercises cell styles against the registry of built-in styles: what enables a property, which
 * names are refused, how a style with a built-in name shows and changes the built-in values, and
 * what a round trip through a stream keeps. Values are set through the property objects, then the
 * enabled set and the notices counted on a style's chain are compared. The registry is shared by
 * the tests, so one that changes a built-in style has to put the value back.
 */
#include "components/views/quorvel_style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/views/quorvel_builtin_styles.h"
#include "components/views/views_test_util.h"
#include "platform/textform/textform.h"

namespace Quorvelcube {
namespace {

using testing::raised;
using testing::Raised;

// Counts the notices of a style's chain.
struct StyleLog {
    explicit StyleLog(TQuorvelStyle* style) : listener([this](vcl::TObject*, uint32_t f) { flags.push_back(f); }) {
        style->chain().add(&listener);
    }
    // Clears what it counted, so an expectation sees the notices since the previous take, not
    // those of the whole test.
    size_t take() {
        const size_t n = flags.size();
        flags.clear();
        return n;
    }
    std::vector<uint32_t> flags;
    notify_listener_t listener;
};

TEST(Style, NewStylesAndWhatEnablesAProperty) {
    vcl::TOwned<TQuorvelStyle> style(vcl::Create<TQuorvelStyle>(nullptr));
    EXPECT_TRUE(style->get_enabled_properties().Empty());
    EXPECT_EQ(style->get_alignment()->get_value(), vcl::taRightJustify);
    EXPECT_EQ(style->get_bkcolor()->get_value(), vcl::clWindow);
    EXPECT_EQ(style->get_format()->get_value(), "");
    EXPECT_TRUE(style->is_dirty());
    StyleLog log(style.get());

    // A format, colour or alignment value enables its property even when
    // it does not change; once enabled, the same value does nothing.
    style->get_bkcolor()->set_value(vcl::clWindow);
    EXPECT_EQ(style->get_enabled_properties(), TStyledProperties{spropBkColor});
    // The one notice comes from enabling; the stored value was clWindow already and adds none.
    EXPECT_EQ(log.take(), 1u);
    style->get_bkcolor()->set_value(vcl::clWindow);
    EXPECT_EQ(log.take(), 0u);
    style->get_bkcolor()->set_value(vcl::clRed);
    // The property is enabled by now, so the single notice comes from storing the new value.
    EXPECT_EQ(log.take(), 1u);

    // A font value enables its property only when it changes.
    TQuorvelFontStyle* font = style->get_font();
    font->set_color(font->Color());
    EXPECT_FALSE(style->get_enabled_properties().Contains(spropFontColor));
    EXPECT_EQ(log.take(), 0u);
    font->set_color(vcl::clRed);
    EXPECT_TRUE(style->get_enabled_properties().Contains(spropFontColor));
    // PropertyChanged enables the colour and notifies; the PropertyAttempted that follows finds it
    // enabled and adds no second notice.
    EXPECT_EQ(log.take(), 1u);
    font->set_size(12);
    EXPECT_EQ(font->get_enabled_props(), (TStyledFontProperties{spropFColor, spropFSize}));

    // A differing plain font enables all six; another style's font brings
    // its own font part of the enabled set.
    vcl::TFont plain;
    plain.SetName("Courier");
    // A whole-font assignment reaches PropertyChanged with -1, which stands for all six font
    // properties, though just the name was set on the plain font.
    font->Assign(&plain);
    EXPECT_EQ(font->get_enabled_props(), AllStyledFontProperties);
    vcl::TOwned<TQuorvelStyle> other(vcl::Create<TQuorvelStyle>(nullptr));
    other->get_font()->set_name("Arial");
    // The font is copied first and its enabled set second, so the six font properties shrink to
    // the family alone. The background colour lies outside the font bits and stays enabled.
    font->Assign(other->get_font());
    EXPECT_EQ(font->Name(), "Arial");
    EXPECT_EQ(font->get_enabled_props(), TStyledFontProperties{spropFFamily});
    EXPECT_TRUE(style->get_enabled_properties().Contains(spropBkColor));

    // Disabling and assigning whole styles.
    style->get_bkcolor()->set_enabled(false);
    EXPECT_FALSE(style->get_bkcolor()->get_enabled());
    other->Assign(style.get());
    EXPECT_EQ(other->get_enabled_properties(), style->get_enabled_properties());
    // The value is copied although the property is disabled in the source, where disabling left
    // the red in place.
    EXPECT_EQ(other->get_bkcolor()->get_value(), vcl::clRed);
    EXPECT_EQ(raised([&] { style->get_format()->Assign(font); }).cls, "EConvertError");
}

TEST(Style, NamesAndBuiltinStyles) {
    vcl::TOwned<TQuorvelStyleHolder> holder(vcl::Create<TQuorvelStyleHolder>(nullptr));
    TQuorvelStyle* style = holder->get_styles()->Add("Plain");
    EXPECT_EQ(raised([&] { style->set_title("a.b"); }),
              (Raised{"EOLAPFieldError", ERR_STYLE_BAD_TITLE, "Bad style title 'a.b': dots ('.') are not allowed."}));
    EXPECT_EQ(style->get_title(), "Plain");
    EXPECT_EQ(raised([&] { style->set_title(" "); }).code, ERR_FLD_EMPTYNAME);

    TQuorvelBuiltinStyles& registry = TQuorvelBuiltinStyles::Self();
    std::vector<std::string> names;
    for (int32_t i = 0; i < registry.count(); ++i) names.push_back(registry[i]->FieldName());
    // The registry order is not alphabetical, and the lookup by index below depends on it:
    // GlobalRank is the fifth name, so index 4.
    EXPECT_EQ(names, (std::vector<std::string>{"GlobalDefault", "GlobalGrandtotal", "GlobalTotal", "GlobalSubtotal",
                                               "GlobalRank", "{StyleError}"}));
    EXPECT_EQ(registry["GlobalRank"], registry[4]);
    EXPECT_EQ(raised([&] { registry["globalrank"]; }),
              (Raised{"EOLAPFieldError", ERR_STYLE_NOT_FOUND, "Style 'globalrank' not found."}));
    TQuorvelBuiltinStyle* base = registry["GlobalDefault"];
    EXPECT_EQ(base->get_enabled_properties(), AllStyledProperties);
    EXPECT_EQ(base->get_font()->Name(), "MS Sans Serif");
    EXPECT_EQ(base->get_font()->Size(), 8);
    EXPECT_EQ(base->get_format()->get_value(), "###,###,###,##0.00");
    // GlobalTotal and GlobalRank enable one property each, so a cell they apply to takes the other
    // eight from other rules, in the end from GlobalDefault with all nine.
    EXPECT_EQ(registry["GlobalTotal"]->get_enabled_properties(), TStyledProperties{spropBkColor});
    EXPECT_EQ(registry["GlobalRank"]->get_enabled_properties(), TStyledProperties{spropFormat});
    TQuorvelBuiltinStyle* error = registry["{StyleError}"];
    EXPECT_TRUE(error->get_font()->Style().Contains(vcl::fsBold));
    EXPECT_EQ(error->get_font()->Color(), vcl::clYellow);
    // Built-in styles keep their names and fixed properties.
    EXPECT_EQ(raised([&] { registry["GlobalTotal"]->set_title("Total"); }),
              (Raised{"EOLAPStateError", ERR_C_BUILTIN_OBJECT,
                      "The operation is not allowed for the builtin object 'TQuorvelBuiltinStyle'."}));
    EXPECT_EQ(raised([&] { base->get_format()->set_enabled(false); }).code, ERR_C_BUILTIN_OBJECT);
    EXPECT_EQ(raised([] { vcl::Create<TQuorvelBaseStyle>(); }).message,
              "Attempt to create the second instance of TQuorvelBaseStyle");
}

// A style named like a built-in style shows and changes the built-in
// values, shared by every holder; renamed away it keeps what it showed.
TEST(Style, Replicas) {
    vcl::TOwned<TQuorvelStyleHolder> a(vcl::Create<TQuorvelStyleHolder>(nullptr));
    vcl::TOwned<TQuorvelStyleHolder> b(vcl::Create<TQuorvelStyleHolder>(nullptr));
    TQuorvelBuiltinStyle* total = TQuorvelBuiltinStyles::Self()["GlobalTotal"];
    // Built-in values outlive the test, so the colour is kept here and written back through a
    // replica in the last line.
    const vcl::TColor saved = total->get_bkcolor()->get_value();

    TQuorvelStyle* mine = a->get_styles()->Add("Mine");
    mine->get_bkcolor()->set_value(vcl::clRed);
    // The style is still pure, so attaching gives up its own red and shows the built-in colour;
    // the non-pure case below does the opposite.
    mine->set_title("GlobalTotal");
    EXPECT_EQ(mine->replica(), total);
    EXPECT_TRUE(mine->IsBuiltin());
    EXPECT_FALSE(mine->is_dirty());
    EXPECT_EQ(mine->get_bkcolor()->get_value(), saved);
    TQuorvelStyle* theirs = b->get_styles()->Add("GlobalTotal");
    StyleLog log(theirs);
    mine->get_bkcolor()->set_value(vcl::clLime);
    EXPECT_EQ(total->get_bkcolor()->get_value(), vcl::clLime);
    EXPECT_EQ(theirs->get_bkcolor()->get_value(), vcl::clLime);
    // The change was made through mine, yet theirs announces it once: a replica passes on the
    // changes of the built-in style it shows.
    EXPECT_EQ(log.take(), 1u);

    // Leaving the built-in name copies the shown values into the style itself, so the blue set
    // below stays private to it.
    mine->set_title("Mine again");
    EXPECT_EQ(mine->replica(), mine);
    EXPECT_EQ(mine->get_bkcolor()->get_value(), vcl::clLime);
    mine->get_bkcolor()->set_value(vcl::clBlue);
    EXPECT_EQ(total->get_bkcolor()->get_value(), vcl::clLime);

    // A style that is not pure imposes its values when it attaches.
    mine->set_pure(false);
    mine->set_title("GlobalTotal");
    EXPECT_EQ(total->get_bkcolor()->get_value(), vcl::clBlue);
    EXPECT_TRUE(mine->is_dirty());
    theirs->get_bkcolor()->set_value(saved);
}

TEST(Style, StoredFormAndStandardStyles) {
    vcl::TOwned<testing::TTreeHolder> tree(vcl::Create<testing::TTreeHolder>());
    auto* holder = vcl::Create<TQuorvelStyleHolder>(tree.get());
    holder->SetName("Styles1");
    holder->get_styles()->Add("GlobalGrandtotal");
    holder->get_styles()->Add("Own")->get_format()->set_value("0.0");
    holder->PopulateWithStandardStyles(false);
    holder->get_styles()->Find("Total")->get_bkcolor()->set_value(vcl::clRed);
    holder->PopulateWithStandardStyles(false);
    EXPECT_EQ(holder->get_styles()->Find("Total")->get_bkcolor()->get_value(), vcl::clRed);
    std::vector<std::string> names;
    for (int i = 0; i < holder->get_styles()->Count(); ++i) names.push_back(holder->get_styles()->Items(i)->get_title());
    // Sorted by name: the two styles added by hand plus five copies; {StyleError} gets no copy.
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "GlobalGrandtotal", "Grandtotal", "Own", "Rank", "Subtotal",
                                               "Total"}));
    EXPECT_FALSE(holder->get_styles()->Find("Total")->IsBuiltin());
    holder->PopulateWithStandardStyles(true);
    // The overwritten copy takes the current value of GlobalTotal, so this also depends on the
    // Replicas test having restored it.
    EXPECT_EQ(holder->get_styles()->Find("Total")->get_bkcolor()->get_value(), 0x00C0DCC0);

    vcl::RegisterClasses({testing::TTreeHolder::StaticClass(), TQuorvelStyleHolder::StaticClass()});
    vcl::TMemoryStream stream;
    stream.WriteComponent(tree.get());
    // A pure replica stores its title alone.
    stream.SetPosition(0);
    vcl::TMemoryStream text;
    vcl::ObjectBinaryToText(&stream, &text);
    const std::string form(static_cast<const char*>(text.Memory()), size_t(text.Size()));
    // The title is directly followed by end, so no value and no enabled set was written for the
    // replica. The text form ends its lines with CR LF.
    EXPECT_NE(form.find("Title = 'GlobalGrandtotal'\r\n      end"), std::string::npos) << form;
    stream.SetPosition(0);
    vcl::TOwned<testing::TTreeHolder> copy(vcl::Create<testing::TTreeHolder>());
    stream.ReadComponent(copy.get());
    auto* read = static_cast<TQuorvelStyleHolder*>(copy->FindComponent("Styles1"));
    ASSERT_EQ(read->get_styles()->Count(), 7);
    EXPECT_EQ(read->get_styles()->Find("GlobalGrandtotal")->replica(),
              TQuorvelBuiltinStyles::Self()["GlobalGrandtotal"]);
    EXPECT_EQ(read->get_styles()->Find("Own")->get_format()->get_value(), "0.0");
    // Reading a value does not enable its property; the enabled set comes from the stored set
    // itself, here the format alone.
    EXPECT_EQ(read->get_styles()->Find("Own")->get_enabled_properties(), TStyledProperties{spropFormat});
}

} // namespace
} // namespace Quorvelcube
