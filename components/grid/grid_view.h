// The view behind a grid, and its facts and dimensions. A grid view is a
// sub-component of its grid (streamed as the grid's "View"), refuses to stay
// active without a visible fact, and keeps column widths per fact: a
// minimum, the current width, whether the width follows the data, and an
// estimate measured from the magnitude of the data.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "components/grid/filter_bar.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/quorvel_view.h"
#include "components/views/view_fields.h"
#include "platform/ui/canvas.h"

namespace Quorvelcube {

class TQuorvelGrid;
class TGridView;
class TDimFilterItem;

// A font set on a canvas for measuring text; the canvas's own font comes
// back when the guard goes, also after an exception.
class TMeasuringFont {
public:
    TMeasuringFont(vcl::TCanvas* canvas, vcl::TFont* font);
    ~TMeasuringFont();
    TMeasuringFont(const TMeasuringFont&) = delete;
    TMeasuringFont& operator=(const TMeasuringFont&) = delete;
    int32_t width(std::string_view text) const { return canvas_->TextWidth(text); }

private:
    vcl::TCanvas* canvas_;
    vcl::TOwned<vcl::TFont> saved_;
};

// The largest column width: the largest int less 8.
inline constexpr int32_t MaxColumnWidth = 2147483639;

class TGridFact : public TViewFact {
    VCL_CLASS(TGridFact, TViewFact)
public:
    explicit TGridFact(vcl::TCollection* collection) : TViewFact(collection) {}

    // The view-fact copy; from a grid fact also AutoWidth and MinWidth (the
    // width itself is not copied).
    void assign(vcl::TPersistent* source) override;

    int32_t MinWidth() const noexcept { return min_width_; }
    // Nothing when equal, or for 0 or less while the minimum is 1; else
    // EOLAPOutOfRange 296 outside [1, MaxColumnWidth]. A narrower width is
    // widened to the new minimum.
    void set_min_width(int32_t value);
    int32_t get_width() const noexcept { return width_; }
    // Raised to the minimum; nothing when equal; 296 out of range; the
    // collection reports 0x100.
    void set_width(int32_t value);
    // Set, or a minimum of 0.
    bool AutoWidth() const noexcept { return auto_width_ || min_width_ == 0; }
    void set_auto_width(bool value);
    int32_t estimated_width() const noexcept { return estimated_width_; }
    void set_estimated_width(int32_t value) noexcept { estimated_width_ = value; }

    // Measures the estimate once, on a grid that has a window; headless
    // grids have none, so the estimate stays 0.
    void InitEstimatedWidth();

    static void DeclareProperties(vcl::TPropertyBuilder<TGridFact>& b);

private:
    int32_t min_width_ = 1;
    int32_t width_ = 0;
    int32_t estimated_width_ = 0;
    bool auto_width_ = true;
};

// The number a fact's estimate is measured on, from N, the most values of
// any dimension (at least 1): a count 10^(ceil(log10 N)+3)-1, a rank
// 10^ceil(log10 N)-1, anything else 10^(ceil(log10 N)+3)-1+0.5625; and the
// built-in style it is formatted with ("GlobalDefault" or "GlobalRank").
struct TWidthEstimate {
    double number;
    const char* style;
};
TWidthEstimate EstimateNumber(Quorvelenums::TFactAggrModifier modifier, int64_t max_values);

class TGridFacts : public TViewFacts {
    VCL_CLASS(TGridFacts, TViewFacts)
public:
    explicit TGridFacts(TGridView* view);

    // Inside one update of the owning grid, when there is one.
    void do_clear() override;
    // From the last fact to the first.
    void InitEstimatedWidth();
    void ResetEstimatedWidth(int32_t value);
    // The item as a grid fact; null for an item of another class.
    TGridFact* grid_fact(int index) const { return dynamic_cast<TGridFact*>(Items(index)); }
};

class TGridDim : public TViewDim {
    VCL_CLASS(TGridDim, TViewDim)
public:
    explicit TGridDim(vcl::TCollection* collection) : TViewDim(collection) {}
    // Frees the dimension's filter-bar item.
    ~TGridDim() override;

    // The dimension's filter-bar item, made on first call.
    TDimFilterItem* get_control();
    // The item as it is, null before the first call.
    TDimFilterItem* control() const;

private:
    TWeakReference<TFilterBar> control_;
};

class TGridDims : public TViewDims {
    VCL_CLASS(TGridDims, TViewDims)
public:
    explicit TGridDims(TGridView* view);
    // With the owning control's child alignment held, so the filter-bar
    // items are realigned once.
    void assign(vcl::TPersistent* source) override;
};

class TGridView : public TQuorvelView {
    VCL_CLASS(TGridView, TQuorvelView)
public:
    // A sub-component of its owner.
    explicit TGridView(vcl::TComponent* owner);
    // A grid owner forgets this view first, so it makes a fresh one on its
    // next access.
    void BeforeDestruction() override;

    TViewFacts* CreateFacts() override;
    TViewDims* CreateDims() override;
    vcl::TComponent* get_client() override { return Owner(); }
    // The view's activation; an active view without a visible fact is
    // deactivated again and EOLAPStateError 295 raised.
    void activate() override;

    TGridFacts* grid_facts() { return dynamic_cast<TGridFacts*>(get_facts()); }
    TQuorvelGrid* grid() const;

    static void DeclareProperties(vcl::TPropertyBuilder<TGridView>& b);
};

} // namespace Quorvelcube
