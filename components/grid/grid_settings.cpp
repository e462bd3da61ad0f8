/*
 * Holds the font, background and options of the grid's visual elements and tells the grid when
 * they change. A setter that meets a new value stores it and calls changed, which gathers flags
 * while an update bracket is open and otherwise passes them to the grid's element_changed. Derived
 * classes extend init and assign by chaining to the base, and the public Assign wraps assign in
 * one bracket. The header and footer bands also measure and draw their lines through a rich-edit
 * window given by the caller: the text is loaded into it first, then laid out or rendered, and the
 * measured height is kept until changed runs again.
 */
#include "components/grid/grid_settings.h"

#include <algorithm>
#include <cstdlib>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/text_messages.h"
#include "components/grid/grid_filter_items.h"
#include "components/grid/grid_view.h"
#include "components/grid/quorvel_grid.h"
#include "platform/ui/canvas.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {

using vcl::TColor;

namespace {

// Unsigned and 64 bits wide like the height computed in GetHeight, so std::min takes both as they
// are and the limit applies before the narrowing to int32_t.
constexpr uint64_t kMaxBandHeight = 32767;

// A font's height in pixels, at most 32767: a font read from a file may
// claim any height, INT32_MIN included.
int32_t font_pixels(const vcl::TFont* font) {
    // Widened before std::abs because the magnitude of INT32_MIN does not fit in 32 bits. The sign
    // is dropped: -11 and 11 both give 11.
    return static_cast<int32_t>(std::min<int64_t>(std::abs(int64_t(font->Height())), 32767));
}

// Pixels of the screen in twips, rounded; the control converts back with
// the same rounding, so every pixel figure comes back as it was.
int32_t to_twips(int32_t pixels) {
    // An inch has 1440 twips, so at 96 pixels per inch 11 pixels become 11 * 1440 / 96 = 165. The
    // lower bound of 1 keeps the divisor from being zero.
    return vcl::MulDiv(pixels, 1440, std::max(1, vcl::ScreenPixelsPerInch()));
}

// Only what differs between elements; face, size, character set and pitch are the same for all and
// are set in GetDefaultFont.
struct ElementDefaults {
    TColor font_color;
    bool bold;
    TColor background;
};

// The row number is the element index, so rows must keep their order. Changing a row also changes
// which saved settings count as default and are left out of the stream.
constexpr ElementDefaults element_defaults[] = {
    {vcl::clBtnText, false, vcl::clBtnFace},                    // dimension values
    {vcl::clCaptionText, true, vcl::clActiveCaption},           // dimension titles
    {vcl::clInactiveCaptionText, true, vcl::clInactiveCaption}, // inactive titles
    {vcl::clCaptionText, true, vcl::clBackground},              // dragged titles
    {vcl::clBtnText, false, vcl::clBtnFace},                    // dimension filter
    {vcl::clBtnText, false, vcl::clBtnFace},                    // facts heading
    {vcl::clHighlightText, false, vcl::clMenuHighlight},        // facts list
    {vcl::clBtnText, true, vcl::clBtnFace},                     // title
    {vcl::clWindowText, false, vcl::clWindow},                  // header
    {vcl::clWindowText, false, vcl::clWindow},                  // footer
};

// The constructor takes any index unchecked; one past the table, such as 10, gets plain window
// colours instead of reading beyond the array.
ElementDefaults defaults_of(uint8_t index) {
    if (index < std::size(element_defaults)) return element_defaults[index];
    return {vcl::clWindowText, false, vcl::clWindow};
}

// Null when the source is null or of another class. Descendants match too, so a footer can copy
// from a header.
template <class T> T* same_class(vcl::TPersistent* source) {
    return dynamic_cast<T*>(source);
}

} // namespace

// ---- TGridElementStyle ----

TGridElementStyle::TGridElementStyle(TQuorvelGrid* owner, uint8_t index)
    : owner_(owner), index_(index), font_(vcl::Create<TQuorvelFont>()) {}

// The handler captures this, so it is unhooked before the members go.
TGridElementStyle::~TGridElementStyle() {
    font_->OnChange = nullptr;
}

// Called here and not in the constructor, where a virtual call would not reach the overrides: a
// derived init has to run on a fully built object.
void TGridElementStyle::AfterConstruction() {
    init();
}

vcl::TPersistent* TGridElementStyle::GetOwner() const {
    return owner_;
}

void TGridElementStyle::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    BeginUpdate();
    try {
        assign(source);
    } catch (...) {
        // A failed copy closes its bracket without reporting. Flags gathered up to then stay in
        // pending_ and go out with the next report.
        --update_count_;
        throw;
    }
    // When this closes the outermost bracket the grid is called even if nothing differed, then
    // with flags 0.
    EndUpdate();
}

// Brackets nest, and only the outermost one flushes. A surplus call finds the count at 0 and does
// nothing, so the count cannot go negative here.
void TGridElementStyle::EndUpdate() {
    if (update_count_ > 0 && --update_count_ == 0) changed(0);
}

// Flags add up: a repaint and a relayout inside one bracket reach the grid as a single 0x300.
void TGridElementStyle::changed(uint32_t flags) {
    pending_ |= flags;
    if (update_count_ != 0) return;
    const uint32_t out = pending_;
    // Cleared before the call, so a change made from within element_changed starts with an empty
    // set and does not report these flags again.
    pending_ = 0;
    if (owner_) owner_->element_changed(this, out);
}

// Runs inside the bracket opened by Assign. A source of another element class still hands over
// background and font, while the derived overrides copy their own options only from a matching
// class.
void TGridElementStyle::assign(vcl::TPersistent* source) {
    auto* style = same_class<TGridElementStyle>(source);
    if (!style) {
        vcl::TPersistent::Assign(source);
        return;
    }
    // Both calls are virtual: a footer or header gives the colour it shows, which may be the
    // title's, and takes one through its own setter.
    set_bk_color(style->get_bk_color());
    font_->Assign(style->get_font());
}

// The font handler is off while the defaults go in, and pending flags are dropped, so a reset by
// itself reports nothing. Overrides call this first and then set their own fields directly, for
// the same reason.
void TGridElementStyle::init() {
    font_->OnChange = nullptr;
    GetDefaultFont(font_.get());
    bk_color_ = GetDefaultBkColor();
    pending_ = 0;
    // Hooked only with an owner; the font of a free-standing copy changes without calling
    // font_changed.
    if (owner_) font_->OnChange = [this](vcl::TObject* sender) { font_changed(sender); };
}

void TGridElementStyle::font_changed(vcl::TObject*) {
    changed(gcRelayout);
}

void TGridElementStyle::set_bk_color(TColor color) {
    if (color == bk_color_) return;
    bk_color_ = color;
    changed(gcRepaint);
}

// For example, a font height of -11 gives 11 + 8 = 19 pixels.
int32_t TGridElementStyle::get_height() const {
    return font_pixels(font_.get()) + 8;
}

void TGridElementStyle::GetDefaultFont(vcl::TFont* font) const {
    if (!font) NullArgument();
    const ElementDefaults d = defaults_of(index_);
    font->SetName(vcl::TFont::DefaultName);
    font->SetCharset(vcl::DEFAULT_CHARSET);
    font->SetPitch(vcl::fpDefault);
    font->SetSize(8);
    font->SetColor(d.font_color);
    font->SetStyle(d.bold ? vcl::TFontStyles{vcl::fsBold} : vcl::TFontStyles{});
}

TColor TGridElementStyle::GetDefaultBkColor() const {
    return defaults_of(index_).background;
}

// Compares the same six attributes that GetDefaultFont sets. The two must stay in step, as the
// result decides whether the font is streamed.
bool TGridElementStyle::is_equal() const {
    vcl::TOwned<vcl::TFont> fresh(vcl::Create<vcl::TFont>());
    GetDefaultFont(fresh.get());
    return fresh->Name() == font_->Name() && fresh->Size() == font_->Size() &&
           fresh->Style() == font_->Style() && fresh->Charset() == font_->Charset() &&
           fresh->Color() == font_->Color() && fresh->Pitch() == font_->Pitch();
}

void TGridElementStyle::DeclareProperties(vcl::TPropertyBuilder<TGridElementStyle>& b) {
    // The lambdas call virtual methods, so this one declaration also serves the footer and header
    // with their own colour rules.
    b.property(
         "BkColor", vcl::TypeInfoTColor(), [](const TGridElementStyle& s) { return s.get_bk_color(); },
         [](TGridElementStyle& s, TColor c) { s.set_bk_color(c); })
        .stored([](const TGridElementStyle& s) { return s.bk_color_stored(); });
    b.object(
         "Font", [](const TGridElementStyle& s) -> vcl::TFont* { return s.get_font(); },
         [](TGridElementStyle& s, vcl::TFont* f) { s.set_font(f); })
        .stored([](const TGridElementStyle& s) { return !s.is_equal(); });
}

// ---- TTitleSettings ----

void TTitleSettings::assign(vcl::TPersistent* source) {
    if (auto* title = same_class<TTitleSettings>(source)) {
        visible_ = title->visible_;
        alignment_ = title->alignment_;
    }
    TGridElementStyle::assign(source);
}

void TTitleSettings::init() {
    TGridElementStyle::init();
    visible_ = true;
    alignment_ = vcl::taLeftJustify;
}

void TTitleSettings::set_visible(bool value) {
    if (value == visible_) return;
    visible_ = value;
    changed(gcRelayout);
}

void TTitleSettings::set_alignment(vcl::TAlignment value) {
    if (value == alignment_) return;
    alignment_ = value;
    changed(gcRepaint);
}

// The title keeps no text of its own, so assign does not copy any and set_text without a grid
// drops the value.
std::string TTitleSettings::get_text() const {
    TQuorvelGrid* owner = grid();
    return owner ? owner->get_view()->get_caption() : std::string();
}

void TTitleSettings::set_text(const std::string& text) {
    if (TQuorvelGrid* owner = grid()) owner->get_view()->set_caption(text);
}

void TTitleSettings::DeclareProperties(vcl::TPropertyBuilder<TTitleSettings>& b) {
    // Declared defaults must match init: a value equal to its default is not streamed, and a
    // loaded object then keeps what init gave it.
    b.boolean("Visible", &TTitleSettings::Visible, &TTitleSettings::set_visible).defaults(true);
    // Not streamed, since the caption is held by the view.
    b.string("Text", &TTitleSettings::get_text, &TTitleSettings::set_text).stored(false);
    b.property("Alignment", &TTitleSettings::Alignment, &TTitleSettings::set_alignment)
        .defaults(vcl::taLeftJustify);
}

// ---- TDimFilterSettings ----

void TDimFilterSettings::assign(vcl::TPersistent* source) {
    if (auto* other = same_class<TDimFilterSettings>(source)) {
        // Goes through the setter so that a difference adds the relayout flag to the open bracket.
        set_allow_filter(other->allow_filter_);
        show_hidden_values_ = other->show_hidden_values_;
    }
    TGridElementStyle::assign(source);
}

void TDimFilterSettings::init() {
    TGridElementStyle::init();
    allow_filter_ = true;
    show_hidden_values_ = false;
}

void TDimFilterSettings::set_allow_filter(bool value) {
    if (value == allow_filter_) return;
    allow_filter_ = value;
    changed(gcRelayout);
}

void TDimFilterSettings::DeclareProperties(vcl::TPropertyBuilder<TDimFilterSettings>& b) {
    b.boolean("AllowFilter", &TDimFilterSettings::AllowFilter, &TDimFilterSettings::set_allow_filter)
        .defaults(true);
    b.boolean("ShowHiddenValues", &TDimFilterSettings::ShowHiddenValues,
              &TDimFilterSettings::set_show_hidden_values)
        .defaults(false);
}

// ---- TFactsHeadingSettings ----

void TFactsHeadingSettings::assign(vcl::TPersistent* source) {
    if (auto* other = same_class<TFactsHeadingSettings>(source)) set_always_visible(other->always_visible_);
    TGridElementStyle::assign(source);
}

void TFactsHeadingSettings::init() {
    TGridElementStyle::init();
    always_visible_ = false;
}

void TFactsHeadingSettings::set_always_visible(bool value) {
    if (value == always_visible_) return;
    always_visible_ = value;
    changed(gcRelayout);
}

void TFactsHeadingSettings::DeclareProperties(vcl::TPropertyBuilder<TFactsHeadingSettings>& b) {
    b.boolean("AlwaysVisible", &TFactsHeadingSettings::AlwaysVisible,
              &TFactsHeadingSettings::set_always_visible)
        .defaults(false);
}

// ---- TFactsListSettings ----

void TFactsListSettings::assign(vcl::TPersistent* source) {
    if (auto* other = same_class<TFactsListSettings>(source)) {
        set_allow_filter(other->allow_filter_);
        set_show_bitmap(other->show_bitmap_);
        set_list_inactive_facts(other->list_inactive_facts_);
        set_caption(other->caption_);
    }
    TGridElementStyle::assign(source);
}

void TFactsListSettings::init() {
    TGridElementStyle::init();
    allow_filter_ = true;
    list_inactive_facts_ = false;
    show_bitmap_ = true;
    // Looked up once and kept as plain text; a later change of language leaves it as it is until
    // init runs again.
    caption_ = LocalizeTextMessage(TXT_G_FACT_HEADER);
}

void TFactsListSettings::set_allow_filter(bool value) {
    if (value == allow_filter_) return;
    allow_filter_ = value;
    changed(gcRelayout);
}

void TFactsListSettings::set_list_inactive_facts(bool value) {
    if (value == list_inactive_facts_) return;
    list_inactive_facts_ = value;
    changed(gcRepaint);
}

void TFactsListSettings::set_caption(const std::string& value) {
    if (value == caption_) return;
    caption_ = value;
    changed(gcRelayout);
}

// The default is looked up on each call, so a caption taken under another language counts as
// changed and is streamed.
bool TFactsListSettings::caption_stored() const {
    return caption_ != LocalizeTextMessage(TXT_G_FACT_HEADER);
}

void TFactsListSettings::set_show_bitmap(bool value) {
    if (value == show_bitmap_) return;
    show_bitmap_ = value;
    changed(gcRelayout);
}

void TFactsListSettings::DeclareProperties(vcl::TPropertyBuilder<TFactsListSettings>& b) {
    b.boolean("AllowFilter", &TFactsListSettings::AllowFilter, &TFactsListSettings::set_allow_filter)
        .defaults(true);
    b.boolean("ListInactiveFacts", &TFactsListSettings::ListInactiveFacts,
              &TFactsListSettings::set_list_inactive_facts)
        .defaults(false);
    b.string("Caption", &TFactsListSettings::Caption, &TFactsListSettings::set_caption)
        .stored(&TFactsListSettings::caption_stored);
    b.boolean("ShowBitmap", &TFactsListSettings::ShowBitmap, &TFactsListSettings::set_show_bitmap)
        .defaults(true);
}

// ---- TFooterSettings ----

TFooterSettings::TFooterSettings(TQuorvelGrid* owner, uint8_t index)
    : TGridElementStyle(owner, index), text_(vcl::Create<vcl::TStringList>()) {
    // Unlike the font's handler this one needs no owner: a free-standing band also forgets its
    // measured height when its lines change.
    text_->OnChange = [this](vcl::TObject*) { changed(gcRelayout); };
}

TFooterSettings::~TFooterSettings() {
    text_->OnChange = nullptr;
}

// The base call may run element_changed at once, and a grid asking for the height from there must
// not get the old figure. The reset also happens inside an open bracket, where the report itself
// waits.
void TFooterSettings::changed(uint32_t flags) {
    measured_height_ = -1;
    TGridElementStyle::changed(flags);
}

void TFooterSettings::assign(vcl::TPersistent* source) {
    // Must come before set_parent_color: copying the background goes through this class's
    // set_bk_color, which switches ParentColor off when the colours differ. The source's own
    // setting is put back below.
    TGridElementStyle::assign(source);
    auto* other = same_class<TFooterSettings>(source);
    if (!other) return;
    set_height(other->height_);
    set_visible(other->visible_);
    set_parent_color(other->parent_color_);
    text_->Assign(other->text_.get());
    use_on_export_ = other->use_on_export_;
}

void TFooterSettings::init() {
    TGridElementStyle::init();
    height_ = -1;
    visible_ = false;
    parent_color_ = true;
    use_on_export_ = true;
    // The handler is set aside while the lines are cleared, so that a reset does not report a
    // change.
    auto saved = std::move(text_->OnChange);
    text_->Clear();
    text_->OnChange = std::move(saved);
    measured_height_ = -1;
}

// While ParentColor is on, the band's own colour is only hidden, not overwritten. It is also the
// fallback when there is no grid or no title settings.
TColor TFooterSettings::get_bk_color() const {
    if (parent_color_) {
        TQuorvelGrid* owner = grid();
        if (owner && owner->TitleSettings()) return owner->TitleSettings()->get_bk_color();
    }
    return TGridElementStyle::get_bk_color();
}

void TFooterSettings::set_bk_color(TColor color) {
    // Compared with the colour shown, not the stored one: setting the title's colour on a band
    // that follows the title leaves ParentColor on.
    if (color == get_bk_color()) return;
    parent_color_ = false;
    TGridElementStyle::set_bk_color(color);
}

bool TFooterSettings::bk_color_stored() const {
    // Asks the base for the own colour; the override above would answer with the title's while
    // ParentColor is on.
    return !parent_color_ && TGridElementStyle::get_bk_color() != GetDefaultBkColor();
}

// Tries the cheap answers first: a fixed height, then the kept measurement, then 0 for no lines.
// Only after that is the text loaded into the window and laid out.
int32_t TFooterSettings::GetHeight(vcl::HWND window) {
    if (height_ >= 0 || !window) return height_;
    if (measured_height_ >= 0) return measured_height_;
    if (text_->Count() == 0) return measured_height_ = 0;
    load(window);
    vcl::TRect rect;
    vcl::SendMessage(window, vcl::EM_GETRECT, 0, reinterpret_cast<vcl::LPARAM>(&rect));
    vcl::TScrollInfo si;
    si.fMask = vcl::SIF_ALL;
    if (!vcl::GetScrollInfo(window, vcl::SB_VERT, &si)) si.nPage = 0;
    // Without usable scroll figures the text is taken to fill exactly one page, which gives the
    // height of the formatting rectangle plus 5.
    if (si.nPage == 0) {
        si.nMin = 0;
        si.nMax = 1;
        si.nPage = 1;
    }
    // Unsigned, as the control's figures are; a window is never higher than
    // 32767 pixels, so neither is the band.
    const uint64_t height = uint64_t(uint32_t(rect.Height())) * uint32_t(int64_t(si.nMax) - si.nMin) / si.nPage + 5;
    // The scroll range counted in pages, times the rectangle's height: 100 pixels, range 0 to 300
    // and page 100 give 100 * 300 / 100 + 5 = 305. The product of two 32-bit figures fits in 64
    // bits, and the limit makes the cast to int32_t lossless.
    measured_height_ = int32_t(std::min<uint64_t>(height, kMaxBandHeight));
    return measured_height_;
}

bool TFooterSettings::load(vcl::HWND window) {
    rich_text_reader_t reader(text_.get());
    if (load_rich_text(reader, window) == 2) {
        // Taken for rich text by its first line, but the control reads only
        // "{\rtf..." as such: anything else it holds as plain text, which
        // takes the band's font like any plain text.
        const auto* edit = dynamic_cast<const vcl::TRichEdit*>(vcl::FindControl(window));
        // A window that is not a known TRichEdit cannot be asked, so the reader's verdict stands.
        if (!edit || edit->IsRichText()) return true;
    }
    const TQuorvelFont* font = get_font();
    vcl::TCharFormat cf;
    // An effect named in the mask but not set in dwEffects is switched off, so bold, italic and
    // underline follow the font both ways.
    cf.dwMask = vcl::CFM_FACE | vcl::CFM_CHARSET | vcl::CFM_COLOR | vcl::CFM_SIZE | vcl::CFM_BOLD |
                vcl::CFM_ITALIC | vcl::CFM_UNDERLINE;
    // Longer face names are cut, and the last place of the array is left for the terminator.
    font->Name().copy(cf.szFaceName, sizeof cf.szFaceName - 1);
    cf.bCharSet = font->Charset();
    cf.crTextColor = vcl::ColorToRGB(font->Color());
    cf.yHeight = to_twips(font_pixels(font));
    if (font->Style().Contains(vcl::fsBold)) cf.dwEffects |= vcl::CFE_BOLD;
    if (font->Style().Contains(vcl::fsItalic)) cf.dwEffects |= vcl::CFE_ITALIC;
    if (font->Style().Contains(vcl::fsUnderline)) cf.dwEffects |= vcl::CFE_UNDERLINE;
    vcl::SendMessage(window, vcl::EM_SETCHARFORMAT, vcl::SCF_ALL, reinterpret_cast<vcl::LPARAM>(&cf));
    return false;
}

// Loads the text on every call, so the result does not depend on what the window held before.
void TFooterSettings::Draw(vcl::HWND window, vcl::TCanvas* canvas, const vcl::TRect& rect) {
    if (!window || !canvas || text_->Count() == 0) return;
    vcl::TFormatRange range;
    range.hdc = range.hdcTarget = canvas->Handle();
    // The control formats in twips, not pixels: at 96 pixels per inch a right edge of 200 becomes
    // 3000.
    range.rc = {to_twips(rect.Left), to_twips(rect.Top), to_twips(rect.Right), to_twips(rect.Bottom)};
    // From the first character to the end of the text.
    range.chrg = {0, -1};
    load(window);
    vcl::SendMessage(window, vcl::EM_SETBKGNDCOLOR, 0, vcl::ColorToRGB(get_bk_color()));
    vcl::SendMessage(window, vcl::EM_FORMATRANGE, 1, reinterpret_cast<vcl::LPARAM>(&range));
    // Lets the control drop what it kept of the rendering.
    vcl::SendMessage(window, vcl::EM_FORMATRANGE, 0, 0);
}

void TFooterSettings::set_height(int32_t value) {
    if (value == height_) return;
    height_ = value;
    changed(gcRelayout);
}

void TFooterSettings::set_visible(bool value) {
    if (value == visible_) return;
    visible_ = value;
    changed(gcRelayout);
}

// Leaves the own colour untouched, so switching ParentColor off again brings it back.
void TFooterSettings::set_parent_color(bool value) {
    if (value == parent_color_) return;
    parent_color_ = value;
    changed(gcRepaint);
}

void TFooterSettings::DeclareProperties(vcl::TPropertyBuilder<TFooterSettings>& b) {
    // -1 stands for a measured height, and any value from 0 up fixes it, so 0 is a real height and
    // not a default.
    b.integer("Height", &TFooterSettings::Height, &TFooterSettings::set_height).defaults(-1);
    b.boolean("Visible", &TFooterSettings::Visible, &TFooterSettings::set_visible).defaults(false);
    b.boolean("ParentColor", &TFooterSettings::ParentColor, &TFooterSettings::set_parent_color)
        .defaults(true);
    b.object(
        "Text", [](const TFooterSettings& s) { return s.Text(); },
        [](TFooterSettings& s, vcl::TStrings* t) { s.set_text(t); });
    b.boolean("UseOnExport", &TFooterSettings::UseOnExport, &TFooterSettings::set_use_on_export)
        .defaults(true);
}

// ---- THeaderSettings ----

void THeaderSettings::assign(vcl::TPersistent* source) {
    if (auto* other = same_class<THeaderSettings>(source)) above_title_ = other->above_title_;
    TFooterSettings::assign(source);
}

// Reached through the virtual call in AfterConstruction; the chain sets font and colour first,
// then the band's fields, then this option.
void THeaderSettings::init() {
    TFooterSettings::init();
    above_title_ = false;
}

void THeaderSettings::set_above_title(bool value) {
    if (value == above_title_) return;
    above_title_ = value;
    // The band changes place, not just look, so the grid has to lay out again.
    changed(gcRelayout);
}

void THeaderSettings::DeclareProperties(vcl::TPropertyBuilder<THeaderSettings>& b) {
    b.boolean("AboveTitle", &THeaderSettings::AboveTitle, &THeaderSettings::set_above_title).defaults(false);
}

} // namespace Quorvelcube
