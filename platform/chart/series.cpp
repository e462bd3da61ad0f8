/*
 * Implements the chart series: their points, their link to a chart, their copying and the
 * properties they publish. A series and its chart refer to each other, and SetParentChart,
 * Notification and the destructor keep both sides in step. Each class creates its sub-objects in
 * the constructor, frees them in the destructor and copies their contents in Assign after calling
 * the inherited one. DeclareProperties names the values a stream knows, while DefineProperties
 * lets the series' bag keep the rest. CloneChartSeries builds on class creation, Assign and
 * SetParentChart, in that order.
 */
#include "platform/chart/series.h"

#include <algorithm>
#include <array>

#include "platform/streaming/filer.h"

namespace vcl {

using detail::assigned_property;

// ---- TSeriesMarks ----

TSeriesMarksStyle TSeriesMarks::Style() const {
    // The style has no field of its own: it is looked up in the bag by its enum name at each call.
    // A missing entry, a value of another kind or an unknown name gives smsLabel.
    const std::optional<std::string> ident = Bag().GetIdent("Style");
    if (ident) {
        const int64_t v = GetEnumValue(TypeInfo<TSeriesMarksStyle>(), *ident);
        if (v >= 0) return static_cast<TSeriesMarksStyle>(v);
    }
    return smsLabel;
}

// Stores the name rather than the number, so smsValue comes out in a stream as Marks.Style =
// smsValue. Changed is called here because the bag itself reports nothing.
void TSeriesMarks::SetStyle(TSeriesMarksStyle style) {
    Bag().SetIdent("Style", GetEnumName(TypeInfo<TSeriesMarksStyle>(), style));
    Changed();
}

// ---- TChartSeries ----

TChartSeries::TChartSeries(TComponent* owner)
    : TComponent(owner), marks_(Create<TSeriesMarks>()), x_values_(Create<TChartValueList>()),
      y_values_(Create<TChartValueList>()) {}

TChartSeries::~TChartSeries() {
    // After BeforeDestruction the link is already gone; this block acts only when the destructor
    // is reached with a chart still set, so that the chart's list keeps no pointer to a dead
    // series.
    if (chart_) {
        auto& list = chart_->series_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        chart_ = nullptr;
    }
    marks_->Free();
    x_values_->Free();
    y_values_->Free();
}

// Leaves the chart while the object is still whole, through the setter, so the free notification
// is withdrawn and the chart repainted as well.
void TChartSeries::BeforeDestruction() {
    inherited::BeforeDestruction();
    SetParentChart(nullptr);
}

// Copies settings, sub-objects, points and bag, but not the parent chart, which the caller has to
// set. The source may be any series class: a bar series assigned to a pie series passes on this
// common part, and the overrides add their own values only when the source is of their class.
void TChartSeries::Assign(TPersistent* source) {
    auto* s = dynamic_cast<TChartSeries*>(source);
    if (!s) {
        inherited::Assign(source);
        return;
    }
    if (s == this) return;
    active_ = s->active_;
    color_each_point_ = s->color_each_point_;
    ColorSource = s->ColorSource;
    CursorValue = s->CursorValue;
    Depth = s->Depth;
    HorizAxis = s->HorizAxis;
    PercentFormat = s->PercentFormat;
    SeriesColorValue = s->SeriesColorValue;
    ShowInLegend = s->ShowInLegend;
    TitleValue = s->TitleValue;
    ValueFormat = s->ValueFormat;
    VertAxis = s->VertAxis;
    XLabelsSource = s->XLabelsSource;
    // The contents are copied into the objects this series already owns; taking over the pointers
    // would make two series free the same object.
    marks_->Assign(s->marks_);
    x_values_->Assign(s->x_values_);
    y_values_->Assign(s->y_values_);
    // The points are copied by value, so adding to or clearing one series leaves the other alone.
    points_ = s->points_;
    bag_ = s->bag_;
}

// Moves the series from one chart to another; null only detaches it. A set chart_ goes together
// with one entry in that chart's list, and new series go to the end of the list.
void TChartSeries::SetParentChart(TCustomChart* chart) {
    // Without this test, setting the same chart again would move the series to the end of the
    // list.
    if (chart == chart_) return;
    if (chart_) {
        auto& list = chart_->series_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        chart_->RemoveFreeNotification(this);
        chart_->Invalidate();
    }
    chart_ = chart;
    if (chart_) {
        chart_->series_.push_back(this);
        // Asks the chart to announce its destruction, which arrives in Notification and clears the
        // pointer there.
        chart_->FreeNotification(this);
        chart_->Invalidate();
    }
}

void TChartSeries::SetActive(bool value) {
    if (value == active_) return;
    active_ = value;
    if (chart_) chart_->Invalidate();
}

void TChartSeries::SetColorEachPoint(bool value) {
    if (value == color_each_point_) return;
    color_each_point_ = value;
    if (chart_) chart_->Invalidate();
}

// Removes the points only; colours, titles, sub-objects and bag entries stay.
void TChartSeries::Clear() {
    points_.clear();
    if (chart_) chart_->Invalidate();
}

// Appends the point without sorting by x and returns its index, which is 2 for the third point.
int TChartSeries::AddXY(double x, double y, const std::string& label, TColor color) {
    points_.push_back({x, y, label, color, false});
    if (chart_) chart_->Invalidate();
    return Count() - 1;
}

// The count is taken before the point is added, so x equals the index the point will get: 0 for
// the first, 1 for the second.
int TChartSeries::AddY(double y, const std::string& label, TColor color) {
    return AddXY(static_cast<double>(Count()), y, label, color);
}

// The mirror of AddY: here y is the index, so x 2.5 added as the third point gives (2.5, 2).
int TChartSeries::AddX(double x, const std::string& label, TColor color) {
    return AddXY(x, static_cast<double>(Count()), label, color);
}

// A null point takes up an index like any other. It is stored directly because AddXY marks its
// points as not null; x is the index, y is 0 and the colour clNone.
int TChartSeries::AddNull(const std::string& label) {
    points_.push_back({static_cast<double>(Count()), 0, label, clNone, true});
    if (chart_) chart_->Invalidate();
    return Count() - 1;
}

void TChartSeries::DefineProperties(TFiler* filer) {
    inherited::DefineProperties(filer);
    // Takes what no declared property and no base class claimed, such as Foo in the chart test.
    bag_.DefineProperties(filer);
}

// The chart counts as the parent in the component tree, independent of the owner;
// SetParentComponent is the counterpart through which a parent is handed in.
TComponent* TChartSeries::GetParentComponent() const {
    return chart_;
}

void TChartSeries::SetParentComponent(TComponent* parent) {
    // A parent that is not a chart, null included, is ignored and leaves the present link as it
    // is.
    if (auto* chart = dynamic_cast<TCustomChart*>(parent)) SetParentChart(chart);
}

void TChartSeries::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // Notices can concern other components too, hence the comparison. The link is cut by hand
    // rather than with SetParentChart, which would go on to call RemoveFreeNotification and
    // Invalidate on a chart that is being destroyed.
    if (operation == opRemove && component == chart_) {
        auto& list = chart_->series_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        chart_ = nullptr;
    }
}

// The order of these calls matters for streams: the chart test compares bytes and expects Marks,
// SeriesColor, Title, XValues and YValues in this sequence, followed by the values of the derived
// class.
void TChartSeries::DeclareProperties(TPropertyBuilder<TChartSeries>& b) {
    using S = TChartSeries;
    b.property("Active", &S::Active, &S::SetActive).defaults(true);
    b.property("ColorEachPoint", &S::ColorEachPoint, &S::SetColorEachPoint).defaults(false);
    assigned_property(b, "ColorSource", TypeInfo<std::string>(), &S::ColorSource);
    assigned_property(b, "Cursor", TypeInfoTCursor(), &S::CursorValue);
    assigned_property(b, "Depth", TypeInfo<int32_t>(), &S::Depth);
    assigned_property(b, "HorizAxis", TypeInfo<THorizAxis>(), &S::HorizAxis);
    b.property("Marks", &S::Marks, &S::SetMarks);
    // Readable and writable by code but never stored, since in a stream the link follows from the
    // series standing inside its chart.
    b.property("ParentChart", &S::ParentChart, &S::SetParentChart).stored(false);
    assigned_property(b, "PercentFormat", TypeInfo<std::string>(), &S::PercentFormat);
    assigned_property(b, "SeriesColor", TypeInfoTColor(), &S::SeriesColorValue);
    assigned_property(b, "ShowInLegend", TypeInfo<bool>(), &S::ShowInLegend);
    assigned_property(b, "Title", TypeInfo<std::string>(), &S::TitleValue);
    assigned_property(b, "ValueFormat", TypeInfo<std::string>(), &S::ValueFormat);
    assigned_property(b, "VertAxis", TypeInfo<TVertAxis>(), &S::VertAxis);
    assigned_property(b, "XLabelsSource", TypeInfo<std::string>(), &S::XLabelsSource);
    b.property("XValues", &S::XValues, &S::SetXValues);
    b.property("YValues", &S::YValues, &S::SetYValues);
}

// ---- series classes ----

TCustomSeries::TCustomSeries(TComponent* owner)
    : TChartSeries(owner), line_pen_(Create<TChartSeriesPart>()), pointer_(Create<TChartSeriesPart>()) {}

// Frees only what this class created; the base destructor runs afterwards and frees the marks and
// the two value lists.
TCustomSeries::~TCustomSeries() {
    line_pen_->Free();
    pointer_->Free();
}

void TCustomSeries::Assign(TPersistent* source) {
    inherited::Assign(source);
    // The self test is needed here again, because the one in the base class only leaves the base
    // method and control comes back to this line.
    if (auto* s = dynamic_cast<TCustomSeries*>(source); s && s != this) {
        line_pen_->Assign(s->line_pen_);
        pointer_->Assign(s->pointer_);
        ClickableLine = s->ClickableLine;
        Dark3D = s->Dark3D;
        Stairs = s->Stairs;
    }
}

void TCustomSeries::DeclareProperties(TPropertyBuilder<TCustomSeries>& b) {
    using S = TCustomSeries;
    assigned_property(b, "ClickableLine", TypeInfo<bool>(), &S::ClickableLine);
    assigned_property(b, "Dark3D", TypeInfo<bool>(), &S::Dark3D);
    b.property("LinePen", &S::LinePen, &S::SetLinePen);
    b.property("Pointer", &S::Pointer, &S::SetPointer);
    assigned_property(b, "Stairs", TypeInfo<bool>(), &S::Stairs);
}

TAreaSeries::TAreaSeries(TComponent* owner)
    : TCustomSeries(owner), area_lines_pen_(Create<TChartSeriesPart>()) {}

TAreaSeries::~TAreaSeries() {
    area_lines_pen_->Free();
}

// The inherited calls climb to TChartSeries first, so the copy runs from the common values down to
// those of the area series. A source that is only a TCustomSeries still passes on its pens and
// flags.
void TAreaSeries::Assign(TPersistent* source) {
    inherited::Assign(source);
    if (auto* s = dynamic_cast<TAreaSeries*>(source); s && s != this) {
        area_lines_pen_->Assign(s->area_lines_pen_);
        DrawArea = s->DrawArea;
    }
}

void TAreaSeries::DeclareProperties(TPropertyBuilder<TAreaSeries>& b) {
    b.property("AreaLinesPen", &TAreaSeries::AreaLinesPen, &TAreaSeries::SetAreaLinesPen);
    assigned_property(b, "DrawArea", TypeInfo<bool>(), &TAreaSeries::DrawArea);
}

TBubbleSeries::TBubbleSeries(TComponent* owner)
    : TPointSeries(owner), radius_values_(Create<TChartValueList>()) {}

TBubbleSeries::~TBubbleSeries() {
    radius_values_->Free();
}

void TBubbleSeries::Assign(TPersistent* source) {
    inherited::Assign(source);
    if (auto* s = dynamic_cast<TBubbleSeries*>(source); s && s != this) {
        // Copies into the existing list object, so pointers that callers got from RadiusValues
        // stay valid.
        radius_values_->Assign(s->radius_values_);
        SquareRadius = s->SquareRadius;
    }
}

void TBubbleSeries::DeclareProperties(TPropertyBuilder<TBubbleSeries>& b) {
    b.property("RadiusValues", &TBubbleSeries::RadiusValues, &TBubbleSeries::SetRadiusValues);
    assigned_property(b, "SquareRadius", TypeInfo<bool>(), &TBubbleSeries::SquareRadius);
}

TGanttSeries::TGanttSeries(TComponent* owner) : TPointSeries(owner) {
    parts_[0] = Create<TChartSeriesPart>();
    // The loop variable must be a reference: a copy would take the new list and leave the array
    // slot unset.
    for (auto& l : lists_) l = Create<TChartValueList>();
}

TGanttSeries::~TGanttSeries() {
    parts_[0]->Free();
    for (auto* l : lists_) l->Free();
}

void TGanttSeries::Assign(TPersistent* source) {
    inherited::Assign(source);
    if (auto* s = dynamic_cast<TGanttSeries*>(source); s && s != this) {
        parts_[0]->Assign(s->parts_[0]);
        // Slots are matched by index, so both series must use them in the same sense. The bound is
        // fixed while the constructor walks the whole array; a list added to the array needs a
        // higher bound here to be copied.
        for (size_t i = 0; i < 3; ++i) lists_[i]->Assign(s->lists_[i]);
    }
}

void TGanttSeries::DeclareProperties(TPropertyBuilder<TGanttSeries>& b) {
    using G = TGanttSeries;
    b.property("ConnectingPen", &G::ConnectingPen, &G::SetConnectingPen);
    b.property("EndValues", &G::EndValues, &G::SetEndValues);
    b.property("NextTask", &G::NextTask, &G::SetNextTask);
    b.property("StartValues", &G::StartValues, &G::SetStartValues);
}

TArrowSeries::TArrowSeries(TComponent* owner) : TPointSeries(owner) {
    for (auto& l : lists_) l = Create<TChartValueList>();
}

TArrowSeries::~TArrowSeries() {
    // The loop covers whatever the constructor filled, so the slots must still hold the lists
    // created there.
    for (auto* l : lists_) l->Free();
}

void TArrowSeries::Assign(TPersistent* source) {
    inherited::Assign(source);
    if (auto* s = dynamic_cast<TArrowSeries*>(source); s && s != this) {
        // Copies the four lists slot by slot; as in the Gantt series, the bound has to follow the
        // size of the array.
        for (size_t i = 0; i < 4; ++i) lists_[i]->Assign(s->lists_[i]);
        ArrowHeight = s->ArrowHeight;
        ArrowWidth = s->ArrowWidth;
    }
}

void TArrowSeries::DeclareProperties(TPropertyBuilder<TArrowSeries>& b) {
    using A = TArrowSeries;
    assigned_property(b, "ArrowHeight", TypeInfo<int32_t>(), &A::ArrowHeight);
    assigned_property(b, "ArrowWidth", TypeInfo<int32_t>(), &A::ArrowWidth);
    b.property("EndXValues", &A::EndXValues, &A::SetEndXValues);
    b.property("EndYValues", &A::EndYValues, &A::SetEndYValues);
    b.property("StartXValues", &A::StartXValues, &A::SetStartXValues);
    b.property("StartYValues", &A::StartYValues, &A::SetStartYValues);
}

TCustomBarSeries::TCustomBarSeries(TComponent* owner)
    : TChartSeries(owner), bar_brush_(Create<TChartSeriesPart>()), bar_pen_(Create<TChartSeriesPart>()) {}

TCustomBarSeries::~TCustomBarSeries() {
    bar_brush_->Free();
    bar_pen_->Free();
}

// The numbers and flags are copied together with their "was set" marks, so a value the source
// never set stays out of the target's stream as well.
void TCustomBarSeries::Assign(TPersistent* source) {
    inherited::Assign(source);
    if (auto* s = dynamic_cast<TCustomBarSeries*>(source); s && s != this) {
        bar_brush_->Assign(s->bar_brush_);
        bar_pen_->Assign(s->bar_pen_);
        AutoBarSize = s->AutoBarSize;
        AutoMarkPosition = s->AutoMarkPosition;
        BarWidthPercent = s->BarWidthPercent;
        Dark3D = s->Dark3D;
        OffsetPercent = s->OffsetPercent;
        SideMargins = s->SideMargins;
        UseYOrigin = s->UseYOrigin;
    }
}

// In the chart test BarBrush, Dark3D and OffsetPercent follow the base class's YValues in this
// order, and the bag entry Foo comes after them.
void TCustomBarSeries::DeclareProperties(TPropertyBuilder<TCustomBarSeries>& b) {
    using B = TCustomBarSeries;
    assigned_property(b, "AutoBarSize", TypeInfo<bool>(), &B::AutoBarSize);
    assigned_property(b, "AutoMarkPosition", TypeInfo<bool>(), &B::AutoMarkPosition);
    b.property("BarBrush", &B::BarBrush, &B::SetBarBrush);
    b.property("BarPen", &B::BarPen, &B::SetBarPen);
    assigned_property(b, "BarWidthPercent", TypeInfo<int32_t>(), &B::BarWidthPercent);
    assigned_property(b, "Dark3D", TypeInfo<bool>(), &B::Dark3D);
    assigned_property(b, "OffsetPercent", TypeInfo<int32_t>(), &B::OffsetPercent);
    assigned_property(b, "SideMargins", TypeInfo<bool>(), &B::SideMargins);
    assigned_property(b, "UseYOrigin", TypeInfo<bool>(), &B::UseYOrigin);
}

TPieSeries::TPieSeries(TComponent* owner)
    : TChartSeries(owner), other_slice_(Create<TChartSeriesPart>()), pie_pen_(Create<TChartSeriesPart>()),
      pie_values_(Create<TChartValueList>()) {}

TPieSeries::~TPieSeries() {
    other_slice_->Free();
    pie_pen_->Free();
    pie_values_->Free();
}

void TPieSeries::Assign(TPersistent* source) {
    inherited::Assign(source);
    // With a source of another class the cast gives null, and the slices, pen, values and angles
    // of this pie stay as they were.
    if (auto* s = dynamic_cast<TPieSeries*>(source); s && s != this) {
        other_slice_->Assign(s->other_slice_);
        pie_pen_->Assign(s->pie_pen_);
        pie_values_->Assign(s->pie_values_);
        Circled = s->Circled;
        CustomXRadius = s->CustomXRadius;
        CustomYRadius = s->CustomYRadius;
        Dark3D = s->Dark3D;
        ExplodeBiggest = s->ExplodeBiggest;
        RotationAngle = s->RotationAngle;
        UsePatterns = s->UsePatterns;
    }
}

void TPieSeries::DeclareProperties(TPropertyBuilder<TPieSeries>& b) {
    using P = TPieSeries;
    assigned_property(b, "Circled", TypeInfo<bool>(), &P::Circled);
    assigned_property(b, "CustomXRadius", TypeInfo<int32_t>(), &P::CustomXRadius);
    assigned_property(b, "CustomYRadius", TypeInfo<int32_t>(), &P::CustomYRadius);
    assigned_property(b, "Dark3D", TypeInfo<bool>(), &P::Dark3D);
    assigned_property(b, "ExplodeBiggest", TypeInfo<int32_t>(), &P::ExplodeBiggest);
    b.property("OtherSlice", &P::OtherSlice, &P::SetOtherSlice);
    b.property("PiePen", &P::PiePen, &P::SetPiePen);
    b.property("PieValues", &P::PieValues, &P::SetPieValues);
    assigned_property(b, "RotationAngle", TypeInfo<int32_t>(), &P::RotationAngle);
    assigned_property(b, "UsePatterns", TypeInfo<bool>(), &P::UsePatterns);
}

TFastLineSeries::TFastLineSeries(TComponent* owner)
    : TChartSeries(owner), line_pen_(Create<TChartSeriesPart>()) {}

TFastLineSeries::~TFastLineSeries() {
    line_pen_->Free();
}

void TFastLineSeries::Assign(TPersistent* source) {
    inherited::Assign(source);
    // The cast names this class, so a TCustomSeries source does not pass on its line pen, although
    // both classes have one.
    if (auto* s = dynamic_cast<TFastLineSeries*>(source); s && s != this) {
        line_pen_->Assign(s->line_pen_);
        AutoRepaint = s->AutoRepaint;
    }
}

void TFastLineSeries::DeclareProperties(TPropertyBuilder<TFastLineSeries>& b) {
    assigned_property(b, "AutoRepaint", TypeInfo<bool>(), &TFastLineSeries::AutoRepaint);
    b.property("LinePen", &TFastLineSeries::LinePen, &TFastLineSeries::SetLinePen);
}

TChartShape::TChartShape(TComponent* owner) : TChartSeries(owner) {
    for (auto& p : parts_) p = Create<TChartSeriesPart>();
}

TChartShape::~TChartShape() {
    for (auto* p : parts_) p->Free();
}

void TChartShape::Assign(TPersistent* source) {
    inherited::Assign(source);
    if (auto* s = dynamic_cast<TChartShape*>(source); s && s != this) {
        // Covers the four objects published below as Brush, Font, Pen and Text; a further part
        // needs a higher bound.
        for (size_t i = 0; i < 4; ++i) parts_[i]->Assign(s->parts_[i]);
        Transparent = s->Transparent;
    }
}

void TChartShape::DeclareProperties(TPropertyBuilder<TChartShape>& b) {
    using C = TChartShape;
    b.property("Brush", &C::Brush, &C::SetBrush);
    b.property("Font", &C::Font, &C::SetFont);
    b.property("Pen", &C::Pen, &C::SetPen);
    b.property("Text", &C::Text, &C::SetText);
    assigned_property(b, "Transparent", TypeInfo<bool>(), &C::Transparent);
}

// ---- helpers ----

TChartSeries* CloneChartSeries(TChartSeries* series) {
    if (!series) return nullptr;
    // Creates the object from the runtime class, so a TBarSeries passed as TChartSeries yields a
    // TBarSeries. The clone gets the owner of the source, which then frees it along with its other
    // components.
    auto* clone = static_cast<TChartSeries*>(series->ClassType()->CreateComponent(series->Owner()));
    // The call is virtual and so copies the values of the derived class too. The component name is
    // not among them.
    clone->Assign(series);
    // Comes last because Assign leaves the chart alone; the clone is appended to the chart's list
    // once its contents are complete.
    clone->SetParentChart(series->ParentChart());
    return clone;
}

TColor GetDefaultColor(int index) {
    static constexpr std::array<TColor, 19> palette = {clRed,
                                                       clGreen,
                                                       clYellow,
                                                       clBlue,
                                                       clWhite,
                                                       clGray,
                                                       clFuchsia,
                                                       clTeal,
                                                       clNavy,
                                                       clMaroon,
                                                       clLime,
                                                       clOlive,
                                                       clPurple,
                                                       clSilver,
                                                       clAqua,
                                                       clBlack,
                                                       0xC0DCC0 /* money green */,
                                                       0xF0CAA6 /* sky blue */,
                                                       0xF0FBFF /* cream */};
    const int n = static_cast<int>(palette.size());
    // The inner remainder lies between -18 and 18; adding 19 and reducing again brings negative
    // indexes into range. So -1 gives 18, the last colour, while 19 gives 0 and 20 gives 1.
    return palette[static_cast<size_t>(((index % n) + n) % n)];
}

} // namespace vcl
