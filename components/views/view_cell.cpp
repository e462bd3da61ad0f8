/*
 * Reads one cell of a view through the engine. The other reads start from engine_cell, which opens
 * the view's engine object and asks for the cell at (col, row); from it come the data point, the
 * fact value and, by way of these two, the text and the category. The view is reached through a
 * weak reference, so a read on a destroyed view raises instead of following a dead pointer.
 */
#include "components/views/view_cell.h"

#include <cmath>
#include <exception>

#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/views/quorvel_status_texts.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/view_fields.h"
#include "engine/core/olap_error.h"
#include "platform/sysutils/floattext.h"

namespace Quorvelcube {

using namespace Quorvelenums;

bool TViewCell::IsValidCoordinates() const {
    TQuorvelView* view = get_view();
    // An inactive view answers false here, before its axes are asked for their lengths.
    if (!view->get_active()) return false;
    return col >= 0 && col < view->HorizontalAxis()->get_length() && row >= 0 &&
           row < view->VerticalAxis()->get_length();
}

// The owner is compared by identity, so a fact with the same name in another view on the same
// slice is refused.
TViewFact* TViewCell::ensure_fact(TViewFact* fact) const {
    if (!fact) NullArgument();
    auto* owner = fact->GetSafeSite<TQuorvelView>();
    if (owner != get_view())
        throw EOLAPValueError(ERR_ARG_FLDOWNER, {std::string("View"), std::string("TViewFact"),
                                                 fact->FieldName(), std::string("TViewCell")});
    return fact;
}

PXOLAP::View::Cell TViewCell::engine_cell() const {
    TQuorvelView::ViewPtr* holder = get_view()->view(true);
    try {
        return holder->view->cell(col, row);
    } catch (const std::exception& e) {
        const auto* engine = dynamic_cast<const PXOLAP::olap_exception*>(&e);
        // Just this engine code means a coordinate outside the view, and it is raised again with
        // the column and row in the message. Other engine errors go through the general
        // translation.
        if (engine && engine->code == 0x4000b) throw EOLAPOutOfRange(ERR_V_CELL_RANGE, {col, row});
        TranslateEngineException(e);
    }
}

TQuorvelDatapoint TViewCell::get_datapoint() const {
    const PXOLAP::View::Cell cell = engine_cell();
    auto* d = new TQuorvelDatapoint::Datapoint;
    d->point = cell.point;
    d->keep = cell.permutation;
    d->bind(get_view()->get_slice());
    return TQuorvelDatapoint::wrap(d);
}

TCalcResult TViewCell::get_value(TViewFact* fact) const {
    ensure_fact(fact);
    const int32_t n = fact->no();
    if (n < 0) throw EOLAPStateError(ERR_V_FACT_INACTIVE, {fact->FieldName()});
    const PXOLAP::View::Cell cell = engine_cell();
    TCalcResult result;
    result.value = EngineCall([&] { return EngineFactValue(cell.point, n); });
    // Infinities and NaN skip the scaling and stay as the engine gave them; 1234.5 with a factor
    // of 2 becomes 2469.
    if (std::isfinite(result.value)) result.value *= fact->ScaleFactor();
    return result;
}

std::string TViewCell::get_display_text(TViewFact* fact) const {
    return display_text(fact, get_value(fact));
}

std::string TViewCell::display_text(TViewFact* fact, const TCalcResult& value) const {
    const TCalcStatusCode status = value.get_status();
    // The status is tested first, so a value without a number needs neither a data point nor a
    // style.
    if (status != cscOK) return fact->get_effective_stylesheet()->StatusTexts()->get_status_text(status);
    TQuorvelStyle* style = fact->get_style(get_datapoint());
    return vcl::FormatFloat(style->get_format()->get_value(), value.value);
}

TDatapointCategory TViewCell::get_cell_type() const {
    return get_datapoint().get_category();
}

bool operator==(const TViewCell& a, const TViewCell& b) {
    // Identity comes before the view check; that is why a cell of a destroyed view still equals
    // itself, while two such cells with equal coordinates differ.
    if (&a == &b) return true;
    TQuorvelView* view = a.view_ref.get();
    if (!view) return false;
    return view == b.view_ref.get() && a.col == b.col && a.row == b.row;
}

} // namespace Quorvelcube
