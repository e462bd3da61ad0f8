/*
 * Tests how stylesheets compose cell styles, pass changes on, keep their base tree free of cycles
 * and survive streaming, along with qualified style names and status texts. Most tests run on a
 * small cube view with two styles and a rule-less stylesheet; a fill walks that sheet's rules,
 * then those of its bases, and the tests read single properties of the result. The status text
 * test builds its own two stylesheets instead. The built-in stylesheet is shared by all tests, so
 * a test that damages it has to leave it whole again.
 */
#include "components/views/quorvel_stylesheet.h"

#include <gtest/gtest.h>

#include <string>

#include "components/views/quorvel_builtin_styles.h"
#include "components/views/view_cell.h"
#include "components/views/views_test_util.h"
#include "platform/classes/class_registry.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// The cube, view, fact and owning component come from TwoByTwo. GoogleTest builds a new fixture
// for each test, so a test may free styles or re-base stylesheets without affecting the next one.
class StylesheetTest : public ::testing::Test, public testing::TwoByTwo {
protected:
    StylesheetTest() {
        styles = vcl::Create<TQuorvelStyleHolder>(holder.get());
        styles->SetName("Styles1");
        // Red sets only a background while Big sets a background and a format. The overlap shows
        // which rule wins, and the format shows what a losing or silent rule leaves open.
        red = styles->get_styles()->Add("Red");
        red->get_bkcolor()->set_value(vcl::clRed);
        big = styles->get_styles()->Add("Big");
        big->get_format()->set_value("0");
        big->get_bkcolor()->set_value(vcl::clBlue);
        sheet = vcl::Create<TQuorvelStylesheet>(holder.get());
        // The names matter: qualified style names are built from them, and the stream test finds
        // the copies by them.
        sheet->SetName("Sheet1");
    }
    // Column first, then row. Index 2 is the total in either direction, so (2,2) is the grand
    // total and (0,2) a total over the rows of column 0.
    TQuorvelDatapoint point(int32_t col, int32_t row) { return TViewCell(view, col, row).get_datapoint(); }
    // A style filled by sheet for (col, row).
    vcl::TOwned<TQuorvelStyle> fill(int32_t col, int32_t row, TStyledProperties wanted = AllStyledProperties) {
        // Created without an owner, so the TOwned handle is what frees it.
        vcl::TOwned<TQuorvelStyle> target(vcl::Create<TQuorvelStyle>(nullptr));
        sheet->Fill(target.get(), point(col, row), sales, wanted);
        return target;
    }

    // Plain pointers to objects that belong to the component tree. Once a test frees one of them,
    // the pointer here dangles and must not be used again.
    TQuorvelStyleHolder* styles = nullptr;
    TQuorvelStyle* red = nullptr;
    TQuorvelStyle* big = nullptr;
    TQuorvelStylesheet* sheet = nullptr;
};

// Rules with higher indexes win; each gives only what no rule before it
// gave; the built-in sheet completes the rest.
TEST_F(StylesheetTest, FillComposesByPriority) {
    // No rules: the built-in sheet alone.
    EXPECT_EQ(fill(2, 2)->get_bkcolor()->get_value(), vcl::clInfoBk);
    EXPECT_EQ(fill(2, 2)->get_font()->Name(), "MS Sans Serif");

    // Red gets index 0 and Big index 1, so Big is consulted first. At (0,0) it gives the blue
    // background and "0", and Red, though its condition holds, finds its background already given.
    // At (0,2) the cell is no leaf, so Red gives the background and the format comes from the
    // built-in sheet.
    sheet->Rules()->Add(red, vcl::Create<TComparatorCondition>(100.0, co_GT));
    sheet->Rules()->Add(big, vcl::Create<TCellTypeCondition>(int(dpcLeaf)));
    struct Case {
        int32_t col, row;
        vcl::TColor background;
        const char* format;
    };
    const Case cases[] = {
        {0, 0, vcl::clBlue, "0"},                          // both hold: Big wins its properties
        {1, 0, vcl::clBlue, "0"},                          // 10: only Big
        {0, 2, vcl::clRed, "###,###,###,##0.00"},          // a total above 100: Red, then the default
        {1, 1, vcl::clBlue, "0"},                          // no records: the comparison is not asked
        {2, 2, vcl::clRed, "###,###,###,##0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
        vcl::TOwned<TQuorvelStyle> style = fill(c.col, c.row);
        EXPECT_EQ(style->get_bkcolor()->get_value(), c.background);
        EXPECT_EQ(style->get_format()->get_value(), c.format);
        EXPECT_EQ(style->get_enabled_properties(), AllStyledProperties);
    }
    // Only the wanted properties change.
    vcl::TOwned<TQuorvelStyle> target(vcl::Create<TQuorvelStyle>(nullptr));
    target->get_format()->set_value("keep");
    // Big would also give the format "0" here, but the format is not among the wanted properties,
    // so the target's own value has to stay.
    sheet->Fill(target.get(), point(0, 0), sales, TStyledProperties{spropBkColor});
    EXPECT_EQ(target->get_bkcolor()->get_value(), vcl::clBlue);
    EXPECT_EQ(target->get_format()->get_value(), "keep");
    EXPECT_EQ(raised([&] { sheet->Fill(nullptr, point(0, 0), sales, AllStyledProperties); }).code, ERR_ARG_NULL);

    // A sheet based on this one consults its own rules first.
    auto* derived = vcl::Create<TQuorvelStylesheet>(holder.get());
    // A new stylesheet starts on the built-in one, so it must be re-based before it can see the
    // rules of sheet.
    derived->set_base_stylesheet(sheet);
    TQuorvelStyle* green = styles->get_styles()->Add("Green");
    green->get_bkcolor()->set_value(vcl::clGreen);
    derived->Rules()->Add(green, vcl::Create<TTrueCondition>());
    vcl::TOwned<TQuorvelStyle> style(vcl::Create<TQuorvelStyle>(nullptr));
    derived->Fill(style.get(), point(0, 0), sales, AllStyledProperties);
    EXPECT_EQ(style->get_bkcolor()->get_value(), vcl::clGreen);
    // Green sets no format, so the search goes on into the base, where Big gives "0".
    EXPECT_EQ(style->get_format()->get_value(), "0");
    EXPECT_EQ(derived->Rules()->get_item(0)->DisplayName(), "Green: True");
}

// The fact's stylesheet governs its cells, and its changes reach the view.
TEST_F(StylesheetTest, ChangesReachTheFactsStyles) {
    view->set_stylesheet(sheet);
    // The same point is asked again after every change below, so a style kept from before the
    // change would fail the test.
    const TQuorvelDatapoint p = point(0, 0);
    EXPECT_EQ(sales->get_style(p)->get_bkcolor()->get_value(), vcl::clWindow);
    // Attached after the stylesheet is set, so that the notice of that assignment cannot stand in
    // for the one the new rule has to cause.
    testing::NoticeLog log(view);
    TStyleRule* rule = sheet->Rules()->Add(red, vcl::Create<TTrueCondition>());
    EXPECT_FALSE(log.take().empty());
    EXPECT_EQ(sales->get_style(p)->get_bkcolor()->get_value(), vcl::clRed);
    // No rule is touched here: the change starts in the style, and the rule listening to it passes
    // it on through its collection and stylesheet to the view.
    red->get_bkcolor()->set_value(vcl::clGreen);
    EXPECT_EQ(sales->get_style(p)->get_bkcolor()->get_value(), vcl::clGreen);
    // A rule's condition made at run time is false; a destroyed style
    // leaves its rule without one.
    rule->set_condition(nullptr);
    // get_condition makes a missing condition, whereas condition only returns the field. Being
    // false, the new one switches the rule off, and the cell falls back to the built-in
    // background.
    EXPECT_EQ(rule->get_condition()->ClassName(), "TFalseCondition");
    EXPECT_EQ(sales->get_style(p)->get_bkcolor()->get_value(), vcl::clWindow);
    rule->set_condition(vcl::Create<TTrueCondition>());
    // The rule holds its style by weak reference, so it outlives the style and keeps its
    // condition.
    red->Free();
    EXPECT_EQ(rule->get_style(), nullptr);
    EXPECT_EQ(rule->DisplayName(), "<NULL>: True");
    // A condition freed by its owner leaves the rule without it.
    rule->condition()->Free();
    // Must ask condition here, since get_condition would make a new one and hide that the field
    // was cleared.
    EXPECT_EQ(rule->condition(), nullptr);
}

TEST_F(StylesheetTest, BaseChainRefusesCycles) {
    auto* a = vcl::Create<TQuorvelStylesheet>(holder.get());
    auto* b = vcl::Create<TQuorvelStylesheet>(holder.get());
    auto* c = vcl::Create<TQuorvelStylesheet>(holder.get());
    b->set_base_stylesheet(a);
    c->set_base_stylesheet(a);
    // b is already based on a, so this would close the loop a, b, a, and a fill walking the bases
    // would find no root.
    EXPECT_EQ(raised([&] { a->set_base_stylesheet(b); }),
              (Raised{"EOLAPValueError", ERR_STYLE_RULES_CYCLIC, "Attempt to create cyclic dependency in style rules."}));
    EXPECT_EQ(raised([&] { a->set_base_stylesheet(a); }).code, ERR_STYLE_RULES_CYCLIC);
    // Both refused calls must leave the old base in place. Being the built-in stylesheet, it is
    // also not stored.
    EXPECT_EQ(a->get_base_stylesheet(), TQuorvelBuiltinStyles::Self().stylesheet());
    EXPECT_FALSE(a->store_base_stylesheet());
    // Freeing a base re-bases its dependents on its own base.
    testing::NoticeLog log_b(b);
    // Two dependents hang on a, so re-basing just one of them would fail the test.
    a->Free();
    EXPECT_EQ(b->get_base_stylesheet(), TQuorvelBuiltinStyles::Self().stylesheet());
    EXPECT_EQ(c->get_base_stylesheet(), TQuorvelBuiltinStyles::Self().stylesheet());
    EXPECT_EQ(raised([&] { b->set_microcube_persistable(false); }).code, ERR_METADATA_PERSISTABLE);
}

TEST_F(StylesheetTest, StandardRulesStandBeforeTheOwnOnes) {
    // A rule may be added without a condition; only a null style is refused. The order of the
    // rules is all that counts here.
    sheet->Rules()->Add(red, nullptr);
    sheet->Rules()->Add(big, nullptr);
    sheet->PopulateWithStandardRules(styles);
    std::vector<std::string> names;
    for (int i = 0; i < sheet->Rules()->Count(); ++i)
        names.push_back(sheet->Rules()->get_item(i)->get_style()->FieldName());
    // Five standard rules come first and the two own rules keep their order behind them. As higher
    // indexes win, the own rules still override the standard ones.
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Grandtotal", "Total", "Subtotal", "Rank", "Red", "Big"}));
    EXPECT_EQ(sheet->Rules()->get_item(1)->condition()->get_display_text(), "Cell is Root");
    EXPECT_EQ(raised([&] { sheet->PopulateWithStandardRules(nullptr); }).code, ERR_ARG_NULL);
}

// The built-in sheet repairs a lost base rule on the first fill that needs it.
TEST_F(StylesheetTest, BuiltinBaseRuleIsRepaired) {
    TStyleRulesCollection* rules = TQuorvelBuiltinStyles::Self().stylesheet()->Rules();
    ASSERT_EQ(rules->Count(), 5);
    EXPECT_EQ(rules->get_item(4)->DisplayName(), "GlobalRank: Rank(Up,Down)");
    // Freeing the item takes it out of the collection, leaving four rules and no base style to
    // complete a cell. The next fill misses properties, restores the rule at index 0 and then
    // delivers the font size, which brings the count back to five.
    rules->get_item(0)->Free();
    EXPECT_EQ(fill(0, 0)->get_font()->Size(), 8);
    ASSERT_EQ(rules->Count(), 5);
    EXPECT_EQ(rules->get_item(0)->get_style()->FieldName(), "GlobalDefault");
    EXPECT_EQ(rules->get_item(0)->condition()->ClassName(), "TTrueCondition");
}

TEST_F(StylesheetTest, QualifiedStyleNames) {
    using Holders = TQuorvelBuiltinStyles::TStyleHolders;
    // Without a stylesheet the name starts with a dot. With one it is relative to the stylesheet's
    // owner, and it shrinks to the bare style name once the style's holder is the stylesheet's
    // own.
    EXPECT_EQ(Holders::GetStyleName(nullptr, red), ".Styles1.Red");
    EXPECT_EQ(Holders::GetStyleName(sheet, red), "Styles1.Red");
    sheet->set_styleholder(styles);
    EXPECT_EQ(Holders::GetStyleName(sheet, red), "Red");
    EXPECT_EQ(Holders::GetStyleName(sheet, nullptr), "");
    // Find needs the holder's name even when the stylesheet has that holder set. It ignores letter
    // case and surrounding blanks, as the next two lookups show.
    EXPECT_EQ(Holders::Find(sheet, "Red"), nullptr);
    EXPECT_EQ(Holders::Find(sheet, " styles1.Red "), red);
    EXPECT_EQ(Holders::Find(nullptr, ".STYLES1.Big"), big);
    EXPECT_EQ(Holders::Find(sheet, "Other.Red"), nullptr);
    vcl::TStringList names;
    styles->get_styles()->Add("{Hidden}");
    // Of the three styles the one in braces is left out. Big comes first although Red was added
    // before it, so the list does not follow the order of adding.
    EXPECT_EQ(Holders::EnumStyleNames(sheet, &names), 2);
    EXPECT_EQ(names.Strings(0), "Big");
    EXPECT_EQ(raised([&] { Holders::EnumStyleNames(sheet, nullptr); }).code, ERR_ARG_NULL);
}

// Two rules, one with a formula condition, through a component stream.
TEST_F(StylesheetTest, RulesAndConditionsSurviveAStream) {
    // The reader creates components from the class names in the stream, so these classes must be
    // registered before the round trip.
    vcl::RegisterClasses({TQuorvelStyleHolder::StaticClass(), TQuorvelStylesheet::StaticClass()});
    sheet->Rules()->Add(red, vcl::Create<TComparatorCondition>(100.0, co_GT));
    sheet->Rules()->Add(big, vcl::Create<TFormulaCondition>("Sales > 1000", 0, 0));
    // The text set next is used and stored only while the parent's texts are switched off.
    sheet->StatusTexts()->set_use_parent(false);
    sheet->StatusTexts()->set_status_text(cscNoDataPoint, "-");

    vcl::TOwned<testing::TTreeHolder> copy = testing::round_trip(holder.get());
    auto* read = static_cast<TQuorvelStylesheet*>(copy->FindComponent("Sheet1"));
    auto* read_styles = static_cast<TQuorvelStyleHolder*>(copy->FindComponent("Styles1"));
    ASSERT_TRUE(read && read_styles);
    ASSERT_EQ(read->Rules()->Count(), 2);
    TStyleRule* first = read->Rules()->get_item(0);
    TStyleRule* second = read->Rules()->get_item(1);
    // Compared with the style in the copy: the stored name has to be resolved among the copy's
    // components, not lead back to the original tree.
    EXPECT_EQ(first->get_style(), read_styles->get_styles()->Find("Red"));
    EXPECT_EQ(second->get_style(), read_styles->get_styles()->Find("Big"));
    EXPECT_EQ(first->DisplayName(), "Red: Value > 100");
    EXPECT_EQ(second->DisplayName(), "Big: Sales > 1000");
    // Conditions are streamed apart from their rules and bound by index after loading, so the link
    // back to the rule is checked too.
    EXPECT_EQ(first->condition()->rule(), first);
    EXPECT_EQ(read->StatusTexts()->get_status_text(cscNoDataPoint), "-");

    // The formula condition works on the copy's view.
    auto* read_view = static_cast<TQuorvelView*>(copy->FindComponent("View1"));
    read_view->set_stylesheet(read);
    // The data is opened and the view activated before any cell is built, because the formula
    // needs loaded Sales values.
    testing::open_grid(static_cast<TQuorvelCube*>(copy->FindComponent("Cube1")), rows());
    read_view->set_active(true);
    TViewFact* read_sales = read_view->get_facts()->Find("Sales");
    TViewCell east_a(read_view, 0, 0), east_b(read_view, 1, 0), total(read_view, 2, 2);
    EXPECT_EQ(read_sales->get_style(east_a.get_datapoint())->get_format()->get_value(), "0");
    EXPECT_EQ(read_sales->get_style(east_b.get_datapoint())->get_format()->get_value(), "###,###,###,##0.00");
    // Both conditions hold at the grand total, and Big wins by its higher index. In the priority
    // test this cell was red because Big was limited to leaves there.
    EXPECT_EQ(read_sales->get_style(total.get_datapoint())->get_bkcolor()->get_value(), vcl::clBlue);
    EXPECT_EQ(TViewCell(read_view, 1, 1).get_display_text(read_sales), "-");
}

TEST(StatusTexts, DefaultsAndParents) {
    TQuorvelStatusTexts* builtin = TQuorvelBuiltinStyles::Self().stylesheet()->StatusTexts();
    // Negative codes have fixed texts, while a positive code is a user abort whose number goes
    // into the text, as 12 does in "#ABRT(12)". Zero is neither and raises, as does a code above
    // the upper limit.
    const std::pair<TCalcStatusCode, const char*> defaults[] = {
        {cscGeneralErr, "#ERR"}, {-1, ""},         {-2, "#N/A"},   {-3, "#NULL"},   {-4, "#-INF"},
        {-5, "#+INF"},           {-6, "#FPERR"},   {-7, "#DOMAIN"}, {-8, "#RANGE"}, {-9, "#POINTNDX"},
        {-10, "#FACT"},          {-11, "#DIMNDX"}, {-12, "#DIM"},  {12, "#ABRT(12)"}};
    for (const auto& [code, text] : defaults) EXPECT_EQ(builtin->get_status_text(code), text) << code;
    EXPECT_EQ(raised([&] { builtin->get_status_text(0); }),
              (Raised{"EOLAPOutOfRange", ERR_CALC_STATUS_RANGE, "Abort status is out of range (0)."}));
    EXPECT_EQ(raised([&] { builtin->get_status_text(2000000001); }).code, ERR_CALC_STATUS_RANGE);
    EXPECT_FALSE(builtin->get_use_parent());

    vcl::TOwned<TQuorvelStylesheet> a(vcl::Create<TQuorvelStylesheet>(nullptr));
    // Declared after a, so b is destroyed first and its base is still alive at that time.
    vcl::TOwned<TQuorvelStylesheet> b(vcl::Create<TQuorvelStylesheet>(nullptr));
    b->set_base_stylesheet(a.get());
    TQuorvelStatusTexts* ta = a->StatusTexts();
    // Stored while using the parent's texts, shown only once switched off.
    ta->set_status_text(-3, "nothing");
    // The own text is kept but not in use, so the built-in text still shows and nothing is stored.
    EXPECT_EQ(ta->get_status_text(-3), "#NULL");
    EXPECT_FALSE(ta->store_status_text(-3));
    testing::NoticeLog log(a.get());
    ta->set_use_parent(false);
    EXPECT_EQ(log.take().size(), 1u);
    EXPECT_EQ(ta->get_status_text(-3), "nothing");
    // Switching off the parent's texts does not blank the codes without an own text: they still
    // show the default and are not stored.
    EXPECT_EQ(ta->get_status_text(-4), "#-INF");
    EXPECT_TRUE(ta->store_status_text(-3));
    EXPECT_FALSE(ta->store_status_text(-4));
    // b still uses its parent's texts, so it sees what a shows now.
    EXPECT_EQ(b->StatusTexts()->get_status_text(-3), "nothing");
    // A user-abort text whose '%' formatting fails is shown as it is.
    ta->set_status_text(5, "stop %z");
    EXPECT_EQ(ta->get_status_text(5), "stop %z");
    ta->set_status_text(5, "stop %d!");
    // The abort code is the argument of the format, so 5 replaces %d, and b gets the finished text
    // through its base.
    EXPECT_EQ(b->StatusTexts()->get_status_text(5), "stop 5!");
    b->StatusTexts()->Assign(ta);
    EXPECT_EQ(b->StatusTexts()->get_status_text(-3), "nothing");
    b->StatusTexts()->Assign(nullptr);
    // Assigning null returns the texts to their initial state, in which the parent's are used.
    EXPECT_TRUE(b->StatusTexts()->get_use_parent());
}

} // namespace
} // namespace Quorvelcube
