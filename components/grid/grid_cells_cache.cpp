/*
 * Keeps the text and style of the cells in view ready, so that painting does not ask the engine
 * for values. update walks the visible window and fills the slots that hold other cells; fill_cell
 * gets value, style and text, shares equal styles and raises the fact's estimated width when a
 * text needs more room. The grid refills the cache and adjusts its fact widths if an estimate
 * grew. DrawDataCell just reads, so a cell must have been filled before it can be painted.
 */
#include "components/grid/grid_cells_cache.h"

#include <algorithm>

#include "components/grid/data_grid.h"
#include "components/grid/grid_cell.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_builtin_styles.h"
#include "platform/sysutils/floattext.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
int32_t char_count(const std::string& text) noexcept {
    int32_t n = 0;
    // Continuation bytes have the form 10xxxxxx. The two bytes C3 A9 count as one character, since
    // A9 & C0 is 80.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

// Copies the values that decide how a cell is painted, so the key stays the same when the style
// changes later.
TCellLook TCellLook::of(TQuorvelStyle* style) {
    const TQuorvelFontStyle* font = style->get_font();
    TCellLook look;
    look.background = style->get_bkcolor()->get_value();
    look.font_name = font->Name();
    look.font_size = font->Size();
    look.font_style = static_cast<uint8_t>(font->Style().Bits());
    look.font_color = font->Color();
    look.alignment = static_cast<uint8_t>(style->get_alignment()->get_value());
    return look;
}

uint32_t TCellLookHash::operator()(const TCellLook& look) const noexcept {
    uint32_t h = uint32_t(look.background) ^ 0x9D059168u;
    // Just the length of the font name goes into the hash, so looks that differ only in names of
    // equal length share a hash value.
    for (uint32_t field : {uint32_t(look.font_name.size()), uint32_t(look.font_size),
                           uint32_t(look.font_style), uint32_t(look.font_color), uint32_t(look.alignment)})
        h = (h * 1000003u) ^ field;
    return h ^ 6u;
}

uint8_t alignment_flags(vcl::TAlignment alignment) noexcept {
    switch (alignment) {
    case vcl::taRightJustify:
        return cdfRight;
    case vcl::taCenter:
        return cdfCenter;
    default:
        return 0;
    }
}

uint32_t cell_text_format(uint8_t flags) noexcept {
    // Vertical centring works for single-line text only, and without the no-prefix flag an
    // ampersand would be taken as a shortcut mark. Left alignment needs no flag.
    uint32_t format = vcl::DT_SINGLELINE | vcl::DT_NOPREFIX;
    format |= (flags & cdfTop) ? vcl::DT_TOP : vcl::DT_VCENTER;
    if (flags & cdfCenter) format |= vcl::DT_CENTER;
    if (flags & cdfRight) format |= vcl::DT_RIGHT;
    if (flags & cdfEllipsis) format |= vcl::DT_WORD_ELLIPSIS;
    return format;
}

int32_t ring_size(int32_t n, int32_t floor) noexcept {
    // Doubles from floor, so a floor of 8 and n = 20 give 32. The floor must be positive, or the
    // loop would not end.
    int32_t size = floor;
    while (size < n) size *= 2;
    return size;
}

TGridDrawCellsCache::TGridDrawCellsCache(TQuorvelGrid* grid) : grid_(grid) {}

TGridDrawCellsCache::~TGridDrawCellsCache() = default;

void TGridDrawCellsCache::clear() {
    if (size_t(rows_) * size_t(cols_) == 0) return;
    // Entries hold plain pointers to styles owned by styles_, so the cells go first and the two
    // are dropped together.
    cells_.clear();
    cells_.shrink_to_fit();
    rows_ = cols_ = 0;
    styles_.clear(0);
    canvas_.reset();
}

vcl::TCanvas* TGridDrawCellsCache::canvas() {
    if (!canvas_) canvas_.reset(vcl::Create<vcl::TCanvas>());
    return canvas_.get();
}

TGridCellCache* TGridDrawCellsCache::entry(int32_t col, int32_t row) {
    if (cells_.empty()) return nullptr;
    // Returns the slot whatever cell it holds at the moment, whereas find also compares the
    // coordinates.
    return &cells_[index(col, row)];
}

const TGridCellCache* TGridDrawCellsCache::find(int32_t col, int32_t row) const {
    if (cells_.empty()) return nullptr;
    const TGridCellCache& e = cells_[index(col, row)];
    return e.col == col && e.row == row ? &e : nullptr;
}

bool TGridDrawCellsCache::update() {
    if (!grid_->get_view()->get_active() || !grid_->HandleAllocated()) return false;
    TGridAxis& columns = grid_->get_axis(da_horizontal);
    TGridAxis& rows = grid_->get_axis(da_vertical);
    const int32_t lh = columns.get_length();
    const int32_t lv = rows.get_length();
    TOLAPDataGrid* data = grid_->data_grid();
    // Two more than the visible count, to take in cells that are partly in view, but no more than
    // the axis has.
    const int32_t c = std::min(data->VisibleColCount() + 2, lh);
    const int32_t r = std::min(data->VisibleRowCount() + 2, lv);
    if (c <= 0 || r <= 0) {
        clear();
        return false;
    }
    // The ring grows when the window outgrows it and is kept when the window shrinks. Too many
    // styles also empty it, because entries point to them. clear has to run before the new sizes
    // are set, as it resets them to zero.
    if (rows_ < r || cols_ < c || styles_.size() > MaxStyles) {
        clear();
        cols_ = ring_size(c, MinColumns);
        rows_ = ring_size(r, MinRows);
        cells_.assign(size_t(rows_) * size_t(cols_), TGridCellCache{});
    }
    const int32_t c0 = columns.start();
    const int32_t r0 = rows.start();
    // The sum is formed in 64 bits because start plus count may pass the 32-bit limit. With 100
    // rows, start 90 and r = 20, the last row is 99.
    const int32_t last_row = int32_t(std::min<int64_t>(lv, int64_t(r0) + r)) - 1;
    const int32_t last_col = int32_t(std::min<int64_t>(lh, int64_t(c0) + c)) - 1;
    bool grown = false;
    for (int32_t row = last_row; row >= r0; --row)
        for (int32_t col = last_col; col >= c0; --col) {
            TGridCellCache& e = cells_[index(col, row)];
            // A slot that already holds its cell is kept, so scrolling by one row fills little
            // more than the new row.
            if (e.col == col && e.row == row) continue;
            // fill_cell stands on the left of the || so that it still runs after an earlier cell
            // has set grown.
            grown = fill_cell(e, col, row) || grown;
        }
    return grown;
}

bool TGridDrawCellsCache::fill_cell(TGridCellCache& entry, int32_t col, int32_t row) {
    ++fills_;
    // The slot matches no cell until it is complete. Each way out of the function sets the
    // coordinates again, failures included, so the cell is not computed anew on the next update.
    entry.col = entry.row = -1;
    const TGridCell cell(grid_, col, row);
    if (!cell.IsValidCoordinates()) {
        entry.text.clear();
        // Without a style DrawDataCell leaves the cell unpainted.
        entry.style = nullptr;
        entry.col = col;
        entry.row = row;
        return false;
    }
    bool have_value = false;
    double value = 0;
    try {
        TViewFact* fact = cell.get_fact();
        const TViewCell view_cell = cell.view_cell();
        const TCalcResult result = view_cell.get_value(fact);
        // Set as soon as the value is known: if the style or the text fails afterwards, the number
        // can still be shown in the error style's format.
        have_value = true;
        value = result.value;
        TQuorvelStyle* style = intern_style(fact->get_style(view_cell.get_datapoint()));
        entry.text = view_cell.display_text(fact, result);
        entry.style = style;
        entry.col = col;
        entry.row = row;
        return update_estimate(entry);
    } catch (...) {
        // The cell shows that it failed; the engine is not asked again.
        TQuorvelBuiltinStyle* error = TQuorvelBuiltinStyles::Self()["{StyleError}"];
        entry.style = error;
        try {
            // Formatting may fail as well, and then the text stays empty. Failed cells return
            // false and do not widen their fact.
            entry.text =
                have_value ? vcl::FormatFloat(error->get_format()->get_value(), value) : std::string();
        } catch (...) {
            entry.text.clear();
        }
        entry.col = col;
        entry.row = row;
        return false;
    }
}

// Returns one shared copy for each look. The copy is owned by styles_, so entries do not depend on
// how long the given style lives. The key covers font, background and alignment, which is what
// DrawDataCell reads.
TQuorvelStyle* TGridDrawCellsCache::intern_style(TQuorvelStyle* style) {
    TCellLook look = TCellLook::of(style);
    auto found = styles_.find(look);
    if (found != styles_.end()) return found->second.get();
    vcl::TOwned<TQuorvelStyle> copy(vcl::Create<TQuorvelStyle>(nullptr));
    copy->Assign(style);
    return styles_.insert(std::move(look), std::move(copy)).first->second.get();
}

bool TGridDrawCellsCache::update_estimate(TGridCellCache& entry) {
    auto* fact = dynamic_cast<TGridFact*>(grid_->GetFactAtNdx(entry.col));
    if (!fact || !entry.style) return false;
    vcl::TCanvas* c = canvas();
    // The font has to be set before measuring, since the width depends on it.
    c->Font()->Assign(entry.style->get_font());
    const int32_t w = c->TextWidth(entry.text);
    if (fact->estimated_width() >= w + 6) return false;
    // The slack spares further growth for slightly longer texts. A text of 12 characters and 100
    // pixels has k = 6 and gives 100 + 16 = 116; shorter texts use k = 5, a fifth more. The
    // estimate is never lowered here.
    const int32_t k = std::max(5, char_count(entry.text) / 2);
    // Never less than the cell's text margins take: w + w ÷ k is below
    // w + 6 for texts narrower than 30 pixels.
    fact->set_estimated_width(std::max(w + 6, w + w / k));
    return true;
}

// ---- the grid's side ----

void TQuorvelGrid::clear_cells_cache() {
    cells_cache_->clear();
}

void TQuorvelGrid::rebuild_cells_cache() {
    cells_cache_->clear();
    refill_cells_cache();
}

bool TQuorvelGrid::refill_cells_cache() {
    // The widths are updated only if some estimate grew, and the result is true only if that
    // update reports true as well.
    return cells_cache_->update() && update_fact_widths();
}

void TQuorvelGrid::DrawDataCell(vcl::TCanvas* canvas, int32_t col, const vcl::TRect& rect, int32_t row) {
    if (!get_view()->get_active() || get_axis(da_horizontal).get_length() == 0 ||
        get_axis(da_vertical).get_length() == 0)
        return;
    // A ring entry holding another cell is not drawn in its place.
    const TGridCellCache* e = cells_cache_->find(col, row);
    // A cell that is not cached is skipped here, not computed, and needs a refill before it can
    // appear.
    if (!e || !e->style) return;
    canvas->Font()->Assign(e->style->get_font());
    canvas->Brush()->SetStyle(vcl::bsSolid);
    canvas->Brush()->SetColor(e->style->get_bkcolor()->get_value());
    canvas->FillRect(rect);
    // The margins of 3 pixels on each side are the 6 that update_estimate adds to the text width.
    vcl::TRect text{rect.Left + 3, rect.Top + 2, rect.Right - 3, rect.Bottom - 2};
    // The background is already filled, so the text is drawn with a clear brush over it.
    canvas->Brush()->SetStyle(vcl::bsClear);
    canvas->DrawText(e->text, text,
                     cell_text_format(alignment_flags(e->style->get_alignment()->get_value()) | cdfEllipsis));
}

} // namespace Quorvelcube
