// Chart series of the stand-in: the published values the series classes
// store, their points (value, label, colour, or a null point), and the
// operations a chart view uses: activate, attach to a chart, colour, title,
// clear, add points, clone.
//
// A series keeps every stored property it does not model (a published
// property of the original classes, or a sub-property of one) in a bag of
// its own, so series stored in streams load and are written back unchanged.
#pragma once

#include <string>
#include <vector>

#include "platform/chart/chart.h"

namespace vcl {

// The colour value that stands for "the series' own colour".
inline constexpr TColor clOwnSeriesColor = 0x20000000;

// The enumerators count from 0, so aTopAxis is 0 and aBottomAxis is 1. A zeroed byte therefore
// means the top axis, while an unset HorizAxis of a series reads as aBottomAxis.
enum THorizAxis : uint8_t { aTopAxis, aBottomAxis, aBothHorizAxis };
VCL_ENUM(THorizAxis, aTopAxis, aBottomAxis, aBothHorizAxis)
enum TVertAxis : uint8_t { aLeftAxis, aRightAxis, aBothVertAxis };
VCL_ENUM(TVertAxis, aLeftAxis, aRightAxis, aBothVertAxis)
enum TSeriesMarksStyle : uint8_t {
    // No enumerator has an explicit number, so smsValue is 0, smsLabel 2 and smsXValue 8. A value
    // inserted in the middle would renumber those after it, so append new ones and add them to the
    // VCL_ENUM list too.
    smsValue,
    smsPercent,
    smsLabel,
    smsLabelPercent,
    smsLabelValue,
    smsLegend,
    smsPercentTotal,
    smsLabelPercentTotal,
    smsXValue
};
VCL_ENUM(TSeriesMarksStyle, smsValue, smsPercent, smsLabel, smsLabelPercent, smsLabelValue, smsLegend,
         smsPercentTotal, smsLabelPercentTotal, smsXValue)

// The marks of a series; Style is its stored "Style" entry (smsLabel when
// none is stored).
class TSeriesMarks : public TChartPersistent {
    VCL_CLASS(TSeriesMarks, TChartPersistent)
public:
    // The class declares no field for the style, so getter and setter rely on the entry kept
    // through the base class. A stored smsValue (0) thus differs from no entry at all.
    TSeriesMarksStyle Style() const;
    void SetStyle(TSeriesMarksStyle style);
};

class TChartValueList : public TChartPersistent {
    VCL_CLASS(TChartValueList, TChartPersistent)
};
// Serves for pens, brushes, fonts and other sub-objects alike; which of these an instance is
// follows only from the accessor or slot that holds it.
class TChartSeriesPart : public TChartPersistent {
    VCL_CLASS(TChartSeriesPart, TChartPersistent)
};

struct TChartPoint {
    double X = 0;
    double Y = 0;
    std::string Label;
    TColor Color = clOwnSeriesColor;
    // A flag of its own, because 0 is a valid coordinate: a point at Y = 0 and a null point with
    // the same fields differ only here.
    bool Null = false;
    // Compares all five fields, the doubles with plain ==. Points that differ only in label or
    // Null are unequal, and a point with a NaN coordinate does not even equal itself.
    friend bool operator==(const TChartPoint&, const TChartPoint&) = default;
};

// State sits in three places: plain fields such as active_, TAssigned fields that remember whether
// they were set, and the bag for stored properties not modelled here. A new field has to be copied
// in Assign as well, or copies lose it.
class TChartSeries : public TComponent {
    VCL_CLASS(TChartSeries, TComponent)
public:
    explicit TChartSeries(TComponent* owner = nullptr);
    ~TChartSeries() override;
    void BeforeDestruction() override;

    // Copies the stored values, the bags and the points (not the chart).
    void Assign(TPersistent* source) override;

    TCustomChart* ParentChart() const noexcept { return chart_; }
    // Leaves the old chart's series list and joins the new one's.
    void SetParentChart(TCustomChart* chart);
    bool Active() const noexcept { return active_; }
    void SetActive(bool value);
    bool ColorEachPoint() const noexcept { return color_each_point_; }
    void SetColorEachPoint(bool value);
    TColor SeriesColor() const noexcept { return SeriesColorValue.Value; }
    // Goes through Set instead of writing Value, because IsSet, not a comparison with the default,
    // is what assigned_property asks when it decides whether a value is stored.
    void SetSeriesColor(TColor color) { SeriesColorValue.Set(color); }
    const std::string& Title() const noexcept { return TitleValue.Value; }
    void SetTitle(const std::string& title) { TitleValue.Set(title); }
    TSeriesMarks* Marks() const noexcept { return marks_; }
    // Copies into the series' own object instead of taking the pointer, so the caller keeps
    // ownership of the argument and pointers from Marks() are not replaced. The other setters here
    // that take a sub-object work in the same way.
    void SetMarks(TSeriesMarks* marks) { marks_->Assign(marks); }
    TChartValueList* XValues() const noexcept { return x_values_; }
    void SetXValues(TChartValueList* v) { x_values_->Assign(v); }
    TChartValueList* YValues() const noexcept { return y_values_; }
    void SetYValues(TChartValueList* v) { y_values_->Assign(v); }

    // ---- points ----
    int Count() const noexcept { return static_cast<int>(points_.size()); }
    // An index outside 0 to Count() - 1 throws std::out_of_range. That covers negative ones too:
    // -1 becomes the largest size_t, which at() rejects.
    const TChartPoint& Point(int index) const { return points_.at(static_cast<size_t>(index)); }
    // Refers to the live vector. Adding a point may reallocate it, so do not hold iterators or
    // element references across the Add methods or Clear.
    const std::vector<TChartPoint>& Points() const noexcept { return points_; }
    void Clear();
    // A point whose value lies along Y (X is its index) or along X (Y is
    // its index); returns its index.
    int AddY(double y, const std::string& label = {}, TColor color = clOwnSeriesColor);
    int AddX(double x, const std::string& label = {}, TColor color = clOwnSeriesColor);
    int AddXY(double x, double y, const std::string& label = {}, TColor color = clOwnSeriesColor);
    int AddNull(const std::string& label = {});

    TAssigned<std::string> ColorSource;
    TAssigned<TCursor> CursorValue{crDefault};
    TAssigned<int32_t> Depth{-1};
    TAssigned<THorizAxis> HorizAxis{aBottomAxis};
    TAssigned<std::string> PercentFormat{"##0.## %"};
    TAssigned<TColor> SeriesColorValue{clOwnSeriesColor};
    TAssigned<bool> ShowInLegend{true};
    TAssigned<std::string> TitleValue;
    TAssigned<std::string> ValueFormat{"#,##0.###"};
    TAssigned<TVertAxis> VertAxis{aLeftAxis};
    TAssigned<std::string> XLabelsSource;

    // Stored top-level properties the stand-in does not publish.
    TPropertyBag& Bag() noexcept { return bag_; }
    const TPropertyBag& Bag() const noexcept { return bag_; }
    void DefineProperties(TFiler* filer) override;

    // True even while chart_ is null, so a true result does not promise that there is a parent to
    // use.
    bool HasParent() const override { return true; }
    TComponent* GetParentComponent() const override;
    void SetParentComponent(TComponent* parent) override;
    void Notification(TComponent* component, TOperation operation) override;

    // Static, so it hides the base version and does not override it: each class here that adds
    // properties declares one with a builder of its own type.
    static void DeclareProperties(TPropertyBuilder<TChartSeries>& b);

private:
    // Lets the chart change the private fields directly. chart_ and the chart's series list
    // describe the same link, so a change to one needs the matching change to the other.
    friend class TCustomChart;
    TCustomChart* chart_ = nullptr;
    bool active_ = true;
    bool color_each_point_ = false;
    // This pointer and the two below have no initialiser, and the accessors do not test them, so
    // the constructor has to set all three before a setter or a caller uses them.
    TSeriesMarks* marks_;
    TChartValueList* x_values_;
    TChartValueList* y_values_;
    std::vector<TChartPoint> points_;
    TPropertyBag bag_;
};

// Series with lines, areas or points.
class TCustomSeries : public TChartSeries {
    VCL_CLASS(TCustomSeries, TChartSeries)
public:
    explicit TCustomSeries(TComponent* owner = nullptr);
    ~TCustomSeries() override;
    // The base Assign knows nothing of the pens and TAssigned fields declared at this level, so a
    // class that adds state needs an override that copies it.
    void Assign(TPersistent* source) override;
    TChartSeriesPart* LinePen() const noexcept { return line_pen_; }
    void SetLinePen(TChartSeriesPart* v) { line_pen_->Assign(v); }
    TChartSeriesPart* Pointer() const noexcept { return pointer_; }
    void SetPointer(TChartSeriesPart* v) { pointer_->Assign(v); }
    TAssigned<bool> ClickableLine{true};
    TAssigned<bool> Dark3D{true};
    TAssigned<bool> Stairs{false};
    static void DeclareProperties(TPropertyBuilder<TCustomSeries>& b);

private:
    TChartSeriesPart* line_pen_;
    TChartSeriesPart* pointer_;
};

class TLineSeries : public TCustomSeries {
    VCL_CLASS(TLineSeries, TCustomSeries)
public:
    using TCustomSeries::TCustomSeries;
};

// Carries two pens, the inherited LinePen and its own AreaLinesPen, so it needs its own
// constructor and cannot just inherit the one of TCustomSeries as TLineSeries does.
class TAreaSeries : public TCustomSeries {
    VCL_CLASS(TAreaSeries, TCustomSeries)
public:
    explicit TAreaSeries(TComponent* owner = nullptr);
    ~TAreaSeries() override;
    void Assign(TPersistent* source) override;
    TChartSeriesPart* AreaLinesPen() const noexcept { return area_lines_pen_; }
    void SetAreaLinesPen(TChartSeriesPart* v) { area_lines_pen_->Assign(v); }
    TAssigned<bool> DrawArea{true};
    static void DeclareProperties(TPropertyBuilder<TAreaSeries>& b);

private:
    TChartSeriesPart* area_lines_pen_;
};

// Also the base of the bubble, Gantt and arrow series, so a member added here reaches all three,
// and a cast to TPointSeries succeeds for them.
class TPointSeries : public TCustomSeries {
    VCL_CLASS(TPointSeries, TCustomSeries)
public:
    using TCustomSeries::TCustomSeries;
};

class TBubbleSeries : public TPointSeries {
    VCL_CLASS(TBubbleSeries, TPointSeries)
public:
    explicit TBubbleSeries(TComponent* owner = nullptr);
    ~TBubbleSeries() override;
    void Assign(TPersistent* source) override;
    TChartValueList* RadiusValues() const noexcept { return radius_values_; }
    void SetRadiusValues(TChartValueList* v) { radius_values_->Assign(v); }
    TAssigned<bool> SquareRadius{true};
    static void DeclareProperties(TPropertyBuilder<TBubbleSeries>& b);

private:
    TChartValueList* radius_values_;
};

class TGanttSeries : public TPointSeries {
    VCL_CLASS(TGanttSeries, TPointSeries)
public:
    explicit TGanttSeries(TComponent* owner = nullptr);
    ~TGanttSeries() override;
    void Assign(TPersistent* source) override;
    TChartSeriesPart* ConnectingPen() const noexcept { return parts_[0]; }
    void SetConnectingPen(TChartSeriesPart* v) { parts_[0]->Assign(v); }
    // The accessors fix the slots of lists_: 0 for start, 1 for end, 2 for next task. Code that
    // fills or copies the array by index has to keep this order.
    TChartValueList* StartValues() const noexcept { return lists_[0]; }
    void SetStartValues(TChartValueList* v) { lists_[0]->Assign(v); }
    TChartValueList* EndValues() const noexcept { return lists_[1]; }
    void SetEndValues(TChartValueList* v) { lists_[1]->Assign(v); }
    TChartValueList* NextTask() const noexcept { return lists_[2]; }
    void SetNextTask(TChartValueList* v) { lists_[2]->Assign(v); }
    static void DeclareProperties(TPropertyBuilder<TGanttSeries>& b);

private:
    TChartSeriesPart* parts_[1];
    TChartValueList* lists_[3];
};

class TArrowSeries : public TPointSeries {
    VCL_CLASS(TArrowSeries, TPointSeries)
public:
    explicit TArrowSeries(TComponent* owner = nullptr);
    ~TArrowSeries() override;
    void Assign(TPersistent* source) override;
    // End comes before start here: slots 0 and 1 hold the end X and Y, slots 2 and 3 the start X
    // and Y. In TGanttSeries slot 0 is the start, so indexes do not carry over.
    TChartValueList* EndXValues() const noexcept { return lists_[0]; }
    void SetEndXValues(TChartValueList* v) { lists_[0]->Assign(v); }
    TChartValueList* EndYValues() const noexcept { return lists_[1]; }
    void SetEndYValues(TChartValueList* v) { lists_[1]->Assign(v); }
    TChartValueList* StartXValues() const noexcept { return lists_[2]; }
    void SetStartXValues(TChartValueList* v) { lists_[2]->Assign(v); }
    TChartValueList* StartYValues() const noexcept { return lists_[3]; }
    void SetStartYValues(TChartValueList* v) { lists_[3]->Assign(v); }
    TAssigned<int32_t> ArrowHeight{4};
    TAssigned<int32_t> ArrowWidth{4};
    static void DeclareProperties(TPropertyBuilder<TArrowSeries>& b);

private:
    TChartValueList* lists_[4];
};

class TCustomBarSeries : public TChartSeries {
    VCL_CLASS(TCustomBarSeries, TChartSeries)
public:
    explicit TCustomBarSeries(TComponent* owner = nullptr);
    ~TCustomBarSeries() override;
    void Assign(TPersistent* source) override;
    TChartSeriesPart* BarBrush() const noexcept { return bar_brush_; }
    void SetBarBrush(TChartSeriesPart* v) { bar_brush_->Assign(v); }
    TChartSeriesPart* BarPen() const noexcept { return bar_pen_; }
    void SetBarPen(TChartSeriesPart* v) { bar_pen_->Assign(v); }
    TAssigned<bool> AutoBarSize{false};
    TAssigned<bool> AutoMarkPosition{true};
    TAssigned<int32_t> BarWidthPercent{70};
    // TCustomSeries and TPieSeries declare a field of this name too, since TChartSeries has none.
    // Code that holds only a TChartSeries pointer must find the right branch first.
    TAssigned<bool> Dark3D{true};
    TAssigned<int32_t> OffsetPercent{0};
    TAssigned<bool> SideMargins{true};
    TAssigned<bool> UseYOrigin{true};
    static void DeclareProperties(TPropertyBuilder<TCustomBarSeries>& b);

private:
    TChartSeriesPart* bar_brush_;
    TChartSeriesPart* bar_pen_;
};

class TBarSeries : public TCustomBarSeries {
    VCL_CLASS(TBarSeries, TCustomBarSeries)
public:
    using TCustomBarSeries::TCustomBarSeries;
};

// Has the same members as TBarSeries but does not derive from it, so a cast to TBarSeries fails;
// go through TCustomBarSeries to treat both alike.
class THorizBarSeries : public TCustomBarSeries {
    VCL_CLASS(THorizBarSeries, TCustomBarSeries)
public:
    using TCustomBarSeries::TCustomBarSeries;
};

class TPieSeries : public TChartSeries {
    VCL_CLASS(TPieSeries, TChartSeries)
public:
    explicit TPieSeries(TComponent* owner = nullptr);
    ~TPieSeries() override;
    void Assign(TPersistent* source) override;
    TChartSeriesPart* OtherSlice() const noexcept { return other_slice_; }
    void SetOtherSlice(TChartSeriesPart* v) { other_slice_->Assign(v); }
    TChartSeriesPart* PiePen() const noexcept { return pie_pen_; }
    void SetPiePen(TChartSeriesPart* v) { pie_pen_->Assign(v); }
    TChartValueList* PieValues() const noexcept { return pie_values_; }
    void SetPieValues(TChartValueList* v) { pie_values_->Assign(v); }
    TAssigned<bool> Circled{false};
    TAssigned<int32_t> CustomXRadius{0};
    TAssigned<int32_t> CustomYRadius{0};
    TAssigned<bool> Dark3D{true};
    TAssigned<int32_t> ExplodeBiggest{0};
    TAssigned<int32_t> RotationAngle{0};
    TAssigned<bool> UsePatterns{false};
    static void DeclareProperties(TPropertyBuilder<TPieSeries>& b);

private:
    TChartSeriesPart* other_slice_;
    TChartSeriesPart* pie_pen_;
    TChartValueList* pie_values_;
};

// Derives straight from TChartSeries, so a test for TCustomSeries misses it. It has a LinePen of
// its own but no Pointer.
class TFastLineSeries : public TChartSeries {
    VCL_CLASS(TFastLineSeries, TChartSeries)
public:
    explicit TFastLineSeries(TComponent* owner = nullptr);
    ~TFastLineSeries() override;
    void Assign(TPersistent* source) override;
    TChartSeriesPart* LinePen() const noexcept { return line_pen_; }
    void SetLinePen(TChartSeriesPart* v) { line_pen_->Assign(v); }
    TAssigned<bool> AutoRepaint{true};
    static void DeclareProperties(TPropertyBuilder<TFastLineSeries>& b);

private:
    TChartSeriesPart* line_pen_;
};

class TChartShape : public TChartSeries {
    VCL_CLASS(TChartShape, TChartSeries)
public:
    explicit TChartShape(TComponent* owner = nullptr);
    ~TChartShape() override;
    void Assign(TPersistent* source) override;
    // Slots of parts_ are 0 brush, 1 font, 2 pen and 3 text. They share one type, so the compiler
    // does not notice a swapped index.
    TChartSeriesPart* Brush() const noexcept { return parts_[0]; }
    void SetBrush(TChartSeriesPart* v) { parts_[0]->Assign(v); }
    TChartSeriesPart* Font() const noexcept { return parts_[1]; }
    void SetFont(TChartSeriesPart* v) { parts_[1]->Assign(v); }
    TChartSeriesPart* Pen() const noexcept { return parts_[2]; }
    void SetPen(TChartSeriesPart* v) { parts_[2]->Assign(v); }
    TChartSeriesPart* Text() const noexcept { return parts_[3]; }
    void SetText(TChartSeriesPart* v) { parts_[3]->Assign(v); }
    TAssigned<bool> Transparent{false};
    static void DeclareProperties(TPropertyBuilder<TChartShape>& b);

private:
    TChartSeriesPart* parts_[4];
};

// A new series of the same class and owner with the same stored values and
// points, on the same chart.
TChartSeries* CloneChartSeries(TChartSeries* series);
// Colour number `index` of the default palette (the palette repeats).
TColor GetDefaultColor(int index);

namespace detail {

// A published value stored once set (see TAssigned in chart.h).
template <class T, class C, class V>
TPropDecl<T> assigned_property(TPropertyBuilder<T>& b, const char* name, const TTypeInfo* type,
                               TAssigned<V> C::*field) {
    // The lambdas capture the member pointer by value, so they stay usable after this call
    // returns; field may belong to a base class C of T. Take Depth: unset, it reads as -1 and is
    // not stored, but once set to -1 it reads the same and is stored. The compiler does not check
    // that type describes V, so the caller has to pass a matching pair.
    return b
        .property(
            name, type, [field](const T& o) -> V { return (o.*field).Value; },
            [field](T& o, V v) { (o.*field).Set(v); })
        .stored([field](const T& o) { return (o.*field).IsSet; });
}

} // namespace detail

} // namespace vcl
