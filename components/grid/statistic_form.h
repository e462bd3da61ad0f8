// The grid's diagnostic form (Alt + left Windows key + F12 on a grid with an
// active view): the versions of the libraries and the debug descriptions of
// the grid's engine view and slice, with two buttons that write the dumps
// "_view_out.lst" (the view printer's text of the engine view) and
// "_cube_save.csv" (the cube's records, no header) into the current
// directory. Both files are written in full or not at all.
#pragma once

#include "platform/ui/forms.h"

namespace Quorvelcube {

class TQuorvelGrid;

class TStatisticForm : public vcl::TForm {
    VCL_CLASS(TStatisticForm, vcl::TForm)
public:
    // A form without stored description, kept by the owner, which is also
    // its grid when it is one.
    explicit TStatisticForm(vcl::TComponent* owner);

    TQuorvelGrid* Grid() const noexcept { return FGrid; }

    // "Out view": the view dump of the grid's engine view, without names.
    // EOLAPStateError 275 when the grid's view is inactive; the dump's
    // errors as component exceptions. A previous file stays on failure.
    void out_view_click(vcl::TObject* sender);
    // "Save to CSV": ExportData of the grid's cube with export type 0; does
    // nothing when the grid's view has no slice or the slice no cube.
    void save_csv_click(vcl::TObject* sender);

protected:
    // Nothing happens on showing (no OnShow).
    void DoShow() override;

private:
    TQuorvelGrid* FGrid;
};

// A form class whose window, when given a parent window, is owned by it.
template <class F> class parented_form_t : public F {
public:
    parented_form_t(vcl::TComponent* owner, vcl::HWND parent) : F(owner), parent_(parent) {}

protected:
    void CreateParams(vcl::TCreateParams& params) override {
        F::CreateParams(params);
        if (parent_) params.WndParent = parent_;
    }

private:
    vcl::HWND parent_;
};

// Builds the form for the grid, shows it modally and frees it; the form
// opens at the bounds the previous one closed with.
void show_statistics(TQuorvelGrid* grid);

} // namespace Quorvelcube
