/*
 * Holds the settings, the modal dialog and the grid code for finding a dimension member by its
 * display text. TQuorvelGrid::SearchDimValue checks the request, gathers one settings record per
 * dimension and passes them to the dialog. A click on the search button goes through apply, which
 * stores the controls' state in the selected record and calls the virtual do_search; the grid's
 * dialog forwards that to locate_dim_value. The record's flags carry state from one step to the
 * next, above all whether the search has already gone round the end. Change events are ignored
 * while update_count_ is above zero, so code that sets the controls must hold a TDialogUpdate.
 */
#include "components/grid/grid_search.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_utils.h"
#include "components/foundation/text_messages.h"
#include "components/grid/data_grid.h"
#include "components/grid/quorvel_grid.h"
#include "platform/app/application.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;

// ---- TSearchDimOptions ----

TSearchDimOptions::TSearchDimOptions(TViewDim* dim) : dim_(dim) {}

TSearchDimOptions::~TSearchDimOptions() = default;

// Creates the list on the first call; until then history() returns null, which select shows as an
// empty drop-down.
vcl::TStringList* TSearchDimOptions::make_history() {
    if (!history_) history_.reset(vcl::Create<vcl::TStringList>());
    return history_.get();
}

// ---- TfrmSearchDimValue ----

namespace {

// Keeps the dialog's change events out while it sets its own controls.
struct TDialogUpdate {
    // A count rather than a flag, because updates nest: Search holds one while select opens
    // another, and events must stay out until the outer one ends.
    explicit TDialogUpdate(int32_t& count) : count_(count) { ++count_; }
    ~TDialogUpdate() { --count_; }
    // A copy would count down a second time on destruction and let events through too early.
    TDialogUpdate(const TDialogUpdate&) = delete;
    TDialogUpdate& operator=(const TDialogUpdate&) = delete;

private:
    int32_t& count_;
};

// Puts text at the top of a list, dropping an equal entry further down.
void move_to_top(vcl::TStrings* list, const std::string& text) {
    // With b, a, c in the list and the text c, index is 2: the old entry goes and the list becomes
    // c, b, a. A new text gives -1 and is only inserted.
    const int index = list->IndexOf(text);
    if (index == 0) return;
    if (index > 0) list->Delete(index);
    list->Insert(0, text);
}

} // namespace

TfrmSearchDimValue::TfrmSearchDimValue(vcl::TComponent* owner, vcl::HWND parent_wnd)
    : Quorvelutils::TfrmBaseParented(owner, parent_wnd) {}

// Looks a control up by its component name on each call. The cast also gives null for a control of
// another class, so a wrong name and a wrong type end in the same exception.
template <class T> T* TfrmSearchDimValue::control(const char* name) const {
    auto* c = dynamic_cast<T*>(FindComponent(name));
    if (!c) throw vcl::Exception(std::string("The search dialog has no control '") + name + "'.");
    return c;
}

vcl::TComboBox* TfrmSearchDimValue::dimension_box() const {
    return control<vcl::TComboBox>("cbDimension");
}
vcl::TComboBox* TfrmSearchDimValue::text_box() const {
    return control<vcl::TComboBox>("edWildcard");
}
vcl::TCheckBox* TfrmSearchDimValue::match_case_box() const {
    return control<vcl::TCheckBox>("cbCaseSensitive");
}
vcl::TCheckBox* TfrmSearchDimValue::wildcard_box() const {
    return control<vcl::TCheckBox>("cbUseWildcard");
}
vcl::TRadioButton* TfrmSearchDimValue::forward_button() const {
    return control<vcl::TRadioButton>("rbForward");
}
vcl::TRadioButton* TfrmSearchDimValue::backward_button() const {
    return control<vcl::TRadioButton>("rbBackward");
}
vcl::TButton* TfrmSearchDimValue::search_button() const {
    return control<vcl::TButton>("btnSearch");
}

void TfrmSearchDimValue::Search(TSearchDimOptions* options) {
    {
        // The block limits the update to the filling of the controls. It has to end before
        // ShowDialog, or the handlers would ignore the user's changes while the dialog is open.
        const TDialogUpdate update(update_count_);
        do_init_search();
        // Without the wrapped mark the first search after opening asks again before it goes round
        // the end.
        options->flags &= uint8_t(~(TSearchDimOptions::sfFound | TSearchDimOptions::sfWrapped));
        // Only this dimension is offered.
        dimension_box()->Clear();
        // The box was just emptied, so select finds no entry and adds this one through add_dim.
        select(options, true);
        dimension_box()->SetEnabled(false);
        control<vcl::TControl>("pnlDimension")->SetEnabled(false);
    }
    ShowDialog();
}

TViewDim* TfrmSearchDimValue::Search(TSearchDimOptions* const* options, TViewDim* dim) {
    {
        const TDialogUpdate update(update_count_);
        do_init_search();
        dimension_box()->Clear();
        // Starts with the first record as the fallback; a later record replaces it only when its
        // dimension is dim.
        TSearchDimOptions* chosen = nullptr;
        for (TSearchDimOptions* const* o = options; o && *o; ++o) {
            (*o)->flags &= uint8_t(~(TSearchDimOptions::sfFound | TSearchDimOptions::sfWrapped));
            add_dim(*o);
            if (!chosen || (dim && (*o)->alive_dimension() == dim)) chosen = *o;
        }
        // If a later dimension with the same label pushed the chosen record out of the box, select
        // enters it again and drops the other one.
        if (chosen) select(chosen, true);
        dimension_box()->SetEnabled(true);
        control<vcl::TControl>("pnlDimension")->SetEnabled(true);
    }
    ShowDialog();
    // Read after the dialog has closed, so it reflects the user's last choice and not the
    // preselected entry.
    TSearchDimOptions* current = get_current_opt();
    return current ? current->alive_dimension() : nullptr;
}

vcl::TModalResult TfrmSearchDimValue::ShowDialog() {
    // The dialog object is reused, so without this it could open on the control that was active
    // when it last closed.
    if (vcl::TWinControl* first = FindNextControl(nullptr, true, true, false)) SetActiveControl(first);
    return ShowModal();
}

void TfrmSearchDimValue::add_dim(TSearchDimOptions* options) {
    TViewDim* dim = options ? options->alive_dimension() : nullptr;
    if (!dim) throw vcl::Exception("");
    const std::string label = dim->get_display_label();
    vcl::TStrings* items = dimension_box()->Items();
    // Runs from the end, so that a deletion does not shift the entries still to be checked.
    for (int i = items->Count() - 1; i >= 0; --i)
        if (items->Strings(i) == label) items->Delete(i);
    items->AddObject(label, options);
}

// Without settings only the box entry is set, and the text and options on screen stay. A user who
// switches dimension thus searches the new one with what is already entered.
void TfrmSearchDimValue::select(TSearchDimOptions* options, bool with_settings) {
    if (!options) return;
    const TDialogUpdate update(update_count_);
    vcl::TComboBox* box = dimension_box();
    int index = box->Items()->IndexOfObject(options);
    if (index < 0) {
        add_dim(options);
        index = box->Items()->IndexOfObject(options);
    }
    box->SetItemIndex(index);
    if (!with_settings) return;
    match_case_box()->SetChecked(options->flags & TSearchDimOptions::sfMatchCase);
    if (options->flags & TSearchDimOptions::sfBackward)
        backward_button()->SetChecked(true);
    else
        forward_button()->SetChecked(true);
    wildcard_box()->SetChecked(options->flags & TSearchDimOptions::sfWildcard);
    vcl::TComboBox* text = text_box();
    if (vcl::TStringList* history = options->history())
        text->Items()->Assign(history);
    else
        text->Items()->Clear();
    text->SetText(options->text);
}

TSearchDimOptions* TfrmSearchDimValue::get_current_opt() {
    vcl::TComboBox* box = dimension_box();
    const int index = box->ItemIndex();
    if (index < 0 || index >= box->Items()->Count()) return nullptr;
    return dynamic_cast<TSearchDimOptions*>(box->Items()->Objects(index));
}

// Runs one search step: the controls are written to the selected record first, since do_search
// reads only the record. Nothing happens when no entry is selected.
void TfrmSearchDimValue::apply() {
    TSearchDimOptions* options = get_current_opt();
    if (!options) return;
    {
        const TDialogUpdate update(update_count_);
        vcl::TComboBox* text = text_box();
        // Taken as a copy before the drop-down list changes and set again afterwards, so the box
        // shows the typed text whatever the list edits did to it.
        const std::string typed = text->Text();
        if (typed != options->text) {
            move_to_top(options->make_history(), typed);
            move_to_top(text->Items(), typed);
            text->SetText(typed);
            options->text = typed;
        }
        // Only the three option bits are rebuilt from the controls. The wrapped mark has to
        // survive, or repeated clicks would ask about going round each time.
        uint8_t flags =
            options->flags & uint8_t(~(TSearchDimOptions::sfMatchCase | TSearchDimOptions::sfWildcard |
                                       TSearchDimOptions::sfBackward));
        if (match_case_box()->Checked()) flags |= TSearchDimOptions::sfMatchCase;
        if (wildcard_box()->Checked()) flags |= TSearchDimOptions::sfWildcard;
        if (backward_button()->Checked()) flags |= TSearchDimOptions::sfBackward;
        options->flags = flags;
    }
    if (do_search(options)) options->flags |= TSearchDimOptions::sfFound;
}

bool TfrmSearchDimValue::do_search(TSearchDimOptions* options) {
    bool found = false;
    if (OnSearch) OnSearch(this, options, found);
    return found;
}

void TfrmSearchDimValue::btnSearchClick(vcl::TObject*) {
    if (search_button()->Enabled()) apply();
}

void TfrmSearchDimValue::cbDimensionChange(vcl::TObject* sender) {
    if (update_count_ > 0) return;
    // The update inside select has ended when it returns, so the call below is not blocked and
    // clears the marks of the newly selected record.
    select(get_current_opt(), false);
    cbOptionsChange(sender);
}

// A changed text or option makes a new search, which may go round the end once more after asking.
void TfrmSearchDimValue::cbOptionsChange(vcl::TObject*) {
    if (update_count_ > 0) return;
    if (TSearchDimOptions* options = get_current_opt())
        options->flags &= uint8_t(~(TSearchDimOptions::sfFound | TSearchDimOptions::sfWrapped));
}

void TfrmSearchDimValue::DeclareProperties(vcl::TPropertyBuilder<TfrmSearchDimValue>& b) {
    // The names tie the stored form description to these handlers, so a renamed string no longer
    // matches a description that uses the old one.
    b.method("btnSearchClick", &TfrmSearchDimValue::btnSearchClick);
    b.method("cbDimensionChange", &TfrmSearchDimValue::cbDimensionChange);
    b.method("cbOptionsChange", &TfrmSearchDimValue::cbOptionsChange);
}

// ---- TfrmGridSearchDimValue ----

TfrmGridSearchDimValue::TfrmGridSearchDimValue(TQuorvelGrid* grid)
    : TfrmSearchDimValue(grid, grid->WindowHandle()), grid_(grid) {}

bool TfrmGridSearchDimValue::do_search(TSearchDimOptions* options) {
    // Set before the search, so the dimension is preselected next time even when nothing was
    // found.
    last_dim_ = options->alive_dimension();
    return grid_->locate_dim_value(options);
}

// ---- the grid's search ----

TSearchDimOptions* TQuorvelGrid::search_options(TViewDim* dim) {
    for (const auto& options : search_options_)
        if (options->alive_dimension() == dim) return options.get();
    // Records are held by pointer because the dialog's entries keep their addresses, which must
    // not move when the vector grows.
    search_options_.push_back(std::make_unique<TSearchDimOptions>(dim));
    return search_options_.back().get();
}

namespace {

std::string search_caption() {
    return LocalizeTextMessage("Search dimension value", "frmSearchDimValue.Caption");
}

} // namespace

void TQuorvelGrid::SearchDimValue(TViewDim* dim) {
    get_view()->check_active_state(true, true);
    // The handler below may destroy the dimension; the weak reference shows that where the bare
    // pointer would not.
    const TWeakReference<TViewDim> wanted(dim);
    if (OnBeforeOpenSearchForm) {
        bool allow = true;
        OnBeforeOpenSearchForm(this, dim, allow);
        if (!allow || (dim && !wanted.get())) return;
        // The handler may also have changed the view's state, so the check made above no longer
        // counts.
        get_view()->check_active_state(true, true);
    }
    // Settings of dimensions that are gone are dropped while no dialog
    // shows them.
    std::erase_if(search_options_, [](const auto& options) { return !options->alive_dimension(); });
    if (dim) {
        // A dimension of another view is a caller's error and throws, while one of this view that
        // is off the rows and columns only brings a message.
        if (dim->Collection() != get_view()->get_dims())
            throw EOLAPValueError(ERR_ARG_FLDOWNER, {"View", "TGridDim", dim->FieldName(), "TQuorvelGrid"});
        // Only members shown on the rows or the columns can be found (the
        // dimension menu offers no search elsewhere).
        if (dim->get_axis() != da_vertical && dim->get_axis() != da_horizontal) {
            vcl::Application->MessageBox(LocalizeTextMessage(ERR_AXIS_NONGEOMETRICAL), search_caption(),
                                         vcl::MB_OK | vcl::MB_ICONINFORMATION);
            return;
        }
    }
    // Made once and kept, so last_dim() still knows the dimension of the previous search.
    if (!search_dialog_) search_dialog_ = vcl::Create<TfrmGridSearchDimValue>(this);
    // Noted before the dialog takes the focus. It is given back only if the grid or a control
    // inside it had it.
    const vcl::TWinControl* focused = vcl::FindControl(vcl::GetFocus());
    const bool had_focus = focused && (focused == this || ContainsControl(focused));
    if (dim) {
        search_dialog_->Search(search_options(dim));
    } else {
        std::vector<TSearchDimOptions*> list;
        // Rows come before columns, so with no earlier search the first row dimension is
        // preselected.
        for (TDimAxis axis : {da_vertical, da_horizontal}) {
            TGridAxis& grid_axis = get_axis(axis);
            for (int32_t level = 0; level < grid_axis.get_width(); ++level)
                list.push_back(search_options(grid_axis.get_view_axis()->get_dims(level)));
        }
        list.push_back(nullptr);
        search_dialog_->Search(list.data(), search_dialog_->last_dim());
    }
    if (had_focus) TakeFocus();
}

namespace {

// Matches display texts against the search text of a settings record.
class TSearchMatcher {
public:
    // Prepares the text once for the whole scan: as a pattern, in lower case, or as it stands.
    explicit TSearchMatcher(const TSearchDimOptions& options)
        : text_(options.text), wildcard_(options.flags & TSearchDimOptions::sfWildcard),
          ignore_case_(!(options.flags & TSearchDimOptions::sfMatchCase)) {
        if (wildcard_) {
            pattern_.Pattern(text_);
            // A pattern that does not compile fails here, not in the scan.
            pattern_.Match(std::string(), ignore_case_);
        } else if (ignore_case_) {
            lower_ = vcl::AnsiLowerCase(text_);
        }
    }
    // A plain text matches anywhere: ab finds xAbY when case is ignored, as xaby contains ab. An
    // empty plain text matches every member. A pattern must cover the whole text, so a* passes
    // over cab.
    bool operator()(const std::string& shown) {
        if (wildcard_) return pattern_.Match(shown, ignore_case_);
        if (!ignore_case_) return shown.find(text_) != std::string::npos;
        return vcl::AnsiLowerCase(shown).find(lower_) != std::string::npos;
    }

private:
    std::string text_;
    std::string lower_;
    TWildcardMatch pattern_;
    bool wildcard_;
    bool ignore_case_;
};

} // namespace

bool TQuorvelGrid::locate_dim_value(TSearchDimOptions* options) {
    // Throws when the dimension is gone, before anything on the grid changes.
    TViewDim* dim = options->dimension();
    TGridAxis& axis = get_axis(dim->get_axis());
    TViewAxis* view_axis = axis.get_view_axis();
    // Stays -1 when the dimension is not on this axis. The length is then taken as 0, no section
    // is read, and the search ends with the not found message.
    int32_t level = -1;
    for (int32_t i = 0; i < axis.get_width() && level < 0; ++i)
        if (view_axis->get_dims(i) == dim) level = i;

    const std::string caption = search_caption();
    auto tell = [&](const std::string& text, int flags) {
        return vcl::Application->MessageBox(text, caption, flags | vcl::MB_ICONINFORMATION);
    };
    std::unique_ptr<TSearchMatcher> matches;
    try {
        matches = std::make_unique<TSearchMatcher>(*options);
    } catch (const std::exception& e) {
        tell("Invalid wildcard pattern '" + options->text + "': " + e.what(), vcl::MB_OK);
        return false;
    }

    // The search counts in sections, the grid in cells. With 3 cells per section, cell 19 lies in
    // section 6.
    const int32_t p = axis.get_cells_per_section();
    const int32_t length = level < 0 ? 0 : view_axis->get_length();
    const int32_t current = axis.get_current_cell() / p;
    const bool backward = options->flags & TSearchDimOptions::sfBackward;
    // The first section of the next member showing the text, from `from` on
    // and before `stop`; -1 for none. Sections that do not show the level
    // (totals, members collapsed above it) are passed over; every step moves
    // at least one section.
    auto scan = [&](int32_t from, int32_t stop) -> int32_t {
        for (int32_t i = from; backward ? i > stop : i < stop;) {
            // Keeps a section from being built for an index outside the axis.
            if (i < 0 || i >= length) return -1;
            const TViewAxisSection section(view_axis, i);
            const auto [first, end] = section.Extent(level);
            // A section shows the level only when it is drilled down at least that far: level 1
            // needs a drill-down level of 1 or more.
            if (section.get_drill_down_level() + 1 > level && (*matches)(section.GetDisplayText(level)))
                return first;
            // Leaves the whole member at once. For one covering sections 3 to 6, Extent gives 3
            // and 7: a forward scan goes on at 7, a backward scan at 2.
            i = backward ? std::min(i - 1, first - 1) : std::max(i + 1, end);
        }
        return -1;
    };

    int32_t found = -1;
    if (current >= 0 && current < length) {
        // Next to the current member, whether or not it was the last found.
        const auto [first, end] = TViewAxisSection(view_axis, current).Extent(level);
        found = backward ? scan(first - 1, -1) : scan(end, length);
    }
    if (found < 0) {
        // Tells whether the first scan began at the edge it would come round to, so that no other
        // members are left to visit.
        const bool at_end = backward ? current == length - 1 : current == 0;
        // Going round ends with the current member: when it is the only
        // match, it is the one found (and the grid stays on it).
        if (!(options->flags & TSearchDimOptions::sfWrapped) && !at_end && length > 0) {
            const int answer = tell(
                LocalizeTextMessage(backward ? TXT_G_SEARCH_F_BEGINNING : TXT_G_SEARCH_F_END), vcl::MB_YESNO);
            // A No ends the step without the wrapped mark, so the next search asks again.
            if (answer != vcl::IDYES) return false;
            options->flags |= TSearchDimOptions::sfWrapped;
            // The stop lies one past the current section, so that section is included. With a, b,
            // c and the current cell on b, a forward search for b scans from 0 up to 2 and finds
            // section 1.
            found = backward ? scan(length - 1, current - 1) : scan(0, current + 1);
        } else if (at_end && current >= 0 && current < length) {
            // From the end of the data the first scan went round all the
            // other members already.
            found = scan(current, backward ? current - 1 : current + 1);
        }
        if (found < 0) {
            tell(LocalizeTextMessage(TXT_G_SEARCH_FINISHED), vcl::MB_OK);
            return false;
        }
    }
    // The member found takes the screen place of the current cell.
    const int64_t shown = int64_t(axis.start() / p) + found - current;
    // Near an edge the result can fall outside the axis, for example 0 + 1 - 2 = -1, and is
    // brought back to the nearest section.
    axis.set_first_cell(int32_t(std::clamp<int64_t>(shown, 0, length - 1) * p));
    // Goes to the first cell of the section, whichever cell of its section was current before.
    axis.set_current_cell(found * p);
    return true;
}

} // namespace Quorvelcube
