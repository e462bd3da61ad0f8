/*
 * Supplies what report writers share: the style list, rows and tables that tolerate a bad index,
 * the lookup of a cell's text or value, and the handling of output streams and files. A cell
 * stores a kind, coordinates and a style index but no text, so its text is read from the live grid
 * at rendering time, and a data cell also needs the style list its index refers to. cell_style
 * fills that list and reuses an entry whose look is known. export_to_file commits a file only when
 * the writing reports success.
 */
#include "components/export/export_model.h"

#include "common/format.h"
#include "components/export/rtf_html.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/grid/grid_cell.h"
#include "components/grid/quorvel_grid.h"
#include "components/storage/safe_file.h"
#include "components/views/quorvel_stylesheet.h"
#include "platform/codepage/codepage.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;

// ---- styles ----

bool style_item_t::same_look(const style_item_t& o) const {
    // The name must stay out of the comparison: cell_style searches with the stylesheet's title as
    // the name, while the stored entry is called something like style07, so comparing names would
    // defeat the sharing.
    return bk_color == o.bk_color && font_name == o.font_name && font_size == o.font_size &&
           font_style == o.font_style && font_color == o.font_color && alignment == o.alignment &&
           format == o.format;
}

// Must read no field that same_look ignores; hashing the name too would give equal looks different
// hashes, and find would miss them.
uint32_t style_hash_t::operator()(const style_item_t& s) const noexcept {
    uint32_t h = uint32_t(s.bk_color) ^ 0x9D059168u;
    for (uint32_t field : {vorn::str_hash(s.font_name.c_str()), uint32_t(s.font_size), uint32_t(s.font_style.Bits()),
                           uint32_t(s.font_color), uint32_t(s.alignment), vorn::str_hash(s.format.c_str())})
        h = h * 1000003u ^ field;
    return h;
}

const style_item_t& style_list_t::operator[](int32_t index) const {
    static const style_item_t defaults;
    return index >= 0 && index < count_ ? items_[size_t(index)] : defaults;
}

void style_list_t::check_room() const {
    // Checked before the slot is written or the count moves, so a failed add leaves the list as it
    // was.
    if (count_ >= Capacity) throw EOLAPOutOfRange(ERR_STYLE_NDX_RANGE, {count_});
}

void style_list_t::add(const style_item_t& style) {
    check_room();
    items_[size_t(count_++)] = style;
}

void style_list_t::add_empty() {
    check_room();
    ++count_;
}

int32_t style_list_t::find(const style_item_t& style) const {
    auto it = index_.find(style);
    return it == index_.end() ? -1 : it->second;
}

void style_list_t::map(const style_item_t& style, uint8_t index) {
    index_.insert(style, index);
}

// ---- rows and tables ----

const cell_desc_t& exp_row_t::empty_cell() {
    // Spans of 0 and style 1 set this apart from a default cell_desc_t, which has spans of 1 and
    // style 0.
    static const cell_desc_t empty{0, 0, 0, 0, 1, 0, ck_empty, oft_String};
    return empty;
}

const cell_desc_t& exp_row_t::item(int32_t) const {
    return empty_cell();
}

const cell_desc_t& data_row_t::item(int32_t index) const {
    return index >= 0 && size_t(index) < cells.size() ? cells[size_t(index)] : empty_cell();
}

const exp_row_t& data_table_t::item(int32_t index) const {
    static const exp_row_t none;
    return index >= 0 && size_t(index) < rows_.size() ? rows_[size_t(index)] : none;
}

// ---- texts of cells ----

namespace {

std::string lines_text(vcl::TStrings* lines) {
    std::string text;
    for (int i = 0; i < lines->Count(); ++i) text += lines->Strings(i) + "\r\n";
    return text;
}

TViewAxis* view_axis(TQuorvelGrid* grid, TDimAxis axis) {
    return grid->get_view()->get_axis(axis);
}

} // namespace

std::string cell_desc_t::GetText(TQuorvelGrid* grid, const style_list_t& styles) const {
    switch (kind) {
    case ck_data: {
        const TGridCell cell(grid, x, y);
        TViewFact* fact = cell.get_fact();
        const TCalcResult value = cell.get_value();
        const TCalcStatusCode status = value.get_status();
        // A value with a bad status is not formatted; its text comes from the fact's effective
        // stylesheet, so the cell's style index plays no part here.
        if (status != cscOK) return fact->get_effective_stylesheet()->StatusTexts()->get_status_text(status);
        return vcl::FormatFloat(styles[style].format, value.value);
    }
    case ck_container: throw vcl::Exception("Containers do not have text");
    case ck_fact_heading: return grid->get_view()->get_facts()->get_visible_item(x)->get_display_label();
    case ck_column_header: return TViewAxisSection(view_axis(grid, da_horizontal), x).GetDisplayText(y);
    // The roles of x and y swap against column headers: here y picks the section and x the level.
    case ck_row_header: return TViewAxisSection(view_axis(grid, da_vertical), y).GetDisplayText(x);
    case ck_totals: return grid->GetTotalsString();
    case ck_header: return lines_text(grid->Header()->Text());
    case ck_footer: return lines_text(grid->Footer()->Text());
    case ck_title: return grid->TitleSettings()->get_text();
    case ck_dim_title: return view_axis(grid, TDimAxis(x))->get_dims(y)->get_display_label();
    case ck_empty: return {};
    default:
        throw vcl::Exception(vorn::format_to_string("Can't get text for the unknown type (%d) of cell", int(kind)));
    }
}

vcl::Variant cell_desc_t::GetValue(TQuorvelGrid* grid, const style_list_t& styles) const {
    switch (kind) {
    case ck_data: {
        const TGridCell cell(grid, x, y);
        const TCalcResult value = cell.get_value();
        const TCalcStatusCode status = value.get_status();
        if (status != cscOK)
            return cell.get_fact()->get_effective_stylesheet()->StatusTexts()->get_status_text(status);
        return value.value;
    }
    case ck_column_header: return TViewAxisSection(view_axis(grid, da_horizontal), x).get_value(y);
    case ck_row_header: return TViewAxisSection(view_axis(grid, da_vertical), y).get_value(x);
    default: return GetText(grid, styles);
    }
}

std::string cell_desc_t::GetPlainText(TQuorvelGrid* grid, const style_list_t& styles) const {
    std::string text = GetText(grid, styles);
    if (kind != ck_header && kind != ck_footer) return vcl::AnsiValidText(text);
    // Rich text goes through HTML on its way to plain text. The check keeps other text out of that
    // step, so a plain header with angle brackets in it keeps them.
    if (is_rtf_text(text)) text = html2plaintext(RtfToHtml(text));
    return vcl::AnsiValidText(vcl::Trim(text));
}

bool is_rtf_text(std::string_view text) {
    // The six characters {\rtf} alone are too short; {\rtf1} with seven passes.
    if (text.size() <= 6 || text.substr(0, 5) != "{\\rtf") return false;
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    return end > 0 && text[end - 1] == '}';
}

// ---- writers and files ----

TQuorvelStreamReport::~TQuorvelStreamReport() {
    if (owns_stream_) delete stream_;
}

void TQuorvelStreamReport::set_stream(vcl::TStream* stream) {
    // Without this return, setting an owned stream again would delete it and keep a dangling
    // pointer.
    if (stream == stream_) return;
    if (owns_stream_) delete stream_;
    stream_ = stream;
}

void start_report_stream(vcl::TStream* stream) {
    if (stream->Size() > 0) stream->SetSize(0);
    stream->SetPosition(0);
}

bool export_to_file(TQuorvelStreamReport& writer, const std::string& file_name,
                    const std::function<bool()>& write) {
    auto* file = vcl::Create<Quorvelutils::TSafeFileStream>(file_name);
    // The writer owns the file for the export; a safe file stream that is
    // freed before its commit removes what it wrote.
    const bool owns = writer.OwnsStream();
    // Order matters: set_stream deletes the writer's earlier stream according to the ownership
    // flag that belonged to it, so the flag may change only afterwards.
    writer.set_stream(file);
    writer.set_owns_stream(true);
    // Mirrors that order: the file is released while the writer still owns it, and only then does
    // the caller's flag return. The pointer file is dead after this.
    auto drop = [&] {
        writer.set_stream(nullptr);
        writer.set_owns_stream(owns);
    };
    try {
        if (!write()) {
            drop();
            return false;
        }
        // Commit runs inside the try and before the stream is deleted, so an exception from it
        // also drops the file.
        file->Commit();
    } catch (...) {
        drop();
        throw;
    }
    drop();
    return true;
}

// ---- data-cell styles ----

uint8_t export_cube_t::cell_style(TQuorvelGrid* grid, int32_t column, int32_t row) {
    const TGridCell cell(grid, column, row);
    TQuorvelStyle* resolved = cell.get_fact()->get_style(cell.get_datapoint());
    style_item_t item;
    item.bk_color = resolved->get_bkcolor()->get_value();
    item.alignment = uint8_t(resolved->get_alignment()->get_value());
    item.format = resolved->get_format()->get_value();
    item.name = resolved->get_title();
    if (TQuorvelFontStyle* font = resolved->get_font()) {
        item.font_name = font->Name();
        item.font_size = font->Size();
        item.font_style = font->Style();
        item.font_color = font->Color();
    }
    const int32_t found = styles.find(item);
    if (found >= 0) return uint8_t(found);
    // The count before the add is the new slot's index. With 256 entries add raises before index
    // 256 could be narrowed to uint8_t and mapped as 0.
    const int32_t index = styles.count();
    item.name = vorn::format_to_string("style%02d", index);
    styles.add(item);
    styles.map(item, uint8_t(index));
    return uint8_t(index);
}

} // namespace Quorvelcube
