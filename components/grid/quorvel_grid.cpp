/*
 * Implements the grid control around a view that it owns, creates on demand and listens to.
 * Changes from the view, the built-in stylesheet or the grid's own setters meet in on_change,
 * which reads the flag bits and picks a refresh: captions, column widths, the cell cache or
 * everything, ending in LayoutChanged and do_layout. While the grid or the view's chain is inside
 * an update bracket, flags are collected in pending_change_ and pending_layout_, and end_update
 * replays them. Nothing is refreshed before the window exists and loading is over; do_on_loaded
 * then catches up. The rest serves the element styles, the dimension menu and the published
 * properties, including those stored under older names.
 */
#include "components/grid/quorvel_grid.h"

#include "components/cube/olap_fields.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/text_messages.h"
#include "components/grid/data_grid.h"
#include "components/grid/grid_cells_cache.h"
#include "components/grid/grid_filter_items.h"
#include "components/grid/grid_search.h"
#include "components/storage/storage_helper.h"
#include "components/views/quorvel_builtin_styles.h"
#include "components/views/quorvel_slice.h"
#include "components/views/quorvel_stylesheet.h"
#include "platform/ui/messages.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using Quorvelutils::TRenamePropMap;
using Quorvelutils::TStorageHelper;

namespace {

// Each pair gives a name found in older streams and the property path that takes its value now.
// Several old names lead into the style objects returned by get_element. The pair of nulls closes
// the table and has to stay last, so new entries go above it.
const TRenamePropMap grid_renames[] = {
    {"DimOutsideBkColor", "OutsideBarBkColor"},
    {"Title", "TitleSettings.Text"},
    {"AllowTitle", "TitleSettings.Visible"},
    {"TitleAlign", "TitleSettings.Alignment"},
    {"TitleBkColor", "TitleSettings.BkColor"},
    {"TitleFont", "TitleSettings.Font"},
    {"AllowFilter", "DimFilter.AllowFilter"},
    {"FilterShowHiddenValues", "DimFilter.ShowHiddenValues"},
    {"DimFilterBkColor", "DimFilter.BkColor"},
    {"DimFilterFont", "DimFilter.Font"},
    {"DimBkColor", "DimValueStyle.BkColor"},
    {"DimFont", "DimValueStyle.Font"},
    {"DimTitleInactiveBkColor", "DimTitleInactiveStyle.BkColor"},
    {"DimTitleInactiveFont", "DimTitleInactiveStyle.Font"},
    {"DimTitleDraggingBkColor", "DimTitleDraggingStyle.BkColor"},
    {"DimTitleDraggingFont", "DimTitleDraggingStyle.Font"},
    {"HeadingBkColor", "FactsHeading.BkColor"},
    {"HeadingFont", "FactsHeading.Font"},
    {"ShowSingleFactCaption", "FactsHeading.AlwaysVisible"},
    {"FactsCaption", "FactsList.Caption"},
    {"ShowFactsBitmap", "FactsList.ShowBitmap"},
    {"AllowFactFilter", "FactsList.AllowFilter"},
    {"FactsFilter", "FactsList"},
    {"OnFactValueClick", "OnFactCellClick"},
    {"OnFactValueDblClick", "OnFactCellDblClick"},
    {"DataBkColor", nullptr},
    {"DataFont", nullptr},
    {"DataGridColor", nullptr},
    {"GrandTotalBkColor", nullptr},
    {"GrandTotalFont", nullptr},
    {"PercentState", nullptr},
    {"TotalBkColor", nullptr},
    {"TotalFont", nullptr},
    {nullptr, nullptr},
};

TQuorvelStylesheet* builtin_stylesheet() {
    return TQuorvelBuiltinStyles::Self().stylesheet();
}

// The view, its owner or its slice still being read.
bool view_loading(TGridView* view) {
    // A missing view counts as not loading, and so does a view without a slice. Callers that need
    // a view must test the pointer themselves, as is_ready does.
    if (!view) return false;
    if (is_loading_component(view) || is_loading_component(view->Owner())) return true;
    TQuorvelSlice* slice = view->get_slice();
    return slice && !node_is_loaded(slice);
}

} // namespace

TQuorvelGrid::TQuorvelGrid(vcl::TComponent* owner)
    : TWRefControl(owner),
      listener_([this](vcl::TObject* sender, uint32_t flags) { on_change(sender, flags); },
                [this](vcl::TObject* sender) {
                    // Forgetting the pointer lets get_view build a fresh view later instead of
                    // returning one that is gone.
                    if (sender == view_) view_ = nullptr;
                }),
      chain_(this), footer_(vcl::Create<TFooterSettings>(this)), header_(vcl::Create<THeaderSettings>(this)),
      title_(vcl::Create<TTitleSettings>(this)), dim_filter_(vcl::Create<TDimFilterSettings>(this)),
      facts_heading_(vcl::Create<TFactsHeadingSettings>(this)),
      facts_list_(vcl::Create<TFactsListSettings>(this)), popup_(vcl::Create<vcl::TPopupMenu>(nullptr)) {
    data_grid_ = vcl::Create<TOLAPDataGrid>(this);
    cells_cache_ = std::make_unique<TGridDrawCellsCache>(this);
    hscroll_ = vcl::Create<TPXScrollBar>(this);
    vscroll_ = vcl::Create<TPXScrollBar>(this);
    facts_control_ = vcl::Create<TFactsListControl>(this);
    ControlStyle.Include(vcl::csReflector);
    axes_[da_vertical].reset(vcl::Create<TVerticalGridAxis>(this));
    axes_[da_horizontal].reset(vcl::Create<THorizontalGridAxis>(this));
    if (TQuorvelStylesheet* styles = builtin_stylesheet()) styles->chain().add(&listener_);
    view_ = CreateView();
    listen_to_view();
    SetBounds(Left(), Top(), 450, 250);
    collapse_bmp_.load("CCOLLAPSE_BMP", 2, true);
    data_grid_->SetParent(this);
    InitScroll(hscroll_, vcl::sbHorizontal);
    InitScroll(vscroll_, vcl::sbVertical);
    read_system_metrics();
}

TQuorvelGrid::~TQuorvelGrid() = default;

// The raised count is not lowered again here, so LayoutChanged only collects flags during the
// teardown and no layout runs on a half-destroyed grid.
void TQuorvelGrid::BeforeDestruction() {
    ++update_count_;
    if (TQuorvelStylesheet* styles = builtin_stylesheet()) styles->chain().remove(&listener_);
    if (TGridView* view = view_) {
        // The pointer is cleared and the listener removed before Free, so anything the dying view
        // sets off finds a grid that no longer has a view.
        view_ = nullptr;
        view->chain().remove(&listener_);
        view->Free();
    }
    chain_.destroy_notification();
    TWRefControl::BeforeDestruction();
}

// ---- view ----

TGridView* TQuorvelGrid::CreateView() {
    return vcl::Create<TGridView>(this);
}

void TQuorvelGrid::listen_to_view() {
    if (view_) view_->chain().add(&listener_);
}

// Creates the view on first use and subscribes to it, so callers need no null check. Code that
// must not bring a view into being, such as is_ready, reads view_ directly.
TGridView* TQuorvelGrid::get_view() {
    if (!view_) {
        view_ = CreateView();
        listen_to_view();
    }
    return view_;
}

void TQuorvelGrid::set_view(TGridView* view) {
    // The view belongs to the grid, so no other can be assigned. Passing null is allowed and acts
    // as a reset: the old view is freed, and the next get_view, often the one inside on_change
    // below, makes a new one.
    if (view) throw EOLAPValueError(ERR_G_INT_VIEW);
    if (TGridView* old = view_) {
        view_ = nullptr;
        old->chain().remove(&listener_);
        old->Free();
    }
    on_change(this, gfAll);
}

void TQuorvelGrid::view_destroyed(TGridView* view) {
    if (view == view_) view_ = nullptr;
}

// ---- element settings ----

vcl::HWND TQuorvelGrid::richedit() {
    // The hidden edit control is a child window, so it cannot be made before the grid has a
    // window; callers get 0 until then. Later calls reuse the same control until Notification
    // reports its removal.
    if (!has_window()) return 0;
    if (!richedit_) {
        richedit_ = vcl::Create<richedit_t>(this);
        richedit_->SetVisible(false);
        richedit_->SetHeight(5);
        richedit_->HideScrollBars = false;
        richedit_->SetScrollBars(vcl::ssVertical);
        richedit_->SetWordWrap(false);
        richedit_->SetBorderStyle(vcl::bsNone);
        richedit_->SetParent(this);
    }
    return richedit_->Handle();
}

// The index numbers are shared with DeclareProperties, where 0 to 3 are the dimension styles and 4
// to 9 the settings objects. The first four are made on first request, the others exist from the
// constructor on.
TGridElementStyle* TQuorvelGrid::get_element(int index) {
    switch (index) {
    case 0:
    case 1:
    case 2:
    case 3:
        if (!styles_[index]) styles_[index].reset(vcl::Create<TGridElementStyle>(this, uint8_t(index)));
        return styles_[index].get();
    case 4:
        return dim_filter_.get();
    case 5:
        return facts_heading_.get();
    case 6:
        return facts_list_.get();
    case 7:
        return title_.get();
    case 8:
        return header_.get();
    case 9:
        return footer_.get();
    default:
        // No return follows, so this call must not come back; an index outside 0 to 9 has to end
        // in an exception.
        InvalidArgument("get_element", "index", std::to_string(index));
    }
}

void TQuorvelGrid::element_changed(TGridElementStyle* sender, uint32_t flags) {
    if (!sender) return;
    Invalidate();
    // Style 3 is published as DimTitleDraggingStyle. A change to it only asks for a repaint,
    // whatever flags the sender passed.
    visual_settings_changed(sender->index() == 3 ? gcRepaint : flags);
}

void TQuorvelGrid::visual_settings_changed(uint32_t flags) {
    // Setters also run while properties are being read from a stream. Their changes can be dropped
    // here because do_on_loaded refreshes everything once reading is done.
    if (is_loading() || view_loading(get_view())) return;
    on_change(this, ComponentState().Contains(vcl::csDesigning) ? gfAll : flags);
}

// ---- simple properties ----

void TQuorvelGrid::set_border_style(Quorvelenums::TCBorderStyle value) {
    if (value == border_style_) return;
    border_style_ = value;
    // Without a handle there is nothing to rebuild; the stored value is there when the window is
    // first created.
    if (HandleAllocated()) RecreateWnd();
}

void TQuorvelGrid::set_allow_dim_outside(bool value) {
    if (value == allow_dim_outside_) return;
    allow_dim_outside_ = value;
    visual_settings_changed(gcRelayout);
}

void TQuorvelGrid::set_allow_pivot(bool value) {
    if (value == allow_pivot_) return;
    allow_pivot_ = value;
    visual_settings_changed(gcRelayout);
}

void TQuorvelGrid::set_totals_string(const std::string& value) {
    totals_string_ = value;
    if (is_loading()) return;
    totals_cache_.clear();
    Invalidate();
}

// An empty cache means the text has not been worked out yet. The user's string wins; if it is
// empty, the localized text is used. The reference points at the cache, so its contents change
// when set_totals_string is called.
const std::string& TQuorvelGrid::GetTotalsString() {
    if (totals_cache_.empty())
        totals_cache_ = totals_string_.empty() ? LocalizeTextMessage(TXT_G_DIM_TOTAL) : totals_string_;
    return totals_cache_;
}

void TQuorvelGrid::set_outside_bar_bk_color(vcl::TColor value) {
    if (value == outside_bar_bk_color_) return;
    outside_bar_bk_color_ = value;
    visual_settings_changed(gcRelayout);
}

void TQuorvelGrid::set_unused_data_area_color(vcl::TColor value) {
    if (value == unused_data_area_color_) return;
    unused_data_area_color_ = value;
    data_grid_->SetColor(value);
    visual_settings_changed(gcRelayout);
}

// ---- state ----

void TQuorvelGrid::set_grid_object_state(TQuorvelGrid* grid, vcl::TComponentState state) {
    if (grid) grid->own_state_ = state;
}

// Three things can mark the grid as loading: the state set through set_grid_object_state, the
// component's own state, and its owner. The first is kept separately and is cleared in Loaded.
bool TQuorvelGrid::is_loading() const {
    return own_state_.Contains(vcl::csLoading) || ComponentState().Contains(vcl::csLoading) ||
           is_loading_component(Owner());
}

bool TQuorvelGrid::is_ready() {
    return has_window() && !is_loading() && view_ && !view_loading(view_);
}

// ---- update bracket ----

void TQuorvelGrid::end_update() {
    // A call without a matching begin is ignored, and of nested brackets only the outermost goes
    // on: with a count of 2, the first call lowers it to 1 and returns.
    if (update_count_ == 0 || --update_count_ != 0) return;
    if (pending_change_) {
        const uint32_t flags = pending_change_;
        pending_change_ = 0;
        on_change(this, flags);
    } else {
        // With no change waiting, a layout may still have been put off; passing 0 adds no flags
        // and lets LayoutChanged run what it has collected.
        LayoutChanged(0);
    }
}

void TQuorvelGrid::LayoutChanged(uint32_t flags) {
    if (update_count_ > 0 || (view_ && view_->chain().update_count() > 0)) {
        pending_layout_ |= flags;
        return;
    }
    flags |= pending_layout_;
    // Cleared before the layout runs, so a request put off during do_layout is kept and not wiped
    // out afterwards.
    pending_layout_ = 0;
    if (flags) do_layout(flags);
}

// ---- change dispatch ----

void TQuorvelGrid::on_change(vcl::TObject* sender, uint32_t flags) {
    // Every refresh passes through here. Bits are tested in order of weight, and the heaviest
    // matching refresh replaces the lighter ones, since UpdateAppearance includes
    // UpdateFieldAppearance.
    if (!has_window() || is_loading() || view_loading(view_)) return;
    if (sender != view_ && sender != this && sender != builtin_stylesheet()) return;
    // Values, formats or styles may have changed: measure the values anew.
    if (sender != this) data_widths_.clear();
    if (flags == gfLoaded) {
        do_on_loaded();
        return;
    }
    // Brackets the grid's own listeners until the function returns, whichever way it does. The
    // destructor is marked noexcept(false) because EndUpdate may throw, and an exception leaving
    // an ordinary destructor would end the program.
    struct ChainUpdate {
        notify_chain_t& chain;
        explicit ChainUpdate(notify_chain_t& c) : chain(c) { chain.BeginUpdate(); }
        ~ChainUpdate() noexcept(false) { chain.EndUpdate(); }
    } chain_update(chain_);
    chain_.announce(flags);

    TGridView* view = get_view();
    // An active view with no visible fact has nothing to show, so it is switched off and the
    // current change goes no further.
    if ((flags & 0x81) && view->get_active() && view->get_facts()->visible_count() == 0) {
        view->set_active(false);
        return;
    }
    if (update_count_ > 0 || view->chain().update_count() > 0) {
        pending_change_ |= flags;
        return;
    }
    flags |= pending_change_;
    pending_change_ = 0;
    // If a layout is already waiting, only the two bits that rebuild the cache and widths survive.
    // Flags of 0x2001 become 0x2000 and end in LayoutChanged(52), which also picks up the waiting
    // layout.
    if (pending_layout_ != 0) flags &= 0x6000;

    if (flags & 0x10400) {
        TGridFacts* facts = view->grid_facts();
        if (view->get_active()) {
            if (facts) facts->InitEstimatedWidth();
            if (flags & 0x10000) rebuild_cells_cache();
        } else if (flags & 0x10000) {
            if (facts) facts->ResetEstimatedWidth(0);
            clear_cells_cache();
        }
    }

    // Bit 0x1 counts only when 0x40 and 0x80 are both clear: 0x1 alone leads to UpdateAppearance,
    // 0x41 does not. Bit 0x100 depends on the sender: from the view or stylesheet it refreshes
    // everything, from the grid itself it falls to the next branch and updates only captions,
    // widths and layout.
    if ((flags & 0xC1) == 0x1 || (flags & 0x8) || (flags & 0x400) || ((flags & 0x100) && sender != this)) {
        UpdateAppearance();
    } else if (flags & 0x900) {
        UpdateFieldAppearance();
    } else {
        if (flags & 0x1000) update_dim_caption();
        // Bit 0x4000 wins if both are set. Its layout mask 62 holds all bits of 52 and adds 2 and
        // 8, so it covers everything the lighter one does.
        if (flags & 0x6000) {
            clear_cells_cache();
            rebuild_cells_cache();
            UpdateDimProp();
            update_field_widths();
            LayoutChanged((flags & 0x4000) ? 62 : 52);
        }
    }
}

void TQuorvelGrid::do_on_loaded() {
    // Grid and view can finish loading at different times. If the view is still being read when
    // Loaded arrives, this returns, and a later gfLoaded change brings on_change back here.
    if (is_loading() || view_loading(view_)) return;
    UpdateAppearance();
    chain_.announce(gfLoaded);
}

void TQuorvelGrid::Loaded() {
    // Has to come before do_on_loaded, which would otherwise still see the grid as loading and
    // return without refreshing.
    own_state_.Exclude(vcl::csLoading);
    TWRefControl::Loaded();
    if (!ComponentState().Contains(vcl::csDestroying)) do_on_loaded();
}

void TQuorvelGrid::Notification(vcl::TComponent* component, vcl::TOperation operation) {
    // A dragged item that goes leaves a drag that ends quietly.
    if (operation == vcl::opRemove && !ComponentState().Contains(vcl::csDestroying) && drag_object_ &&
        drag_object_->Control() == component)
        drag_object_->SetControl(nullptr);
    // These pointers do not own their components, so each is cleared when its component is
    // removed. A null richedit_ also makes richedit() create the control anew.
    if (operation == vcl::opRemove && component == search_dialog_) search_dialog_ = nullptr;
    TWRefControl::Notification(component, operation);
    if (operation == vcl::opRemove && component == facts_control_) facts_control_ = nullptr;
    if (operation == vcl::opRemove && component == richedit_) richedit_ = nullptr;
}

// ---- refreshes ----

void TQuorvelGrid::UpdateAppearance() {
    if (!has_window() || !is_ready()) return;
    // The menu is filled once, at the first refresh after the slice has a cube. InitDimPopup only
    // appends, so without the count test each refresh would add the entries again.
    if (TQuorvelSlice* slice = view_->get_slice();
        slice && slice->get_cube() && popup_->Items()->Count() == 0)
        InitDimPopup(popup_.get());
    clear_cells_cache();
    UpdateDimProp();
    UpdateFieldAppearance();
}

void TQuorvelGrid::UpdateFieldAppearance() {
    // Widths are settled before the layout is asked for, because the frames are placed by them.
    update_dim_caption();
    update_field_widths();
    LayoutChanged(gfAll);
}

// ---- keys ----

void TQuorvelGrid::KeyDown(uint16_t& key, vcl::TShiftState shift) {
    KeyDownHandler(this, key, shift);
    TWRefControl::KeyDown(key, shift);
}

void TQuorvelGrid::KeyDownHandler(vcl::TObject* sender, uint16_t& key, vcl::TShiftState shift) {
    // GetKeyState returns a negative value while a key is held down, so this is Alt, the left
    // Windows key and F12 together, and only with an active view.
    if (view_ && view_->get_active() && shift.Contains(vcl::ssAlt) && vcl::GetKeyState(vcl::VK_LWIN) < 0 &&
        key == vcl::VK_F12)
        ShowStatistic();
    else if (key == vcl::VK_ESCAPE)
        cancel_sizing();
    // For the grid's own keys the inherited KeyDown raises the event. Keys handed over by another
    // control do not pass through there, so the event is raised here; without the sender test the
    // grid's own keys would raise it twice.
    if (sender != this && OnKeyDown) OnKeyDown(this, key, shift);
}

// ---- dimension menu ----

namespace {

// The order here is the order in the menu, and 0 stands for a separator line. The ids also become
// the items' tags, by which DimMenuPopup finds an entry and DimMenuClick decides what to do.
constexpr int32_t dim_menu_ids[] = {TXT_G_MNU_INVERT_SORT,
                                    TXT_G_MNU_TOTAL_ONOFF,
                                    0,
                                    TXT_G_MNU_COLLAPSE_ALL,
                                    TXT_G_MNU_EXPAND_ALL,
                                    0,
                                    TXT_G_MNU_2_VRETICAL,
                                    TXT_G_MNU_2_HORIZONTAL,
                                    TXT_G_MNU_2_OUTSIDE,
                                    0,
                                    TXT_G_MNU_SEARCH};

} // namespace

void TQuorvelGrid::InitDimPopup(vcl::TPopupMenu* menu) {
    for (int32_t id : dim_menu_ids) {
        auto* item = vcl::Create<vcl::TMenuItem>(menu->Owner());
        item->SetCaption(id ? LocalizeTextMessage(id) : "-");
        item->SetTag(id);
        item->OnClick = [this](vcl::TObject* sender) { DimMenuClick(sender); };
        menu->Items()->Add(item);
    }
    menu->OnPopup = [this](vcl::TObject* sender) { DimMenuPopup(sender); };
}

TViewDim* TQuorvelGrid::popup_dimension() const {
    // The popup component is whatever the menu was opened on. Anything that is not a
    // TDimMenuTarget gives null, and both menu handlers then do nothing for a dimension.
    auto* target = dynamic_cast<TDimMenuTarget*>(popup_->PopupComponent);
    return target ? target->menu_dimension() : nullptr;
}

void TQuorvelGrid::DimMenuPopup(vcl::TObject*) {
    vcl::TMenuItem* items = popup_->Items();
    auto entry = [items](int32_t id) -> vcl::TMenuItem* {
        for (int i = 0; i < items->Count(); ++i)
            if (items->Items(i)->Tag() == id) return items->Items(i);
        return nullptr;
    };
    auto set = [](vcl::TMenuItem* item, bool enabled, bool visible, bool checked) {
        if (!item) return;
        item->SetEnabled(enabled);
        item->SetVisible(visible);
        item->SetChecked(checked);
    };
    // Everything except the separators starts out disabled and unchecked; the code below turns on
    // what applies. Returning early, with no active view or no dimension, therefore leaves a menu
    // in which nothing can be chosen.
    for (int i = 0; i < items->Count(); ++i) {
        vcl::TMenuItem* item = items->Items(i);
        if (item->Tag() == 0) continue;
        item->SetEnabled(false);
        item->SetChecked(false);
    }
    TViewDim* dim = popup_dimension();
    TGridView* view = view_;
    if (!view || !view->get_active() || !dim) return;
    const TDimAxis axis = dim->get_axis();
    set(entry(TXT_G_MNU_INVERT_SORT), true, true, dim->Descending());
    const bool to_vertical = allow_pivot_ && axis != da_vertical;
    set(entry(TXT_G_MNU_2_VRETICAL), to_vertical, to_vertical, false);
    const bool to_horizontal = allow_pivot_ && axis != da_horizontal;
    set(entry(TXT_G_MNU_2_HORIZONTAL), to_horizontal, to_horizontal, false);
    const bool outside_visible = allow_pivot_ && axis != da_outside;
    TViewDims* dims = view->get_dims();
    // The last dimension on the two axes may not be moved outside. With one vertical and no
    // horizontal dimension the sum is 1, so the entry is visible but disabled; with two and one it
    // is 3 and can be used.
    const bool outside_enabled =
        outside_visible && dims->GetAxisWidth(da_vertical) + dims->GetAxisWidth(da_horizontal) > 1;
    set(entry(TXT_G_MNU_2_OUTSIDE), outside_enabled, outside_visible, false);
    if (axis == da_outside) return;
    set(entry(TXT_G_MNU_TOTAL_ONOFF), true, true, !dim->NoTotals());
    set(entry(TXT_G_MNU_COLLAPSE_ALL), allow_expand_, allow_expand_, false);
    set(entry(TXT_G_MNU_EXPAND_ALL), allow_expand_, allow_expand_, false);
    set(entry(TXT_G_MNU_SEARCH), true, true, false);
}

void TQuorvelGrid::DimMenuClick(vcl::TObject* sender) {
    TViewDim* dim = popup_dimension();
    auto* item = dynamic_cast<vcl::TMenuItem*>(sender);
    if (!dim || !item) return;
    const int32_t tag = item->Tag();
    if (tag < TXT_G_MNU_INVERT_SORT || tag > TXT_G_MNU_SEARCH) return;
    // Looked up only by the commands that move a dimension, so sorting, totals and collapsing
    // still work for one without a slice parent, while a move raises an error.
    auto slice_dim = [dim]() -> TSliceDim* {
        auto* parent = dynamic_cast<TSliceDim*>(dim->get_parent_item());
        if (!parent) throw EOLAPFieldError(ERR_FLD_UNBOUND);
        return parent;
    };
    // The menu speaks of the axes as the view shows them, but MoveTo works on the slice, whose
    // axes are swapped when the view is transposed. "To vertical" then has to move the slice
    // dimension to da_horizontal.
    const bool transposed = get_view()->Transposed();
    switch (tag) {
    case TXT_G_MNU_INVERT_SORT:
        dim->set_descending(!dim->Descending());
        if (TOLAPFields* f = dim->fields()) f->on_changed(ckDisplay);
        break;
    case TXT_G_MNU_TOTAL_ONOFF:
        dim->set_no_totals(!dim->NoTotals());
        if (TOLAPFields* f = dim->fields()) f->on_changed(ckDisplay);
        break;
    case TXT_G_MNU_COLLAPSE_ALL:
    case TXT_G_MNU_EXPAND_ALL:
        dim->Collapse(tag == TXT_G_MNU_COLLAPSE_ALL, false);
        break;
    case TXT_G_MNU_2_VRETICAL:
        slice_dim()->MoveTo(transposed ? da_horizontal : da_vertical, 0);
        break;
    case TXT_G_MNU_2_HORIZONTAL:
        slice_dim()->MoveTo(transposed ? da_vertical : da_horizontal, 0);
        break;
    case TXT_G_MNU_2_OUTSIDE:
        slice_dim()->MoveTo(da_outside, 0);
        break;
    case TXT_G_MNU_SEARCH:
        SearchDimValue(dim);
        break;
    }
}

// ---- persistence ----

void TQuorvelGrid::DefineProperties(vcl::TFiler* filer) {
    TWRefControl::DefineProperties(filer);
    if (ComponentState().Contains(vcl::csWriting) && view_) view_->WriteData(filer);
    TStorageHelper::ReadRenamedProperty(filer, this, grid_renames);
    // Older streams had one style for the dimension titles and the facts list.
    if (TStorageHelper::ReadRenamedProperty(filer, this, "DimTitleStyle.BkColor", "DimTitleBkColor"))
        facts_list_->set_bk_color(get_element(1)->get_bk_color());
    // The current name comes first here and the old one second, the reverse of the pairs in
    // grid_renames. Element 1 is DimTitleStyle, so the copy to the facts list must follow the read
    // that fills it.
    if (TStorageHelper::ReadRenamedProperty(filer, this, "DimTitleStyle.Font", "DimTitleFont"))
        facts_list_->set_font(get_element(1)->get_font());
}

void TQuorvelGrid::DeclareProperties(vcl::TPropertyBuilder<TQuorvelGrid>& b) {
    using G = TQuorvelGrid;
    // Getters cast the const away because get_view and get_element may create what they return.
    // Each default should match the field's initial value, since a stream may leave out a property
    // that equals it.
    b.boolean(
         "Active", [](const G& g) { return const_cast<G&>(g).get_active(); }, &G::set_active)
        .defaults(false);
    b.object(
        "View", [](const G& g) { return const_cast<G&>(g).get_view(); },
        [](G& g, TGridView* v) { g.set_view(v); });
    b.property("BorderStyle", &G::BorderStyle, &G::set_border_style).defaults(Quorvelenums::cbsSingle);
    b.boolean("AllowDimOutside", &G::AllowDimOutside, &G::set_allow_dim_outside).defaults(true);
    b.boolean("AllowExpand", &G::AllowExpand, &G::set_allow_expand).defaults(true);
    b.boolean("AllowPivot", &G::AllowPivot, &G::set_allow_pivot).defaults(true);
    b.string("TotalsString", &G::TotalsString, &G::set_totals_string);
    // The index is captured by value, as the two inner functions are called long after this one
    // returns. The setter copies with Assign and keeps the object, so pointers obtained from
    // get_element stay valid.
    auto settings = [&b](const char* name, int index) {
        b.object(
            name, [index](const G& g) { return const_cast<G&>(g).get_element(index); },
            [index](G& g, TGridElementStyle* s) { g.get_element(index)->Assign(s); });
    };
    settings("Footer", 9);
    settings("Header", 8);
    settings("TitleSettings", 7);
    settings("DimFilter", 4);
    settings("FactsHeading", 5);
    settings("FactsList", 6);
    settings("DimValueStyle", 0);
    settings("DimTitleStyle", 1);
    settings("DimTitleInactiveStyle", 2);
    settings("DimTitleDraggingStyle", 3);
    b.property("OutsideBarBkColor", vcl::TypeInfoTColor(), &G::OutsideBarBkColor,
               &G::set_outside_bar_bk_color)
        .defaults(vcl::clBtnFace);
    b.property("UnusedDataAreaColor", vcl::TypeInfoTColor(), &G::UnusedDataAreaColor,
               &G::set_unused_data_area_color)
        .defaults(vcl::clWindow);
    // The same object as "View" under a second name. It has no setter and is not stored, so the
    // view's settings are not written twice.
    b.object("ViewSettings", [](const G& g) { return const_cast<G&>(g).get_view(); }).stored(false);
    b.event("OnFactCellEnter", &G::OnFactCellEnter, &G::OnFactCellEnter);
    b.event("OnMoveDimension", &G::OnMoveDimension, &G::OnMoveDimension);
    b.event("OnLayoutChanged", &G::OnLayoutChanged, &G::OnLayoutChanged);
    b.event("OnDimTitleClick", &G::OnDimTitleClick, &G::OnDimTitleClick);
    b.event("OnDimTitleDblClick", &G::OnDimTitleDblClick, &G::OnDimTitleDblClick);
    b.event("OnDimValueClick", &G::OnDimValueClick, &G::OnDimValueClick);
    b.event("OnDimValueDblClick", &G::OnDimValueDblClick, &G::OnDimValueDblClick);
    b.event("OnFactHeadingClick", &G::OnFactHeadingClick, &G::OnFactHeadingClick);
    b.event("OnFactHeadingDblClick", &G::OnFactHeadingDblClick, &G::OnFactHeadingDblClick);
    b.event("OnFactCellClick", &G::OnFactCellClick, &G::OnFactCellClick);
    b.event("OnFactCellDblClick", &G::OnFactCellDblClick, &G::OnFactCellDblClick);
    b.event("OnBeforeOpenSearchForm", &G::OnBeforeOpenSearchForm, &G::OnBeforeOpenSearchForm);
    vcl::PublishControlProperties(b,
                                  {"Align", "Anchors", "Color", "Constraints", "Enabled", "ParentColor",
                                   "ParentFont", "PopupMenu", "ShowHint", "TabOrder", "TabStop", "Visible"});
}

} // namespace Quorvelcube
