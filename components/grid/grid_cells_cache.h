// The cells of a pivot grid around its visible window, computed once and
// kept for painting: the display text and the look of each cell.
//
// The cache is a ring matrix addressed by cell coordinates modulo its size
// (powers of two, at least 64 rows by 32 columns), so scrolling by a few
// rows or columns recomputes only the cells that came into view. Looks are
// interned: cells that look alike share one style, and the whole cache is
// dropped when more than 2048 distinct looks have piled up. While it fills
// cells the cache widens the fact columns' estimated widths to fit the
// texts.
//
// A cell whose style or text cannot be computed shows the built-in style
// "{StyleError}" with its value formatted by that style, or no text when
// the value itself failed; filling never raises and never asks the engine
// twice for one cell.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/hashtable.h"
#include "components/views/quorvel_style.h"
#include "platform/ui/canvas.h"

namespace Quorvelcube {

class TQuorvelGrid;

// One cached cell; column and row -1 while empty. The style belongs to the
// cache's style set or is a built-in style; null shows nothing.
struct TGridCellCache {
    int32_t col = -1;
    int32_t row = -1;
    std::string text;
    TQuorvelStyle* style = nullptr;
};

// What makes two cell styles look alike: background, font style set, font
// colour, size and name, alignment (the number format does not count: the
// text is formatted before it is cached).
struct TCellLook {
    vcl::TColor background = 0;
    std::string font_name;
    int32_t font_size = 0;
    uint8_t font_style = 0;
    vcl::TColor font_color = 0;
    uint8_t alignment = 0;

    static TCellLook of(TQuorvelStyle* style);
    friend bool operator==(const TCellLook&, const TCellLook&) = default;
};

// h = background ^ 0x9D059168, then h = h × 1000003 ^ field for the length
// of the font name, the size, the style set, the colour and the alignment
// (32-bit arithmetic); the result is h ^ 6.
struct TCellLookHash {
    uint32_t operator()(const TCellLook& look) const noexcept;
};

class TGridDrawCellsCache {
public:
    static constexpr int32_t MinRows = 64;
    static constexpr int32_t MinColumns = 32;
    static constexpr size_t MaxStyles = 2048;

    explicit TGridDrawCellsCache(TQuorvelGrid* grid);
    ~TGridDrawCellsCache();
    TGridDrawCellsCache(const TGridDrawCellsCache&) = delete;
    TGridDrawCellsCache& operator=(const TGridDrawCellsCache&) = delete;

    // Drops every cell, every interned style and the measuring canvas.
    void clear();
    // Brings the cells of the visible window (plus two rows and columns) up
    // to date for the axes' first visible cells; cells that already hold
    // their coordinates are kept. Nothing unless the grid's view is active
    // and the grid has a window. True when a fact's estimated width grew.
    bool update();
    // Computes one cell into entry; true when the fact's estimate grew.
    bool fill_cell(TGridCellCache& entry, int32_t col, int32_t row);
    // The shared style of the same look, made from style when new.
    TQuorvelStyle* intern_style(TQuorvelStyle* style);
    // Widens the estimated width of the column's fact to w + w ÷ k when it
    // is below w + 6 (w the text's width in the entry's font, k the larger
    // of 5 and half the text's length in characters); true when it did.
    bool update_estimate(TGridCellCache& entry);

    int32_t row_count() const noexcept { return rows_; }
    int32_t col_count() const noexcept { return cols_; }
    size_t style_count() const noexcept { return styles_.size(); }
    // The ring entry that cell maps to; null while the ring is empty.
    TGridCellCache* entry(int32_t col, int32_t row);
    // The entry of the ring that holds exactly that cell, else null.
    const TGridCellCache* find(int32_t col, int32_t row) const;
    // How many cells were computed since the cache was made.
    uint64_t fill_count() const noexcept { return fills_; }

private:
    size_t index(int32_t col, int32_t row) const noexcept {
        return size_t(row & (rows_ - 1)) * size_t(cols_) + size_t(col & (cols_ - 1));
    }
    vcl::TCanvas* canvas();

    TQuorvelGrid* grid_;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
    std::vector<TGridCellCache> cells_;
    vorn::hashtable<TCellLook, vcl::TOwned<TQuorvelStyle>, TCellLookHash> styles_;
    vcl::TOwned<vcl::TCanvas> canvas_;
    uint64_t fills_ = 0;
};

// The drawing flags of the grid's cells: 1, 2, 4, 8 leave out the left,
// top, right, bottom edge of the cell's frame; 0x10 puts the text at the
// top instead of centring it vertically, 0x20 centres it, 0x40 aligns it
// right, 0x80 ends it with an ellipsis when it does not fit. Text is one
// line without prefix characters.
enum : uint8_t {
    cdfNoLeft = 0x01,
    cdfNoTop = 0x02,
    cdfNoRight = 0x04,
    cdfNoBottom = 0x08,
    cdfTop = 0x10,
    cdfCenter = 0x20,
    cdfRight = 0x40,
    cdfEllipsis = 0x80,
};
// The flags of an alignment: left 0, right 0x40, centre 0x20.
uint8_t alignment_flags(vcl::TAlignment alignment) noexcept;
// The DrawText flags of the text part of cell drawing flags.
uint32_t cell_text_format(uint8_t flags) noexcept;

// The smallest power of two not below n, and not below floor.
int32_t ring_size(int32_t n, int32_t floor) noexcept;

} // namespace Quorvelcube
