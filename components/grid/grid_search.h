// Finding a member of a dimension by its display text: the settings kept per
// dimension, the modal dialog that asks for text, dimension and options, and
// its variant that searches a pivot grid (TQuorvelGrid::locate_dim_value
// moves the grid's current cell to the member found).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "components/foundation/form_helpers.h"
#include "components/foundation/weak_ref.h"
#include "components/views/view_fields.h"
#include "platform/classes/strings.h"
#include "platform/ui/choicectrls.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube {

class TQuorvelGrid;

// The search settings of one dimension; they keep text, history and
// options between searches.
class TSearchDimOptions : public vcl::TObject {
    VCL_CLASS(TSearchDimOptions, vcl::TObject)
public:
    enum : uint8_t {
        sfMatchCase = 0x01,
        sfWildcard = 0x02,
        sfBackward = 0x04,
        // The last search with these settings found a member.
        sfFound = 0x40,
        // The search went round the end of the data.
        sfWrapped = 0x80,
    };

    explicit TSearchDimOptions(TViewDim* dim = nullptr);
    ~TSearchDimOptions() override;

    // EDeletedObject once the dimension is gone.
    TViewDim* dimension() const { return dim_.checked(); }
    // Null once the dimension is gone.
    TViewDim* alive_dimension() const { return dim_.get(); }
    // Most recent first; null until first used.
    vcl::TStringList* history() const noexcept { return history_.get(); }
    vcl::TStringList* make_history();

    std::string text;
    uint8_t flags = 0;

private:
    TWeakReference<TViewDim> dim_;
    vcl::TOwned<vcl::TStringList> history_;
};

// The search dialog, filled from its stored description "TfrmSearchDimValue".
// In one mode it searches one dimension (the dimension box disabled), in the
// other the user chooses among several. "Search" runs one search step with
// the dialog's settings; "Close" ends the dialog.
class TfrmSearchDimValue : public Quorvelutils::TfrmBaseParented {
    VCL_CLASS(TfrmSearchDimValue, Quorvelutils::TfrmBaseParented)
public:
    // The dialog, its settings and the answer of a search through the
    // handler.
    using TSearchEvent =
        vcl::TEvent<void(TfrmSearchDimValue* dialog, TSearchDimOptions* options, bool& found)>;

    // Made with vcl::Create.
    TfrmSearchDimValue(vcl::TComponent* owner, vcl::HWND parent_wnd);

    // One dimension: its settings shown (the found and wrapped marks
    // cleared), the dimension box disabled, the dialog shown modally.
    void Search(TSearchDimOptions* options);
    // Several dimensions (a null-terminated array): the one of dim, else the
    // first, is preselected. Returns the dimension chosen last.
    TViewDim* Search(TSearchDimOptions* const* options, TViewDim* dim);
    // The first control in tab order active, then modal.
    vcl::TModalResult ShowDialog();
    // Enters the settings into the dimension box under the dimension's
    // label (replacing an entry of the same label); a plain exception with
    // an empty message when the dimension is gone.
    void add_dim(TSearchDimOptions* options);
    // Selects the settings' entry (entered first when missing); with
    // settings the options, the history and the text follow.
    void select(TSearchDimOptions* options, bool with_settings);
    // The settings of the entry selected, or null.
    TSearchDimOptions* get_current_opt();
    // One search with the dialog's text and options.
    void apply();
    // The search step; the base dialog asks OnSearch (false without one).
    virtual bool do_search(TSearchDimOptions* options);
    // Runs when a search starts; nothing here.
    virtual void do_init_search() {}

    void btnSearchClick(vcl::TObject* sender);
    void cbDimensionChange(vcl::TObject* sender);
    void cbOptionsChange(vcl::TObject* sender);

    vcl::TComboBox* dimension_box() const;
    vcl::TComboBox* text_box() const;
    vcl::TCheckBox* match_case_box() const;
    vcl::TCheckBox* wildcard_box() const;
    vcl::TRadioButton* forward_button() const;
    vcl::TRadioButton* backward_button() const;
    vcl::TButton* search_button() const;

    TSearchEvent OnSearch;

    static void DeclareProperties(vcl::TPropertyBuilder<TfrmSearchDimValue>& b);

private:
    template <class T> T* control(const char* name) const;

    int32_t update_count_ = 0;
};

// The grid's search dialog: its search moves the grid's current cell.
class TfrmGridSearchDimValue : public TfrmSearchDimValue {
    VCL_CLASS(TfrmGridSearchDimValue, TfrmSearchDimValue)
public:
    // Owned by the grid, parented to its window; made with vcl::Create.
    explicit TfrmGridSearchDimValue(TQuorvelGrid* grid);

    // Remembers the dimension, then the grid's locate_dim_value.
    bool do_search(TSearchDimOptions* options) override;
    // The dimension searched last (null when none or gone).
    TViewDim* last_dim() const { return last_dim_.get(); }

private:
    TQuorvelGrid* grid_;
    TWeakReference<TViewDim> last_dim_;
};

} // namespace Quorvelcube
