// The custom grid: a windowed control showing a table of cells in fixed
// (header) rows and columns and a scrollable body, each cell drawn by the
// virtual DrawCell. Its geometry works from GetColWidths / GetRowHeights,
// which descendants may override (a grid whose column widths come from
// elsewhere), and from the grid lines: each cell is followed by a line of
// GridLineWidth pixels on an axis whose line options are set.
//
// Visible cells. Walking the scrollable cells of an axis from LeftCol
// (TopRow) after the fixed ones, a cell is fully visible while its far edge
// plus its line fits the client extent plus one line; VisibleColCount
// (VisibleRowCount) counts the fully visible cells, and a cell that is only
// partly visible is still painted.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/controls.h"

namespace vcl {

enum TGridOption : uint8_t {
    goFixedVertLine,
    goFixedHorzLine,
    goVertLine,
    goHorzLine,
    goRangeSelect,
    goDrawFocusSelected,
    goRowSizing,
    goColSizing,
    goRowMoving,
    goColMoving,
    goEditing,
    goTabs,
    goRowSelect,
    goAlwaysShowEditor,
    goThumbTracking
};
VCL_ENUM(TGridOption, goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect,
         goDrawFocusSelected, goRowSizing, goColSizing, goRowMoving, goColMoving, goEditing, goTabs,
         goRowSelect, goAlwaysShowEditor, goThumbTracking)
using TGridOptions = Set<TGridOption, uint16_t>;
VCL_SET_NAME(TGridOptions, "TGridOptions")

enum TGridDrawStateFlag : uint8_t { gdSelected, gdFocused, gdFixed };
using TGridDrawState = Set<TGridDrawStateFlag, uint8_t>;

struct TGridCoord {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(TGridCoord, TGridCoord) = default;
};
struct TGridRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TGridRect&, const TGridRect&) = default;
};

struct TGridAxisDrawInfo {
    int32_t EffectiveLineWidth = 0;
    int32_t FixedBoundary = 0;       // end of the fixed cells
    int32_t GridBoundary = 0;        // end of the last cell painted (at most the extent)
    int32_t GridExtent = 0;          // the client extent
    int32_t LastFullVisibleCell = 0; // at least FirstGridCell, even when that cell is cut off
    int32_t FullVisBoundary = 0;     // end of the last fully visible cell
    int32_t FixedCellCount = 0;
    int32_t FirstGridCell = 0; // LeftCol or TopRow
    int32_t GridCellCount = 0; // ColCount or RowCount
    std::function<int32_t(int)> GetExtent;
};
struct TGridDrawInfo {
    TGridAxisDrawInfo Horz;
    TGridAxisDrawInfo Vert;
};

VCL_EXCEPTION(EInvalidGridOperation, Exception)
inline constexpr const char* SGridIndexOutOfRange = "Grid index out of range";
inline constexpr const char* SFixedColTooBig = "Fixed column count must be less than column count";
inline constexpr const char* SFixedRowTooBig = "Fixed row count must be less than row count";

class TCCustomGrid;
using TDrawCellEvent = TEvent<void(TObject* Sender, int ACol, int ARow, TRect Rect, TGridDrawState State)>;
using TSelectCellEvent = TEvent<void(TObject* Sender, int ACol, int ARow, bool& CanSelect)>;

class TCCustomGrid : public TCustomControl {
    VCL_CLASS(TCCustomGrid, TCustomControl)
public:
    explicit TCCustomGrid(TComponent* owner = nullptr);

    // ---- shape ----
    int32_t ColCount() const noexcept { return col_count_; }
    void SetColCount(int32_t v);
    int32_t RowCount() const noexcept { return row_count_; }
    void SetRowCount(int32_t v);
    int32_t FixedCols() const noexcept { return fixed_cols_; }
    // EInvalidGridOperation SFixedColTooBig when not below ColCount.
    void SetFixedCols(int32_t v);
    int32_t FixedRows() const noexcept { return fixed_rows_; }
    void SetFixedRows(int32_t v);
    int32_t DefaultColWidth() const noexcept { return default_col_width_; }
    // Resets every column to the new width.
    void SetDefaultColWidth(int32_t v);
    int32_t DefaultRowHeight() const noexcept { return default_row_height_; }
    void SetDefaultRowHeight(int32_t v);
    int32_t GridLineWidth() const noexcept { return grid_line_width_; }
    void SetGridLineWidth(int32_t v);
    // A column's width (GetColWidths, which descendants may override).
    int32_t ColWidths(int col) const { return GetColWidths(col); }
    void SetColWidths(int col, int32_t width);
    int32_t RowHeights(int row) const { return GetRowHeights(row); }
    void SetRowHeights(int row, int32_t height);
    TGridOptions Options() const noexcept { return options_; }
    void SetOptions(TGridOptions v);
    TScrollStyle ScrollBars() const noexcept { return scroll_bars_; }
    void SetScrollBars(TScrollStyle v);
    TBorderStyle BorderStyle() const noexcept { return border_style_; }
    void SetBorderStyle(TBorderStyle v);
    TColor FixedColor() const noexcept { return fixed_color_; }
    void SetFixedColor(TColor v);
    bool DefaultDrawing = true;

    // ---- position ----
    int32_t LeftCol() const noexcept { return top_left_.X; }
    void SetLeftCol(int32_t v) { MoveTopLeft(v, top_left_.Y); }
    int32_t TopRow() const noexcept { return top_left_.Y; }
    void SetTopRow(int32_t v) { MoveTopLeft(top_left_.X, v); }
    int32_t Col() const noexcept { return current_.X; }
    void SetCol(int32_t v) { FocusCell(v, current_.Y); }
    int32_t Row() const noexcept { return current_.Y; }
    void SetRow(int32_t v) { FocusCell(current_.X, v); }
    TGridRect Selection() const;
    int32_t VisibleColCount() const;
    int32_t VisibleRowCount() const;
    // Moves the current cell (SelectCell may refuse) and scrolls it into view.
    void FocusCell(int32_t col, int32_t row);
    // The top-left scrollable cell; clamped between the fixed cells and
    // MaxTopLeft. TopLeftChanged runs when it moved.
    void MoveTopLeft(int32_t col, int32_t row);
    // The largest top-left cell that still fills the client area.
    TGridCoord MaxTopLeft() const;

    // ---- geometry ----
    void CalcDrawInfo(TGridDrawInfo& info) const;
    void CalcDrawInfoXY(TGridDrawInfo& info, int32_t width, int32_t height) const;
    // The cell's rectangle in client coordinates; empty when not shown.
    TRect CellRect(int32_t col, int32_t row) const;
    // The cell under a client point; (-1, -1) outside the cells.
    TGridCoord MouseCoord(int32_t x, int32_t y) const;

    TDrawCellEvent OnDrawCell;
    TSelectCellEvent OnSelectCell;
    TNotifyEvent OnTopLeftChanged;

    void Dispatch(TMessage& message) override;

    static void DeclareProperties(TPropertyBuilder<TCCustomGrid>& b);

protected:
    virtual int32_t GetColWidths(int col) const;
    virtual int32_t GetRowHeights(int row) const;
    virtual bool SelectCell(int32_t col, int32_t row);
    virtual void DrawCell(int32_t col, int32_t row, const TRect& rect, TGridDrawState state);
    virtual void TopLeftChanged();
    virtual void SizeChanged(int32_t oldColCount, int32_t oldRowCount);
    virtual void ColWidthsChanged();
    virtual void RowHeightsChanged();
    // A scroll of the grid's own bars (SB_HORZ or SB_VERT) by a scroll code.
    void ModifyScrollBar(int bar, int code, int32_t position);
    void UpdateScrollRange();
    void InvalidateCell(int32_t col, int32_t row);
    void InvalidateGrid() { Invalidate(); }
    void Paint() override;
    void KeyDown(uint16_t& key, TShiftState shift) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void CreateParams(TCreateParams& params) override;

private:
    void change_size(int32_t cols, int32_t rows);
    void move_current(int32_t col, int32_t row, bool show);
    void clamp_in_view(TGridCoord cell);

    int32_t col_count_ = 5, row_count_ = 5, fixed_cols_ = 1, fixed_rows_ = 1;
    int32_t default_col_width_ = 64, default_row_height_ = 24, grid_line_width_ = 1;
    std::vector<int32_t> col_widths_, row_heights_; // empty: all default
    TGridOptions options_{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
    TScrollStyle scroll_bars_ = ssBoth;
    TBorderStyle border_style_ = bsSingle;
    TColor fixed_color_ = clBtnFace;
    TGridCoord top_left_{1, 1};
    TGridCoord current_{1, 1};
    TGridCoord anchor_{1, 1};
};

} // namespace vcl
