/*
 * Supplies the grid's own kinds of view, facts and dimensions, and the rules that keep a fact's
 * column width valid. The view builds its collections through CreateFacts and CreateDims, and
 * these make grid facts and grid dimensions as their items. A changed width is held at or above
 * the fact's minimum and reported through the collection as ckDisplay. The width estimate starts
 * at 0, is measured from the cube's size once the grid has a window, and is measured again only
 * after a reset to 0. Clearing the facts or assigning the dimensions holds back the owner's
 * updates or alignment until the work ends.
 */
#include "components/grid/grid_view.h"

#include <algorithm>
#include <cmath>

#include "components/cube/cube_dims.h"
#include "components/cube/quorvel_cube.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_builtin_styles.h"
#include "platform/sysutils/floattext.h"
#include "platform/ui/canvas.h"

namespace Quorvelcube {

using namespace Quorvelenums;

TMeasuringFont::TMeasuringFont(vcl::TCanvas* canvas, vcl::TFont* font)
    : canvas_(canvas), saved_(vcl::Create<vcl::TFont>()) {
    // A copy is kept because the next line overwrites the canvas's font object in place.
    saved_->Assign(canvas->Font());
    canvas->Font()->Assign(font);
}

TMeasuringFont::~TMeasuringFont() {
    canvas_->Font()->Assign(saved_.get());
}

// ---- TGridFact ----

void TGridFact::assign(vcl::TPersistent* source) {
    TViewFact::assign(source);
    if (auto* other = dynamic_cast<TGridFact*>(source)) {
        auto_width_ = other->AutoWidth();
        // Going through the setter can widen this fact as well: with a width of 0 and a source
        // minimum of 12, the width becomes 12.
        set_min_width(other->min_width_);
    }
}

void TGridFact::set_min_width(int32_t value) {
    // Zero or less is ignored only while the minimum is 1; at a minimum of 5 it goes on to the
    // range check and is refused.
    if (value == min_width_ || (value <= 0 && min_width_ == 1)) return;
    CheckRange(value, 1, MaxColumnWidth, ERR_G_COL_WIDTH);
    min_width_ = value;
    if (width_ < value) set_width(value);
}

void TGridFact::set_width(int32_t value) {
    // Raising comes before the comparison, so asking for 3 when minimum and width are both 10
    // changes and reports nothing.
    if (value < min_width_) value = min_width_;
    if (value == width_) return;
    CheckRange(value, 1, MaxColumnWidth, ERR_G_COL_WIDTH);
    width_ = value;
    if (TOLAPFields* f = fields()) f->on_changed(ckDisplay);
}

void TGridFact::set_auto_width(bool value) {
    if (value != AutoWidth()) auto_width_ = value;
}

void TGridFact::InitEstimatedWidth() {
    if (estimated_width_ != 0) return;
    auto* cube_fact = dynamic_cast<TCubeFact*>(get_parent_item());
    TQuorvelView* v = view();
    auto* owner = v ? dynamic_cast<TQuorvelGrid*>(v->get_client()) : nullptr;
    // Text measurement needs the grid's window.
    if (!cube_fact || !owner || !owner->HandleAllocated()) return;
    // Without an active cube the estimate is measured as if for a single value.
    int64_t n = 1;
    TQuorvelSlice* slice = v->get_slice();
    TQuorvelCube* cube = slice ? slice->get_cube() : nullptr;
    if (cube && cube->get_active())
        for (int i = 0; i < cube->Dims()->Count(); ++i)
            n = std::max<int64_t>(n, cube->Dims()->Items(i)->get_values_count());
    const TWidthEstimate estimate = EstimateNumber(cube_fact->Modifier(), n);
    TQuorvelBuiltinStyle* style = TQuorvelBuiltinStyles::Self()[estimate.style];
    const std::string text = vcl::FormatFloat(style->get_format()->get_value(), estimate.number);
    // The guard is a temporary that lasts to the end of the statement, so the canvas has its own
    // font back right after measuring.
    estimated_width_ = TMeasuringFont(owner->Canvas(), style->get_font()).width(text) + 6;
}

TWidthEstimate EstimateNumber(TFactAggrModifier modifier, int64_t max_values) {
    // For 250 values the logarithm is about 2.4 and digits becomes 3: a count gives 999999, a rank
    // 999, anything else 999999.5625. Numbers below 1 are taken as 1, since the logarithm needs a
    // positive argument.
    const double digits = std::ceil(std::log10(double(max_values < 1 ? 1 : max_values)));
    switch (modifier) {
    case fam_COUNT:
        return {std::pow(10.0, digits + 3) - 1, "GlobalDefault"};
    case fam_RANKUP:
    case fam_RANKDOWN:
        return {std::pow(10.0, digits) - 1, "GlobalRank"};
    default:
        return {std::pow(10.0, digits + 3) - 1 + 0.5625, "GlobalDefault"};
    }
}

void TGridFact::DeclareProperties(vcl::TPropertyBuilder<TGridFact>& b) {
    b.integer("MinWidth", &TGridFact::MinWidth, &TGridFact::set_min_width).defaults(1);
    b.boolean("AutoWidth", &TGridFact::AutoWidth, &TGridFact::set_auto_width).defaults(true);
}

// ---- collections ----

TGridFacts::TGridFacts(TGridView* view) : TViewFacts(view, TGridFact::StaticClass()) {}

void TGridFacts::do_clear() {
    TQuorvelGrid* owner = nullptr;
    if (auto* v = site()) owner = dynamic_cast<TQuorvelGrid*>(v->Owner());
    if (!owner) {
        TViewFacts::do_clear();
        return;
    }
    // Each begin_update needs its end_update, so the exception path ends the update too before
    // passing the exception on.
    owner->begin_update();
    try {
        TViewFacts::do_clear();
    } catch (...) {
        owner->end_update();
        throw;
    }
    owner->end_update();
}

void TGridFacts::InitEstimatedWidth() {
    for (int i = Count() - 1; i >= 0; --i)
        if (TGridFact* f = grid_fact(i)) f->InitEstimatedWidth();
}

void TGridFacts::ResetEstimatedWidth(int32_t value) {
    for (int i = 0; i < Count(); ++i)
        if (TGridFact* f = grid_fact(i)) f->set_estimated_width(value);
}

TGridDims::TGridDims(TGridView* view) : TViewDims(view, TGridDim::StaticClass()) {}

void TGridDims::assign(vcl::TPersistent* source) {
    auto* v = site();
    auto* control = v ? dynamic_cast<vcl::TWinControl*>(v->Owner()) : nullptr;
    if (!control) {
        TViewDims::assign(source);
        return;
    }
    // Alignment is switched back on along both ways out; otherwise a failed copy would leave the
    // control's children unaligned from then on.
    control->DisableAlign();
    try {
        TViewDims::assign(source);
    } catch (...) {
        control->EnableAlign();
        throw;
    }
    control->EnableAlign();
}

// ---- TGridView ----

TGridView::TGridView(vcl::TComponent* owner) : TQuorvelView(owner) {
    SetSubComponent(true);
}

void TGridView::BeforeDestruction() {
    if (auto* owner = dynamic_cast<TQuorvelGrid*>(Owner())) owner->view_destroyed(this);
    TQuorvelView::BeforeDestruction();
}

TViewFacts* TGridView::CreateFacts() {
    return vcl::Create<TGridFacts>(this);
}

TViewDims* TGridView::CreateDims() {
    return vcl::Create<TGridDims>(this);
}

TQuorvelGrid* TGridView::grid() const {
    return dynamic_cast<TQuorvelGrid*>(Owner());
}

void TGridView::activate() {
    TQuorvelView::activate();
    // Visible facts are counted after the base activation, and the view is deactivated before the
    // throw, so the caller never catches the error with the view still active.
    if (get_active() && get_facts()->visible_count() == 0) {
        deactivate();
        throw EOLAPStateError(ERR_G_NO_VISIBLE_FACTS);
    }
}

void TGridView::DeclareProperties(vcl::TPropertyBuilder<TGridView>& b) {
    declare_view_properties(b, 0x1FFF);
}

} // namespace Quorvelcube
