/*
 * Checks the chart, its series and the property bags through streams and through direct calls.
 * Text forms are turned into binary, read into a chart, written again and turned back into text,
 * so a lost, added or moved value shows up as a difference. The tests that read a stream register
 * the chart classes first, because the reader has to find the class of a nested series by its
 * name. The remaining tests build series and bags in code and need no registration.
 */
#include "platform/chart/chart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chart/series.h"
#include "platform/streaming/filer.h"
#include "platform/textform/textform.h"

using namespace vcl;

namespace {

// The last line gets its line break too, since the text converted back from binary is compared
// whole.
std::string crlf(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) (s += l) += "\r\n";
    return s;
}

std::string to_binary(const std::string& text) {
    TStringStream in(text), out;
    ObjectTextToBinary(&in, &out);
    return out.DataString();
}

std::string to_text(const std::string& bin) {
    TStringStream in(bin), out;
    ObjectBinaryToText(&in, &out);
    return out.DataString();
}

std::string write(TComponent* c) {
    TStringStream out;
    out.WriteComponent(c);
    return out.DataString();
}

// A chart stream as the writer orders it: the control's bounds, the chart
// properties, the control properties, then the series. Entries such as
// "BackWall.Brush.Color", "LeftAxis.Maximum" and the series' "Foo" are not
// modelled and live in bags.
const std::string chart_text = crlf({
    "object Chart1: TChart",
    "  Left = 8",
    "  Top = 8",
    "  Width = 400",
    "  Height = 250",
    "  AllowZoom = False",
    "  BackWall.Brush.Color = clWhite",
    "  BackWall.Brush.Style = bsClear",
    "  MarginLeft = 5",
    "  Title.Font.Color = clBlue",
    "  Title.Text.Strings = (",
    "    'Sales by region')",
    "  BottomAxis.Title.Caption = 'Region'",
    "  BottomAxis.Grid.Visible = False",
    "  Chart3DPercent = 20",
    "  LeftAxis.Automatic = False",
    "  LeftAxis.Maximum = 1000.5",
    "  LeftAxis.Items = <",
    "    item",
    "      Text = 'a'",
    "    end>",
    "  Legend.Visible = False",
    "  View3D = False",
    "  View3DOptions.Elevation = 315",
    "  ParentColor = False",
    "  BevelOuter = bvNone",
    "  object Series1: TBarSeries",
    "    Marks.ArrowLength = 20",
    "    Marks.Visible = True",
    "    SeriesColor = clRed",
    "    Title = 'Amount'",
    "    XValues.DateTime = False",
    "    XValues.Name = 'X'",
    "    XValues.Order = loAscending",
    "    YValues.Name = 'Bar'",
    "    YValues.Multiplier = 1.5",
    "    BarBrush.Style = bsDiagCross",
    "    Dark3D = False",
    "    OffsetPercent = 10",
    "    Foo = {0102}",
    "  end",
    "end",
});

} // namespace

// Modelled values land in fields, sub-properties in the bag of their sub-object, and the series'
// unmodelled entry in its own bag. Byte equality holds only while the sample text lists its
// properties in the order the writer uses, so a change of that order needs the same change in the
// sample.
TEST(ChartTest, StreamWithKnownAndUnknownPropertiesIsWrittenBackByteIdentical) {
    RegisterChartClasses();
    const std::string bin = to_binary(chart_text);
    TOwned<TChart> chart(Create<TChart>());
    TStringStream in(bin);
    in.ReadComponent(chart.get());

    EXPECT_FALSE(chart->AllowZoom.Value);
    EXPECT_EQ(chart->MarginLeft.Value, 5);
    EXPECT_EQ(chart->MarginTop.Value, 4);
    // The sample names no top margin: the value is the field's initial 4, the mark stays off, and
    // the writer leaves the property out.
    EXPECT_FALSE(chart->MarginTop.IsSet);
    EXPECT_FALSE(chart->View3D.Value);
    EXPECT_EQ(chart->BevelOuter.Value, bvNone);
    EXPECT_EQ(chart->BottomAxis()->Title()->Caption(), "Region");
    EXPECT_EQ(chart->LeftAxis()->Bag().GetFloat("Maximum"), 1000.5);
    EXPECT_EQ(chart->LeftAxis()->Bag().GetBoolean("Automatic"), false);
    // The entries are Font.Color and Text.Strings; the prefix that selected the sub-object is not
    // part of an entry's name.
    EXPECT_EQ(chart->Title()->Bag().Entries().size(), 2u);
    ASSERT_EQ(chart->SeriesCount(), 1);
    auto* series = dynamic_cast<TBarSeries*>(chart->Series(0));
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->Name(), "Series1");
    EXPECT_EQ(series->ParentChart(), chart.get());
    EXPECT_EQ(series->SeriesColor(), clRed);
    EXPECT_EQ(series->Title(), "Amount");
    EXPECT_EQ(series->OffsetPercent.Value, 10);
    EXPECT_FALSE(series->Dark3D.Value);
    // Only Foo is left for this bag; the other lines went to declared properties or to the bags of
    // the marks, value lists and brush.
    EXPECT_EQ(series->Bag().Entries().size(), 1u);
    EXPECT_EQ(series->XValues()->Bag().GetIdent("Order"), "loAscending");

    const std::string written = write(chart.get());
    EXPECT_EQ(written, bin);
    EXPECT_EQ(to_text(written), chart_text);
}

TEST(ChartTest, ValuesSetInCodeReplaceOrAddTheirEntries) {
    RegisterChartClasses();
    const std::string bin = to_binary(chart_text);
    TOwned<TChart> chart(Create<TChart>());
    TStringStream in(bin);
    in.ReadComponent(chart.get());

    // BottomAxis already has a caption, which is replaced in its place ahead of Grid.Visible.
    // LeftAxis has none, so its caption is appended after Items, the last entry read, and comes
    // out just before Legend.
    chart->BottomAxis()->Title()->SetCaption("Product");
    chart->LeftAxis()->Title()->SetCaption("Sales");
    chart->TopAxis()->Title()->SetCaption("");
    // The value equals the initial one, yet Set turns the mark on, so the line must appear in the
    // written text.
    chart->MarginTop.Set(4);
    auto* series = chart->Series(0);
    series->Marks()->SetStyle(smsValue);
    const std::string text = to_text(write(chart.get()));
    EXPECT_NE(text.find("  BottomAxis.Title.Caption = 'Product'\r\n  BottomAxis.Grid.Visible = False"),
              std::string::npos);
    EXPECT_NE(text.find("  LeftAxis.Title.Caption = 'Sales'\r\n  Legend"), std::string::npos);
    EXPECT_EQ(text.find("TopAxis"), std::string::npos);
    EXPECT_NE(text.find("  MarginTop = 4\r\n"), std::string::npos);
    EXPECT_NE(text.find("    Marks.Style = smsValue\r\n    SeriesColor"), std::string::npos);
    EXPECT_EQ(series->Marks()->Style(), smsValue);

    chart->BottomAxis()->Title()->SetCaption("");
    EXPECT_FALSE(chart->BottomAxis()->Bag().Has("Title.Caption"));
}

// The bags belong to the sub-objects and the series, not to the chart, so an unknown name at this
// level must end the read with an error. ADD_FAILURE reports a read that goes through.
TEST(ChartTest, UnknownPropertiesOfTheChartItselfStillFail) {
    RegisterChartClasses();
    const std::string bin =
        to_binary(crlf({"object Chart1: TChart", "  HorizontalAxis = ca_vertical", "end"}));
    TOwned<TChart> chart(Create<TChart>());
    TStringStream in(bin);
    try {
        in.ReadComponent(chart.get());
        ADD_FAILURE();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Property HorizontalAxis does not exist");
    }
}

TEST(ChartSeriesTest, PointsCloningAndTheParentChart) {
    TOwned<TComponent> owner(Create<TComponent>());
    TChart* chart = Create<TChart>(owner.get());
    auto* bar = Create<TBarSeries>(owner.get());
    bar->SetParentChart(chart);
    bar->Bag().SetInteger("Foo", 7);
    bar->BarBrush()->Bag().SetIdent("Style", "bsCross");
    bar->SetSeriesColor(GetDefaultColor(1));
    // A coordinate that is not given becomes the point's index: AddY stores (0, 5), and AddX as
    // the third point stores (2.5, 2).
    EXPECT_EQ(bar->AddY(5, "a"), 0);
    EXPECT_EQ(bar->AddNull("b"), 1);
    EXPECT_EQ(bar->AddX(2.5, "c", clOwnSeriesColor), 2);
    EXPECT_EQ(bar->Points()[0], (TChartPoint{0, 5, "a", clOwnSeriesColor, false}));
    EXPECT_TRUE(bar->Points()[1].Null);
    EXPECT_EQ(bar->Points()[2].X, 2.5);
    EXPECT_EQ(bar->Points()[2].Y, 2);

    // The clone joins the same owner and chart, but holds its own copy of the points, so clearing
    // it below leaves the three points of the source.
    TChartSeries* clone = CloneChartSeries(bar);
    EXPECT_EQ(clone->ClassType(), TBarSeries::StaticClass());
    EXPECT_EQ(clone->Owner(), owner.get());
    EXPECT_EQ(clone->ParentChart(), chart);
    EXPECT_EQ(clone->Points(), bar->Points());
    EXPECT_EQ(clone->SeriesColor(), clGreen);
    EXPECT_EQ(clone->Bag().GetInteger("Foo"), 7);
    EXPECT_EQ(dynamic_cast<TBarSeries*>(clone)->BarBrush()->Bag().GetIdent("Style"), "bsCross");
    EXPECT_EQ(chart->SeriesCount(), 2);

    clone->Clear();
    EXPECT_EQ(clone->Count(), 0);
    EXPECT_EQ(bar->Count(), 3);
    clone->Free();
    // Freeing the clone took it out of the chart's list, which leaves 0 as the one valid index.
    EXPECT_EQ(chart->SeriesCount(), 1);
    EXPECT_EQ(chart->Series(0), bar);
    EXPECT_THROW(chart->Series(1), EListError);

    // The chart's end leaves its series without a chart.
    chart->Free();
    EXPECT_EQ(bar->ParentChart(), nullptr);
    EXPECT_EQ(GetDefaultColor(0), clRed);
    // The palette has 19 colours, so index 19 wraps round to 0.
    EXPECT_EQ(GetDefaultColor(19), clRed);
}

TEST(PropertyBagTest, TypedEntriesReadBackAndKeepTheirPlace) {
    TPropertyBag bag;
    bag.SetInteger("A", 300);
    bag.SetString("B.Text", "x");
    bag.SetBoolean("C", true);
    bag.SetFloat("D", 1.5);
    bag.SetIdent("E", "clRed");
    bag.SetInteger("a", 1); // names ignore case: replaces A in its place
    // Six writes give five entries, because the write to "a" reuses the first entry and keeps its
    // spelling.
    ASSERT_EQ(bag.Entries().size(), 5u);
    EXPECT_EQ(bag.Entries()[0].Name, "A");
    EXPECT_EQ(bag.GetInteger("A"), 1);
    EXPECT_EQ(bag.GetString("b.text"), "x");
    EXPECT_EQ(bag.GetBoolean("C"), true);
    EXPECT_EQ(bag.GetFloat("D"), 1.5);
    EXPECT_EQ(bag.GetIdent("E"), "clRed");
    EXPECT_EQ(bag.GetInteger("B.Text"), std::nullopt); // another kind
    EXPECT_EQ(bag.GetIdent("A"), std::nullopt);
    EXPECT_EQ(bag.GetInteger("missing"), std::nullopt);
    bag.SetString("B.Text", "");
    EXPECT_FALSE(bag.Has("B.Text"));
    bag.SetRaw("Z", {0xFF}); // not a value at all
    // SetRaw stores bytes unchecked; it is the typed read that turns an unreadable value into an
    // empty result.
    EXPECT_EQ(bag.GetInteger("Z"), std::nullopt);
}
