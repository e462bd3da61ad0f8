/*
 * Works out how wide the grid's columns are, finds what lies under the mouse and lets the user
 * drag a column's edge. update_field_widths is the full pass: it sets the row-header widths and
 * then the fact widths, by one route for an active view and another for an inactive one.
 * CalcGridState classifies a point and asks find_sizing_edge whether a column edge is there. A
 * drag runs from start_sizing through do_sizing to end_sizing or cancel_sizing; these share
 * sizing_, sizing_shown_ and grid_state_. Its result is stored as a fact's minimum and width, or
 * as a dimension item's fixed width.
 */
#include <algorithm>
#include <cstdlib>

#include "components/foundation/start_stop.h"
#include "components/grid/data_grid.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/slice_filter.h"
#include "platform/ui/forms.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TPoint;
using vcl::TRect;

namespace {

// Raster operation of the sizing stripes: the pattern inverts what lies
// under it, so drawing them twice removes them.
constexpr uint32_t PATINVERT = 0x005A0049;

} // namespace

// ---- measuring ----

int32_t TQuorvelGrid::fact_label_width(TViewFact* fact) {
    return TMeasuringFont(Canvas(), FactsHeading()->get_font()).width(fact->get_display_label()) + 8;
}

// The width a collapse symbol takes up in a header cell, with 5 pixels of spacing; 0 when there is
// no picture.
int32_t TQuorvelGrid::symbol_room() {
    return collapse_bmp_.empty() ? 0 : collapse_bmp_.glyph_width() + 5;
}

int32_t TQuorvelGrid::CalcDataWidth(TViewDim* dim, vcl::TFont* font) {
    TGridView* view = get_view();
    // Callers add their own padding to the result, so 0 means that there is nothing to measure.
    if (!view->get_active() || !dim) return 0;
    TQuorvelSlice* slice = view->get_slice();
    auto* slice_dim = dynamic_cast<TSliceDim*>(dim->get_parent_item());
    auto* cube_dim = slice_dim ? dynamic_cast<TCubeDim*>(slice_dim->get_parent_item()) : nullptr;
    if (!slice || !cube_dim) return 0;
    TQuorvelSlice::SlicePtr* holder = slice->slice(false);
    const int64_t generation = holder && holder->slice ? holder->slice->change_count : 0;
    // The same value set in the same font: measured already.
    for (const TDataWidth& e : data_widths_)
        if (e.dim.get() == dim && e.font == font->Spec() && e.slice.get() == holder &&
            e.generation == generation)
            return e.width;
    // Entries of dimensions that are gone are dropped along with this dimension's old one, so the
    // list holds at most one entry per dimension. Asking for the same dimension in another font
    // therefore measures again.
    std::erase_if(data_widths_, [dim](const TDataWidth& e) { return !e.dim.get() || e.dim.get() == dim; });

    // One guard spans the whole walk, so the font is set once and not for each value.
    const TMeasuringFont measuring(Canvas(), font);
    int32_t widest = 0;
    slice->GetDimensionsFilter()->FetchValues(
        cube_dim,
        [&](TCubeDim*, const vcl::Variant& value, TFilterState, bool&) {
            widest = std::max(widest, measuring.width(dim->GetDisplayText(value)));
        },
        TFilterStates{fs_Visible});
    data_widths_.push_back({dim, font->Spec(), holder, generation, widest});
    return widest;
}

// ---- widths ----

bool TQuorvelGrid::update_auto_width(TGridFact* fact, bool measure_label) {
    // Without measure_label the present width is the candidate, so the fact can only grow: an
    // estimate of 70 widens 50 to 70, while an estimate of 40 leaves it at 50. The result tells
    // whether the width really moved, after set_width applied the minimum.
    if (!fact->AutoWidth()) return false;
    const int32_t candidate = measure_label ? fact_label_width(fact) : fact->get_width();
    const int32_t before = fact->get_width();
    fact->set_width(std::max(fact->estimated_width(), candidate));
    return fact->get_width() != before;
}

bool TQuorvelGrid::update_fact_widths() {
    bool changed = false;
    const TStartStop<TGridUpdating> update(*this);
    TViewFacts* facts = get_view()->get_facts();
    facts->sync_counts();
    // The call stands before the || so that it runs for every visible fact, even when an earlier
    // one has already changed.
    for (int32_t i = facts->visible_count() - 1; i >= 0; --i)
        if (auto* fact = dynamic_cast<TGridFact*>(facts->get_visible_item(i)))
            changed = update_auto_width(fact, false) || changed;
    // The facts report their new widths to the grid: the release of the
    // bracket hands those changes on, which lays the grid out again and
    // repaints it. A layout left pending here would hold them back.
    if (changed) frames_.unset();
    return changed;
}

void TQuorvelGrid::update_row_widths(bool active, int32_t& totals_width) {
    std::vector<int32_t>& widths = vdim_widths();
    TViewAxis* axis = get_view()->VerticalAxis();
    // Bounded by both counts, so the indexing below stays inside the vector.
    const int32_t levels = std::min<int32_t>(get_axis(da_vertical).get_axis_width(), int32_t(widths.size()));
    std::vector<TGridDimItem*> items(size_t(std::max(0, levels)), nullptr);
    // Starting widths: a width fixed by the user wins over the item's preferred one, and a level
    // without an item starts at 0.
    for (int32_t i = 0; i < levels; ++i) {
        TGridDimItem* item = items[size_t(i)] = dim_item(axis->get_dims(i));
        widths[size_t(i)] = !item                     ? 0
                            : item->fixed_width() > 0 ? item->fixed_width()
                                                      : item->preferred_width();
    }
    totals_width = 0;
    // An inactive view has no data to measure, so the starting widths stand and the totals width
    // is reported as 0.
    if (!active) return;
    vcl::TFont* font = get_element(0)->get_font();
    totals_width = TMeasuringFont(Canvas(), font).width(GetTotalsString()) + 8;
    const int32_t last = axis->get_width() - 1;
    for (int32_t i = 0; i < levels; ++i) {
        // A fixed width is final; neither the totals text nor the data may widen it.
        if (items[size_t(i)] && items[size_t(i)]->fixed_width() > 0) continue;
        // The symbol's room is added on all levels but the last of the axis, matching
        // section_state, which reports no collapsed section there.
        const int32_t data = CalcDataWidth(axis->get_dims(i), font) + 8 + (i < last ? symbol_room() : 0);
        widths[size_t(i)] = std::max({widths[size_t(i)], totals_width, data});
    }
}

void TQuorvelGrid::update_active_widths() {
    int32_t totals = 0;
    update_row_widths(true, totals);
    TGridView* view = get_view();
    TViewFacts* facts = view->get_facts();
    facts->sync_counts();
    const int32_t count = facts->visible_count();

    // The widest column value when the columns show one fact each.
    int32_t d = 0;
    TViewAxis* horizontal = view->HorizontalAxis();
    if (horizontal->get_width() > 0 && count < 2) {
        const int32_t level = horizontal->get_drill_down_level();
        if (level >= 0)
            d = CalcDataWidth(horizontal->get_dims(level), get_element(0)->get_font()) + 8 +
                (horizontal->get_roll_up_level() < -1 ? symbol_room() : 0);
    }
    // From here on d is the width that the visible facts must fill together, wide enough for the
    // totals text at least.
    d = std::max(d, totals);
    // This replaces the starting value of 64, possibly with a smaller one; the loop below then
    // raises it to the widest fact.
    if (is_facts_heading_visible() && count >= 2) default_col_width_ = d;

    // Every width is worked out before any is set, so each fact reports at
    // most one change and a pass over stable widths reports none. The facts
    // together are at least d wide: the last automatic-width fact takes
    // what is missing, whether or not its own width moved in this pass (a
    // layout may have set it to its estimate already).
    std::vector<std::pair<TGridFact*, int32_t>> targets;
    // With d at 200 and two automatic facts of 60 and 70, rest ends at 70 and the second fact
    // becomes 140. A rest of 0 or less changes nothing.
    int32_t rest = d;
    int last_auto = -1;
    for (int32_t i = 0; i < count; ++i) {
        auto* fact = dynamic_cast<TGridFact*>(facts->get_visible_item(i));
        if (!fact) continue;
        int32_t width = fact->get_width();
        // The present width is left out of the maximum, so an automatic fact can shrink here,
        // unlike in update_auto_width. The minimum is included so that rest is reckoned with the
        // width set_width will really store.
        if (fact->AutoWidth()) {
            width = std::max({fact->estimated_width(), fact_label_width(fact), fact->MinWidth()});
            last_auto = int(targets.size());
        }
        targets.emplace_back(fact, width);
        default_col_width_ = std::max(default_col_width_, width);
        rest -= width;
    }
    // Facts with a width of their own count towards d but are not stretched; if no fact is
    // automatic, the shortfall stays.
    if (rest > 0 && last_auto >= 0) targets[size_t(last_auto)].second += rest;
    for (auto& [fact, width] : targets) fact->set_width(width);
}

void TQuorvelGrid::update_inactive_widths() {
    int32_t totals = 0;
    update_row_widths(false, totals);
    TViewFacts* facts = get_view()->get_facts();
    facts->sync_counts();
    for (int32_t i = facts->visible_count() - 1; i >= 0; --i) {
        auto* fact = dynamic_cast<TGridFact*>(facts->get_visible_item(i));
        if (!fact) continue;
        // Only the label counts here, not the estimate. The next line reads the width back because
        // set_width may have raised it to the minimum.
        if (fact->AutoWidth()) fact->set_width(fact_label_width(fact));
        default_col_width_ = std::max(default_col_width_, fact->get_width());
    }
}

void TQuorvelGrid::update_field_widths() {
    // Nothing is measured while the grid or its view is inside an update, or before there is a
    // window to measure with.
    if (update_count_ > 0 || (view_ && view_->chain().update_count() > 0) || !HandleAllocated()) return;
    // The width changes reach the grid as one report when this ends.
    const TStartStop<TGridUpdating> update(*this);
    drop_vdim_widths();
    // The default width is rebuilt from this value in every pass, so a wide fact that has gone no
    // longer affects it.
    default_col_width_ = 64;
    if (get_view()->get_active())
        update_active_widths();
    else
        update_inactive_widths();
}

void TQuorvelGrid::update_dim_caption() {
    TGridView* view = get_view();
    TViewDims* dims = view->get_dims();
    for (int i = 0; i < dims->Count(); ++i) {
        TViewDim* dim = dims->Items(i);
        TGridDimItem* item = dim_item(dim);
        if (!item) continue;
        item->update_properties();
        // Items on the vertical axis are left alone, since update_row_widths works out the widths
        // of their columns. The others are only ever widened, never narrowed.
        if (!view->get_active() || dim->get_axis() == da_vertical) continue;
        vcl::TControl* control = item->item_control();
        if (const int32_t preferred = item->preferred_width(); control->Width() < preferred)
            control->SetWidth(preferred);
    }
}

// ---- what lies under the mouse ----

int32_t TQuorvelGrid::section_state(TGridAxis& axis, int32_t cell, int32_t level) {
    // Gives 1 for a collapsed section at its drill level, 2 for a level above that, 3 (rows) or 4
    // (columns) for a section scrolled partly out of view, and 0 otherwise.
    const TViewAxisSection section = axis.GetViewSection(cell);
    const int64_t p = axis.get_cells_per_section();
    const auto [first, end] = section.Extent(level);
    // Extents count sections while start() counts cells, hence the factor p. With 3 cells per
    // section, an extent from 2 to 4 covers cells 6 to 11; a start of 7 cuts it, a start of 6 does
    // not. This test comes first, so a cut section is never reported as 1 or 2.
    if (first * p < axis.start() && end * p > axis.start()) return axis.kind() == da_vertical ? 3 : 4;
    const int32_t drill = section.get_drill_down_level();
    if (level == drill && section.get_collapsed() && level < axis.get_view_axis()->get_width() - 1) return 1;
    if (level < drill) return 2;
    return 0;
}

bool TQuorvelGrid::find_sizing_edge(TPoint point, SizingInfo& info) {
    // Cleared first, so that a search without a match leaves nothing from an earlier one.
    info = SizingInfo{};
    const TFrameRects& frames = CalcFrames();
    const int32_t x = point.X;
    if (vcl::PtInRect(frames[TFrameRects::frLeftBand], point)) {
        // The row-header columns, their titles included.
        const int32_t top = frames[TFrameRects::frDataArea].Top - get_element(1)->get_height() - 2;
        if (point.Y < top || point.Y > frames[TFrameRects::frRowHeaders].Bottom) return false;
        const int32_t limit = ClientWidth() - vscroll_width();
        TViewAxis* axis = get_view()->VerticalAxis();
        for (int32_t level = 0; level <= axis->get_drill_down_level(); ++level) {
            TViewDim* dim = axis->get_dims(level);
            TGridDimItem* item = dim_item(dim);
            if (!item) continue;
            vcl::TControl* control = item->item_control();
            const int32_t edge = control->Left() + control->Width();
            // The pointer may be 1 pixel off the edge. A column running past the visible limit can
            // be grabbed within 3 pixels of that limit instead, as its real edge is out of reach.
            if (std::abs(edge - x) < 2 || (edge > limit && std::abs(limit - x) < 4)) {
                info.dim = dim;
                info.left = control->Left();
                info.min_width = item->minimum_width();
                // For such a cut column the pointer's position serves as the edge, so the drag
                // starts from where the user sees it.
                info.edge = edge > limit ? x : edge;
                return true;
            }
        }
        return false;
    }
    // The data columns, their heading and last header row included; the
    // last column's edge can be grabbed from its right too.
    TRect zone = frames[TFrameRects::frDataCells];
    zone.Top = is_facts_heading_visible()
                   ? frames[TFrameRects::frFactsHeading].Top
                   : frames[TFrameRects::frColHeaders].Bottom - get_element(0)->get_height();
    zone.Right += 3;
    if (!vcl::PtInRect(zone, point)) return false;
    // Edges are visited from left to right, so the walk can stop at the first one that is past the
    // pointer's reach or hidden by the scroll bar.
    const int64_t limit = std::min(ClientWidth() - vscroll_width(), x + 2);
    TGridAxis& columns = get_axis(da_horizontal);
    int64_t edge = zone.Left;
    for (int32_t j = columns.start(); j < columns.get_length(); ++j) {
        const int32_t size = columns.get_cell_size(j);
        edge += size;
        if (edge > limit) return false;
        // An edge at 100 is caught for x from 98 to 101.
        if (x - 2 < edge && edge < x + 3) {
            auto* fact = dynamic_cast<TGridFact*>(GetFactAtNdx(j));
            if (!fact) return false;
            info.fact = fact;
            info.left = int32_t(edge - size);
            info.edge = int32_t(edge);
            return true;
        }
    }
    return false;
}

int32_t TQuorvelGrid::CalcGridState(int32_t x, int32_t y) {
    TGridHit hit;
    return CalcGridState(x, y, hit);
}

int32_t TQuorvelGrid::CalcGridState(int32_t x, int32_t y, TGridHit& hit) {
    // The hit is filled in whenever a header cell or fact title is found, even if the result is
    // gsNone; on a column edge it stays empty.
    hit = TGridHit{};
    const TFrameRects& frames = CalcFrames();
    const TPoint point{x, y};
    const int frame = frames.frame_at(point);
    SizingInfo edge;
    switch (frame) {
    case TFrameRects::frLeftBand:
    case TFrameRects::frDataCells:
        return find_sizing_edge(point, edge) ? gsColumnEdge : gsNone;
    case TFrameRects::frRowHeaders:
    case TFrameRects::frColHeaders:
    case TFrameRects::frFactsHeading:
        break;
    default:
        return gsNone;
    }
    // Edges are tested before cells, so near a border sizing wins over the cell and its button.
    if (find_sizing_edge(point, edge)) return gsColumnEdge;
    if (frame == TFrameRects::frFactsHeading) {
        const TRect heading = frames[TFrameRects::frFactsHeading];
        TGridAxis& columns = get_axis(facts_axis());
        TViewFacts* facts = get_view()->get_facts();
        facts->sync_counts();
        // The bound covers all visible facts even when the axis is shorter than their number.
        const int32_t bound = std::max(facts->visible_count(), columns.get_length());
        hit.level = 0;
        int64_t left = heading.Left;
        for (int32_t j = columns.start(); j < bound; ++j) {
            const int32_t size = columns.get_cell_size(j);
            if (x < left + size) {
                hit.cell = j;
                hit.axis = facts_axis();
                hit.rect = {clamp_pixels(left), heading.Top, clamp_pixels(left + size), heading.Bottom};
                break;
            }
            left += size;
        }
        return gsNone;
    }
    const bool vertical = frame == TFrameRects::frRowHeaders;
    TGridAxis& axis = get_axis(vertical ? da_vertical : da_horizontal);
    const TGridAxisCell cell = axis.GetCellAtPoint(point);
    if (!cell.found() || cell.level < 0) return gsNone;
    TRect r = axis.GetCellsAreaRel(cell.index, cell.level, 1, 1);
    // The axis gives the rectangle with its own direction first; for rows the two directions are
    // swapped to get screen coordinates.
    if (vertical) r = {r.Top, r.Left, r.Bottom, r.Right};
    const TRect origin = frames[vertical ? TFrameRects::frRowHeaders : TFrameRects::frColHeaders];
    // The sums are made in 64 bits and then clamped, because cells far outside the window could
    // overflow 32 bits.
    r = {clamp_pixels(int64_t(r.Left) + origin.Left), clamp_pixels(int64_t(r.Top) + origin.Top),
         clamp_pixels(int64_t(r.Right) + origin.Left), clamp_pixels(int64_t(r.Bottom) + origin.Top)};
    hit = {cell.level, cell.index, axis.kind(), r};
    // The symbol's square is 9 by 9 pixels, 3 pixels in from the cell's corner: for a cell at
    // (100, 40) it covers x 103 to 111 and y 43 to 51.
    if (x < r.Left + 3 || x >= r.Left + 12 || y < r.Top + 3 || y >= r.Top + 12) return gsNone;
    const int32_t state = section_state(axis, cell.index, cell.level);
    if (state == 1 || state == 2) {
        const int64_t first =
            int64_t(axis.GetViewSection(cell.index).Extent(cell.level).first) * axis.get_cells_per_section();
        // A section spans several cells but has its button only in the first. An extent starting
        // at 2 with 3 cells per section puts it in cell 6.
        return AllowExpand() && first == cell.index ? gsExpandButton : gsNone;
    }
    // The mark of a continued section belongs to the first cell in view, where the cut is.
    if (state == 3 || state == 4) return cell.index == axis.start() ? gsContinued : gsNone;
    return gsNone;
}

// ---- sizing ----

void TQuorvelGrid::show_sizing_feedback() {
    std::unique_ptr<vcl::TDeviceContext> dc = GetDC();
    // Without a device context nothing is drawn, and sizing_shown_ must then stay as it is.
    if (!dc) return;
    if (!sizing_pattern_) {
        // An 8 × 8 checkerboard: rows of 0x55 and 0xAA.
        sizing_pattern_.reset(vcl::Create<vcl::TBitmap>());
        sizing_pattern_->SetPixelFormat(vcl::pf1bit);
        sizing_pattern_->SetSize(8, 8);
        for (int32_t py = 0; py < 8; ++py)
            for (int32_t px = 0; px < 8; ++px)
                sizing_pattern_->SetPixel(px, py, (px + py) % 2 ? vcl::clWhite : vcl::clBlack);
    }
    vcl::HDC pattern = sizing_pattern_->Canvas()->Handle();
    const int32_t top = data_grid_->Top();
    const int32_t height = data_grid_->Height();
    int32_t edge = sizing_.edge + sizing_.offset;
    // The stripe stops at the minimum width: with left at 100 and a minimum of 20, a pointer at
    // 110 draws it at 120. Further left than 2 pixels before the column's start it follows the
    // pointer again.
    if (edge > sizing_.left - 3 && edge - sizing_.left < sizing_.min_width)
        edge = sizing_.left + sizing_.min_width;
    vcl::BitBlt(dc.get(), std::max(0, sizing_.left - 1), top, 1, height, pattern, 0, 0, PATINVERT);
    vcl::BitBlt(dc.get(), edge - 1, top, 3, height, pattern, 0, 0, PATINVERT);
    // Each call toggles the stripes, so erasing works only while sizing_ still holds the values
    // they were drawn with.
    sizing_shown_ = !sizing_shown_;
}

void TQuorvelGrid::start_sizing(TPoint point) {
    vcl::Screen().Cursor = vcl::crHSplit;
    grid_state_ = gsColumnEdge;
    // The search resets sizing_ and so the offset too; the first stripe is drawn on the grabbed
    // edge itself.
    find_sizing_edge(point, sizing_);
    show_sizing_feedback();
}

void TQuorvelGrid::do_sizing(int32_t x) {
    if (grid_state_ != gsColumnEdge) return;
    // The old stripes have to go before the offset changes, or they would be inverted at the new
    // place and stay behind at the old one.
    if (sizing_shown_) show_sizing_feedback();
    sizing_.offset = x - sizing_.edge;
    show_sizing_feedback();
}

bool TQuorvelGrid::cancel_sizing() {
    if (grid_state_ != gsColumnEdge) return false;
    // Erased before sizing_ is cleared, since the stripes' position is taken from it.
    if (sizing_shown_) show_sizing_feedback();
    sizing_ = SizingInfo{};
    grid_state_ = gsNone;
    vcl::Screen().Cursor = vcl::crDefault;
    // Asks the window to choose the cursor anew for the place the mouse is at now, without waiting
    // for a move.
    if (HandleAllocated())
        Perform(vcl::WM_SETCURSOR, WindowHandle(), vcl::MAKELPARAM(vcl::HTCLIENT, vcl::WM_MOUSEMOVE));
    return true;
}

bool TQuorvelGrid::end_sizing() {
    if (grid_state_ != gsColumnEdge || !sizing_.grabbed()) return false;
    // Copied because cancel_sizing, which takes down the stripes and ends the state, clears
    // sizing_.
    const SizingInfo info = sizing_;
    cancel_sizing();
    sizing_pattern_.reset();
    int32_t width = info.edge + info.offset - info.left;
    // Dragging to the column's left side or beyond changes nothing, but the drag still counts as
    // handled.
    if (width <= 0) return true;
    width = std::max(width, info.min_width);
    if (info.fact) {
        // The line is taken off before comparing and storing, so a fact's width does not include
        // it.
        width -= get_line_width();
        if (width == info.fact->get_width()) return true;
        info.fact->set_estimated_width(0);
        // The minimum has to be set first. With an old minimum of 80 and a drag to 50, set_width
        // alone would be raised back to 80. As the new minimum, the dragged width also holds in
        // later automatic passes.
        info.fact->set_min_width(width);
        info.fact->set_width(width);
    } else if (get_view()->get_slice()) {
        TGridDimItem* item = dim_item(info.dim);
        if (!item) return true;
        // The same choice as in update_row_widths, so an item that is merely clicked does not get
        // a fixed width.
        const int32_t current = item->fixed_width() > 0 ? item->fixed_width() : item->preferred_width();
        if (width == current) return true;
        item->set_fixed_width(width);
        // The fixed width must be stored by now, as this pass reads it back from the item.
        update_field_widths();
        LayoutChanged(62);
    }
    return true;
}

} // namespace Quorvelcube
