/*
 * Gives the chart control its parts, its list of series, its background and its published
 * properties. The chart owns the parts it creates, such as walls, titles and axes, and frees them;
 * series belong to their owners and can outlive it. The link to a series has two ends, series_
 * here and chart_ in the series, and joining or leaving goes through SetParentChart so that both
 * change together.
 */
#include "platform/chart/chart.h"

#include <algorithm>

#include "common/format.h"
#include "platform/chart/series.h"
#include "platform/classes/class_registry.h"
#include "platform/core/messages.h"

namespace vcl {

// ---- TChartAxisTitle ----

std::string TChartAxisTitle::Caption() const {
    // The title stores no text itself: it lives in the axis's bag under this key, which SetCaption
    // must share. A caption that was never set reads as an empty string.
    return axis_->Bag().GetString("Title.Caption").value_or(std::string());
}

void TChartAxisTitle::SetCaption(const std::string& caption) {
    axis_->Bag().SetString("Title.Caption", caption);
}

// ---- TCustomChart ----

TCustomChart::TCustomChart(TComponent* owner)
    : TCustomControl(owner), back_image_(Create<TChartBackImage>()), back_wall_(Create<TChartWall>()),
      bottom_wall_(Create<TChartWall>()), left_wall_(Create<TChartWall>()), foot_(Create<TChartTitle>()),
      title_(Create<TChartTitle>()), gradient_(Create<TChartGradient>()), bottom_axis_(Create<TChartAxis>()),
      depth_axis_(Create<TChartAxis>()), left_axis_(Create<TChartAxis>()), right_axis_(Create<TChartAxis>()),
      top_axis_(Create<TChartAxis>()), frame_(Create<TChartFrame>()), legend_(Create<TChartLegend>()),
      view3d_options_(Create<TView3DOptions>()) {
    // csOpaque matches Paint, which fills the whole client rectangle.
    ControlStyle = {csAcceptsControls, csCaptureMouse, csClickEvents,
                    csOpaque,          csDoubleClicks, csReplicatable};
    UpdateBoundsFields(left_, top_, 400, 250);
    color_ = clBtnFace;
    Brush()->SetColor(color_);
    parent_color_ = false;
}

TCustomChart::~TCustomChart() {
    // Meets only series that are still attached. chart_ is cleared directly, because
    // SetParentChart would change series_ during the loop.
    for (TChartSeries* s : series_) s->chart_ = nullptr;
    series_.clear();
    // Each part the constructor creates has to be in this list, or it leaks.
    for (TPersistent* p : std::initializer_list<TPersistent*>{
             back_image_, back_wall_, bottom_wall_, left_wall_, foot_, title_, gradient_, bottom_axis_,
             depth_axis_, left_axis_, right_axis_, top_axis_, frame_, legend_, view3d_options_})
        p->Free();
}

// Detaches the series before any destructor body, while the chart is still whole. The loop ends
// because SetParentChart(nullptr) takes the series out of series_.
void TCustomChart::BeforeDestruction() {
    inherited::BeforeDestruction();
    // Series live on (their owner frees them); they only lose the chart.
    while (!series_.empty()) series_.back()->SetParentChart(nullptr);
}

TChartSeries* TCustomChart::GetSeries(int index) const {
    // With three series the valid indexes are 0 to 2; both 3 and -1 raise EListError.
    if (index < 0 || index >= SeriesCount())
        throw EListError(vorn::format_to_string(msg::SListIndexError, index));
    return series_[static_cast<size_t>(index)];
}

void TCustomChart::AddSeries(TChartSeries* series) {
    if (series) series->SetParentChart(this);
}

void TCustomChart::RemoveSeries(TChartSeries* series) {
    // A series that is attached to another chart stays there.
    if (series && series->chart_ == this) series->SetParentChart(nullptr);
}

// Unlike RemoveSeries, this destroys the series. Each pass takes the last entry afresh and relies
// on Free to remove it from series_, which would invalidate an iterator held across the call.
void TCustomChart::FreeAllSeries() {
    while (!series_.empty()) series_.back()->Free();
}

void TCustomChart::GetChildren(const TGetChildProc& proc, TComponent* root) {
    inherited::GetChildren(proc, root);
    // Iterates over a copy, so proc may change series_. A series whose owner is not root is left
    // out, even though this chart shows it.
    for (TChartSeries* s : std::vector<TChartSeries*>(series_))
        if (s->Owner() == root) proc(s);
}

void TCustomChart::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    // Detaches a series that is going away, so that series_ keeps no dangling pointer. The cast
    // gives null for other components, and the chart_ test passes over series of other charts.
    if (operation == opRemove)
        if (auto* s = dynamic_cast<TChartSeries*>(component); s && s->chart_ == this)
            s->SetParentChart(nullptr);
}

// Fills the background only; no series or axis is drawn here.
void TCustomChart::Paint() {
    TCanvas* c = Canvas();
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(color_);
    c->FillRect(ClientRect());
}

void TCustomChart::DeclareProperties(TPropertyBuilder<TCustomChart>& b) {
    using C = TCustomChart;
    using detail::assigned_property;
    // Plain values are declared with their type info and one member pointer, while the part
    // objects use a getter and a setter. A new part needs an entry here as well as its creation in
    // the constructor and its place in the destructor's list.
    assigned_property(b, "AllowPanning", TypeInfo<TPanningMode>(), &C::AllowPanning);
    assigned_property(b, "AllowZoom", TypeInfo<bool>(), &C::AllowZoom);
    assigned_property(b, "AnimatedZoom", TypeInfo<bool>(), &C::AnimatedZoom);
    assigned_property(b, "AnimatedZoomSteps", TypeInfo<int32_t>(), &C::AnimatedZoomSteps);
    b.property("BackImage", &C::BackImage, &C::SetBackImage);
    assigned_property(b, "BackImageInside", TypeInfo<bool>(), &C::BackImageInside);
    assigned_property(b, "BackImageMode", TypeInfo<TBackImageMode>(), &C::BackImageMode);
    b.property("BackWall", &C::BackWall, &C::SetBackWall);
    b.property("BottomWall", &C::BottomWall, &C::SetBottomWall);
    b.property("Foot", &C::Foot, &C::SetFoot);
    b.property("Gradient", &C::Gradient, &C::SetGradient);
    b.property("LeftWall", &C::LeftWall, &C::SetLeftWall);
    assigned_property(b, "MarginBottom", TypeInfo<int32_t>(), &C::MarginBottom);
    assigned_property(b, "MarginLeft", TypeInfo<int32_t>(), &C::MarginLeft);
    assigned_property(b, "MarginRight", TypeInfo<int32_t>(), &C::MarginRight);
    assigned_property(b, "MarginTop", TypeInfo<int32_t>(), &C::MarginTop);
    assigned_property(b, "PrintProportional", TypeInfo<bool>(), &C::PrintProportional);
    b.property("Title", &C::Title, &C::SetTitle);
    assigned_property(b, "AxisVisible", TypeInfo<bool>(), &C::AxisVisible);
    assigned_property(b, "BackColor", TypeInfoTColor(), &C::BackColor);
    b.property("BottomAxis", &C::BottomAxis, &C::SetBottomAxis);
    assigned_property(b, "Chart3DPercent", TypeInfo<int32_t>(), &C::Chart3DPercent);
    assigned_property(b, "ClipPoints", TypeInfo<bool>(), &C::ClipPoints);
    b.property("DepthAxis", &C::DepthAxis, &C::SetDepthAxis);
    b.property("Frame", &C::Frame, &C::SetFrame);
    b.property("LeftAxis", &C::LeftAxis, &C::SetLeftAxis);
    b.property("Legend", &C::Legend, &C::SetLegend);
    assigned_property(b, "MaxPointsPerPage", TypeInfo<int32_t>(), &C::MaxPointsPerPage);
    assigned_property(b, "Monochrome", TypeInfo<bool>(), &C::Monochrome);
    assigned_property(b, "Page", TypeInfo<int32_t>(), &C::Page);
    b.property("RightAxis", &C::RightAxis, &C::SetRightAxis);
    assigned_property(b, "ScaleLastPage", TypeInfo<bool>(), &C::ScaleLastPage);
    b.property("TopAxis", &C::TopAxis, &C::SetTopAxis);
    assigned_property(b, "View3D", TypeInfo<bool>(), &C::View3D);
    b.property("View3DOptions", &C::View3DOptions, &C::SetView3DOptions);
    assigned_property(b, "View3DWalls", TypeInfo<bool>(), &C::View3DWalls);

    // These properties are picked by name from strings, so the compiler does not notice a misspelt
    // one.
    PublishControlProperties(b, {"Align",      "Anchors",     "Constraints",    "Ctl3D",     "DragMode",
                                 "Enabled",    "ParentColor", "ParentShowHint", "PopupMenu", "ShowHint",
                                 "TabOrder",   "TabStop",     "Visible",        "OnClick",   "OnContextPopup",
                                 "OnDblClick", "OnDragDrop",  "OnDragOver",     "OnEndDrag", "OnEnter",
                                 "OnExit",     "OnMouseDown", "OnMouseMove",    "OnMouseUp", "OnResize"});
    // Kept out of the list above because it carries a default. That default repeats the colour set
    // in the constructor, so the two have to change together.
    PublishControlProperty(b, "Color").defaults(clBtnFace);
    assigned_property(b, "BevelInner", TypeInfo<TBevelCut>(), &C::BevelInner);
    assigned_property(b, "BevelOuter", TypeInfo<TBevelCut>(), &C::BevelOuter);
    assigned_property(b, "BevelWidth", TypeInfo<int32_t>(), &C::BevelWidth);
    assigned_property(b, "BorderWidth", TypeInfo<int32_t>(), &C::BorderWidth);
}

// Passes TChart and the eleven series classes to the class registry. A new series class has to be
// added here to be registered with them.
void RegisterChartClasses() {
    RegisterClasses({TChart::StaticClass(), TLineSeries::StaticClass(), TAreaSeries::StaticClass(),
                     TPointSeries::StaticClass(), TBarSeries::StaticClass(), THorizBarSeries::StaticClass(),
                     TPieSeries::StaticClass(), TBubbleSeries::StaticClass(), TGanttSeries::StaticClass(),
                     TArrowSeries::StaticClass(), TFastLineSeries::StaticClass(),
                     TChartShape::StaticClass()});
}

} // namespace vcl
