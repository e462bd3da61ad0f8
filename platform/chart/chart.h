// The chart stand-in: a chart control that publishes the stored chart
// properties under their names, keeps whatever its sub-objects store in
// property bags, lists its series and draws nothing.
//
// Simple properties (margins, flags, colours) are stored once they were set
// (by code or by a stream) and never otherwise, whatever their value: the
// stand-in does not know every default the original package declared, and
// this way a stream read and written again keeps exactly the values it had.
#pragma once

#include <string>
#include <vector>

#include "platform/chart/property_bag.h"
#include "platform/ui/controls.h"
#include "platform/ui/stdctrls.h"

namespace vcl {

class TChartSeries;

enum TPanningMode : uint8_t { pmNone, pmHorizontal, pmVertical, pmBoth };
VCL_ENUM(TPanningMode, pmNone, pmHorizontal, pmVertical, pmBoth)

enum TBackImageMode : uint8_t { pbmStretch, pbmTile, pbmCenter };
VCL_ENUM(TBackImageMode, pbmStretch, pbmTile, pbmCenter)

// A value with a "was set" mark: stored exactly when set.
template <class T> struct TAssigned {
    T Value{};
    bool IsSet = false;
    void Set(T v) {
        Value = v;
        IsSet = true;
    }
};

// Sub-objects of a chart; everything they store beyond their published
// values sits in their bag.
class TChartWall : public TChartPersistent {
    VCL_CLASS(TChartWall, TChartPersistent)
};
class TChartTitle : public TChartPersistent {
    VCL_CLASS(TChartTitle, TChartPersistent)
};
class TChartGradient : public TChartPersistent {
    VCL_CLASS(TChartGradient, TChartPersistent)
};
class TChartLegend : public TChartPersistent {
    VCL_CLASS(TChartLegend, TChartPersistent)
};
class TChartFrame : public TChartPersistent {
    VCL_CLASS(TChartFrame, TChartPersistent)
};
class TView3DOptions : public TChartPersistent {
    VCL_CLASS(TView3DOptions, TChartPersistent)
};
class TChartBackImage : public TChartPersistent {
    VCL_CLASS(TChartBackImage, TChartPersistent)
};

class TChartAxis;

// The title of an axis: a view of the axis's "Title.*" entries.
class TChartAxisTitle {
public:
    explicit TChartAxisTitle(TChartAxis* axis) : axis_(axis) {}
    std::string Caption() const;
    // An empty caption removes the stored entry.
    void SetCaption(const std::string& caption);

private:
    TChartAxis* axis_;
};

class TChartAxis : public TChartPersistent {
    VCL_CLASS(TChartAxis, TChartPersistent)
public:
    TChartAxis() : title_(this) {}
    TChartAxisTitle* Title() noexcept { return &title_; }

private:
    TChartAxisTitle title_;
};

class TCustomChart : public TCustomControl {
    VCL_CLASS(TCustomChart, TCustomControl)
public:
    explicit TCustomChart(TComponent* owner = nullptr);
    ~TCustomChart() override;
    void BeforeDestruction() override;

    // ---- series ----
    int SeriesCount() const noexcept { return static_cast<int>(series_.size()); }
    // EListError outside 0..SeriesCount-1.
    TChartSeries* GetSeries(int index) const;
    TChartSeries* Series(int index) const { return GetSeries(index); }
    // Sets the series' parent chart to this chart / to none.
    void AddSeries(TChartSeries* series);
    void RemoveSeries(TChartSeries* series);
    // Frees every series of the chart.
    void FreeAllSeries();
    void GetChildren(const TGetChildProc& proc, TComponent* root) override;

    // ---- sub-objects ----
    TChartBackImage* BackImage() const noexcept { return back_image_; }
    void SetBackImage(TChartBackImage* v) { back_image_->Assign(v); }
    TChartWall* BackWall() const noexcept { return back_wall_; }
    void SetBackWall(TChartWall* v) { back_wall_->Assign(v); }
    TChartWall* BottomWall() const noexcept { return bottom_wall_; }
    void SetBottomWall(TChartWall* v) { bottom_wall_->Assign(v); }
    TChartWall* LeftWall() const noexcept { return left_wall_; }
    void SetLeftWall(TChartWall* v) { left_wall_->Assign(v); }
    TChartTitle* Foot() const noexcept { return foot_; }
    void SetFoot(TChartTitle* v) { foot_->Assign(v); }
    TChartTitle* Title() const noexcept { return title_; }
    void SetTitle(TChartTitle* v) { title_->Assign(v); }
    TChartGradient* Gradient() const noexcept { return gradient_; }
    void SetGradient(TChartGradient* v) { gradient_->Assign(v); }
    TChartAxis* BottomAxis() const noexcept { return bottom_axis_; }
    void SetBottomAxis(TChartAxis* v) { bottom_axis_->Assign(v); }
    TChartAxis* DepthAxis() const noexcept { return depth_axis_; }
    void SetDepthAxis(TChartAxis* v) { depth_axis_->Assign(v); }
    TChartAxis* LeftAxis() const noexcept { return left_axis_; }
    void SetLeftAxis(TChartAxis* v) { left_axis_->Assign(v); }
    TChartAxis* RightAxis() const noexcept { return right_axis_; }
    void SetRightAxis(TChartAxis* v) { right_axis_->Assign(v); }
    TChartAxis* TopAxis() const noexcept { return top_axis_; }
    void SetTopAxis(TChartAxis* v) { top_axis_->Assign(v); }
    TChartFrame* Frame() const noexcept { return frame_; }
    void SetFrame(TChartFrame* v) { frame_->Assign(v); }
    TChartLegend* Legend() const noexcept { return legend_; }
    void SetLegend(TChartLegend* v) { legend_->Assign(v); }
    TView3DOptions* View3DOptions() const noexcept { return view3d_options_; }
    void SetView3DOptions(TView3DOptions* v) { view3d_options_->Assign(v); }

    // ---- simple stored values ----
    TAssigned<TPanningMode> AllowPanning{pmBoth};
    TAssigned<bool> AllowZoom{true};
    TAssigned<bool> AnimatedZoom{false};
    TAssigned<int32_t> AnimatedZoomSteps{8};
    TAssigned<bool> BackImageInside{false};
    TAssigned<TBackImageMode> BackImageMode{pbmStretch};
    TAssigned<int32_t> MarginBottom{4};
    TAssigned<int32_t> MarginLeft{3};
    TAssigned<int32_t> MarginRight{3};
    TAssigned<int32_t> MarginTop{4};
    TAssigned<bool> PrintProportional{true};
    TAssigned<bool> AxisVisible{true};
    TAssigned<TColor> BackColor{clDefault};
    TAssigned<int32_t> Chart3DPercent{15};
    TAssigned<bool> ClipPoints{true};
    TAssigned<int32_t> MaxPointsPerPage{0};
    TAssigned<bool> Monochrome{false};
    TAssigned<int32_t> Page{1};
    TAssigned<bool> ScaleLastPage{true};
    TAssigned<bool> View3D{true};
    TAssigned<bool> View3DWalls{true};

    // The frame of the control (its panel part).
    TAssigned<TBevelCut> BevelInner{bvNone};
    TAssigned<TBevelCut> BevelOuter{bvRaised};
    TAssigned<int32_t> BevelWidth{1};
    TAssigned<int32_t> BorderWidth{0};

    void Notification(TComponent* component, TOperation operation) override;

    static void DeclareProperties(TPropertyBuilder<TCustomChart>& b);

protected:
    void Paint() override;

private:
    friend class TChartSeries;
    std::vector<TChartSeries*> series_;
    TChartBackImage* back_image_;
    TChartWall* back_wall_;
    TChartWall* bottom_wall_;
    TChartWall* left_wall_;
    TChartTitle* foot_;
    TChartTitle* title_;
    TChartGradient* gradient_;
    TChartAxis* bottom_axis_;
    TChartAxis* depth_axis_;
    TChartAxis* left_axis_;
    TChartAxis* right_axis_;
    TChartAxis* top_axis_;
    TChartFrame* frame_;
    TChartLegend* legend_;
    TView3DOptions* view3d_options_;
};

class TChart : public TCustomChart {
    VCL_CLASS(TChart, TCustomChart)
public:
    using TCustomChart::TCustomChart;
    explicit TChart(TComponent* owner = nullptr) : TCustomChart(owner) {}
};

// Registers the chart and series classes with the class registry (for
// streams that name them).
void RegisterChartClasses();

} // namespace vcl
