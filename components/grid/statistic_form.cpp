/*
 * Builds the grid's information form in code, shows it modally and writes two dumps on request.
 * ShowStatistic passes the grid to show_statistics, which makes the controls, fills the memo once
 * with text gathered beforehand and blocks until the form closes. The button handlers go back to
 * the grid at click time, so they report its state at that moment and not the memo's text. The
 * closing bounds go into a variable shared by the whole process, so a form of another grid opens
 * there too.
 */
#include "components/grid/statistic_form.h"

#include <sstream>

#include "common/format.h"
#include "common/library_info.h"
#include "components/cube/quorvel_cube.h"
#include "components/foundation/engine_exceptions.h"
#include "components/grid/quorvel_grid.h"
#include "components/grid/view_printer.h"
#include "components/storage/safe_text_file.h"
#include "components/views/quorvel_slice.h"
#include "engine/core/library_info.h"
#include "platform/ui/memo.h"
#include "platform/ui/stdctrls.h"
#include "recordtypes/dataset.h"
#include "recordtypes/osk_error.h"

namespace Quorvelcube {

namespace {

// The bounds the last form closed with; all zero until one closed.
vcl::TRect remembered_bounds{0, 0, 0, 0};

// The version number is printed in hexadecimal, a byte for each part: 1.4.29 appears as 0x1041d00,
// that is 01, 04, 1d and 00.
std::string library_line(const vorn::library_record& record) {
    return vorn::format_to_string("  %s %s (0x%x) %s\n", record.short_name, record.version_text,
                                  unsigned(record.version), record.name);
}

std::string statistics_text(TQuorvelGrid* grid) {
    std::string text = vorn::format_to_string(
        "%s\nLibrary versions:\n%s%s%s%s", TQuorvelCube::GetVersionFullStr().c_str(),
        library_line(*PXOLAP::library_info()).c_str(), library_line(vorn::library_info()).c_str(),
        library_line(osk::library_info()).c_str(), library_line(rzv_library_info()).c_str());
    TGridView* view = grid->get_view();
    // An inactive view must leave here, because view(true) below raises a state error for it; the
    // versions alone are then shown.
    if (!view->get_active()) return text;
    TQuorvelView::ViewPtr* engine = view->view(true);
    std::ostringstream out;
    out << "View: \n";
    PXOLAP::print_view(out, *engine->view);
    out << "\nSlice: \n";
    PXOLAP::print_slice(out, *engine->view->slice);
    return text + "\n" + out.str();
}

} // namespace

// An owner that is not a grid leaves FGrid null, which is why both click handlers test it first.
TStatisticForm::TStatisticForm(vcl::TComponent* owner)
    : vcl::TForm(owner, 0), FGrid(dynamic_cast<TQuorvelGrid*>(owner)) {
    SetCaption("QuorvelCube components information");
    vcl::TBorderIcons icons = BorderIcons();
    SetBorderIcons(icons.Exclude(vcl::biMinimize).Exclude(vcl::biMaximize));
    SetPosition(vcl::poDesktopCenter);
}

void TStatisticForm::DoShow() {}

void TStatisticForm::out_view_click(vcl::TObject*) {
    if (!FGrid) return;
    // Fetched before the file is touched, so the error of an inactive view leaves no file behind.
    TQuorvelView::ViewPtr* engine = FGrid->get_view()->view(true);
    Quorvelutils::WriteTextFileSafely("_view_out.lst", [engine](std::ostream& out) {
        EngineCall([&] { dump_view(out, *engine->view, nullptr); });
    });
}

void TStatisticForm::save_csv_click(vcl::TObject*) {
    if (!FGrid) return;
    TQuorvelSlice* slice = FGrid->get_view()->get_slice();
    // A view without a slice must not be asked for its cube; both missing links end in a silent
    // return.
    TQuorvelCube* cube = slice ? slice->get_cube() : nullptr;
    if (cube) cube->ExportData("_cube_save.csv", 0);
}

void show_statistics(TQuorvelGrid* grid) {
    vcl::TOwned<parented_form_t<TStatisticForm>> form(
        vcl::Create<parented_form_t<TStatisticForm>>(grid, grid->HandleAllocated() ? grid->Handle() : 0));

    auto* close = vcl::Create<vcl::TButton>(form.get());
    close->SetParent(form.get());
    // The button lies left of the visible area and outside the tab order, yet it still answers Esc
    // through Cancel and Enter through Default. Its ModalResult is what ends ShowModal.
    close->SetLeft(-100);
    close->SetTabStop(false);
    close->Cancel = true;
    close->Default = true;
    close->ModalResult = vcl::mrOk;

    auto* panel = vcl::Create<vcl::TPanel>(form.get());
    panel->SetParent(form.get());
    panel->SetBevelInner(vcl::bvNone);
    panel->SetBevelOuter(vcl::bvNone);
    panel->SetAlign(vcl::alBottom);
    auto* out_view = vcl::Create<vcl::TButton>(form.get());
    out_view->SetParent(panel);
    out_view->SetCaption("Out view");
    out_view->SetBounds(5, 5, out_view->Width(), out_view->Height());
    out_view->OnClick =
        vcl::TNotifyEvent::Bind(static_cast<TStatisticForm*>(form.get()), &TStatisticForm::out_view_click);
    // Leaves 5 above and 5 below the button: a height of 25 gives a panel of 35.
    panel->SetHeight(out_view->Height() + 10);
    auto* save_csv = vcl::Create<vcl::TButton>(form.get());
    save_csv->SetParent(panel);
    save_csv->SetCaption("Save to CSV");
    save_csv->SetBounds(out_view->Left() + out_view->Width() + 5, out_view->Top(), save_csv->Width(),
                        save_csv->Height());
    save_csv->OnClick =
        vcl::TNotifyEvent::Bind(static_cast<TStatisticForm*>(form.get()), &TStatisticForm::save_csv_click);

    auto* memo = vcl::Create<vcl::TMemo>(form.get());
    memo->SetParent(form.get());
    // Takes the space the bottom panel leaves over.
    memo->SetAlign(vcl::alClient);
    memo->ReadOnly = true;
    memo->SetColor(vcl::clBtnFace);
    // With returns and tabs refused, Enter reaches the default button and Tab moves on even while
    // the memo has the focus.
    memo->WantReturns = false;
    memo->WantTabs = false;
    memo->Lines()->SetText(statistics_text(grid));

    const vcl::TRect& r = remembered_bounds;
    if (r.Left != 0 || r.Top != 0 || r.Right != 0 || r.Bottom != 0) {
        // The centred position set by the constructor would override the bounds at showing, so it
        // has to give way to the designed one.
        form->SetPosition(vcl::poDesigned);
        form->SetBoundsRect(r);
    }
    form->ShowModal();
    // Read while the form still exists; if ShowModal throws, the earlier bounds stay.
    remembered_bounds = form->BoundsRect();
}

void TQuorvelGrid::ShowStatistic() {
    show_statistics(this);
}

} // namespace Quorvelcube
