/*
 * Carries out the steps that build cubes from a template: load it, read the master fields,
 * activate it and generate the destination cubes. LoadTemplate fills the form's cube, dimension
 * types and view holders, which the later steps work on, so it must come first. Run waits for a
 * grid view to become active before it saves the slices' state.
 */
#include "builder/app/cube_steps.h"

#include "builder/app/destinations.h"
#include "builder/app/master_fields.h"
#include "builder/app/slice_state.h"
#include "components/cube/cube_dims.h"
#include "components/cube/quorvel_cube.h"
#include "components/views/quorvel_slice.h"
#include "platform/app/application.h"

using namespace Quorvelcube;

namespace {

std::vector<TQuorvelSlice*> slices_of(TQuorvelCube* cube) {
    std::vector<TQuorvelSlice*> out;
    for (TNodeComponent* node : cube->get_children())
        if (auto* slice = dynamic_cast<TQuorvelSlice*>(node)) out.push_back(slice);
    return out;
}

bool any_grid_view_active(TFaceForm& form, bool& anyGrid) {
    anyGrid = false;
    bool active = false;
    for (ViewHolder& holder : form.ViewHolders) {
        if (!holder.Control->IsGrid()) continue;
        anyGrid = true;
        // ViewActive() stands first so that it is called for each grid, even after an active one
        // was found.
        active = holder.Control->ViewActive() || active;
    }
    return active;
}

} // namespace

TTemplateCubeSteps::TTemplateCubeSteps(std::unique_ptr<TCubeFileStore> files, TViewControlLister views)
    : files_(std::move(files)), views_(std::move(views)) {}

void TTemplateCubeSteps::LoadTemplate(TFaceForm& form, const std::string& path) {
    form.Cube = files_->LoadTemplate(&form, path);
    form.TemplateDimTypes.clear();
    if (form.Cube)
        for (int i = 0; i < form.Cube->Dims()->Count(); ++i)
            form.TemplateDimTypes.push_back(form.Cube->Dims()->Items(i)->get_field_type());
    // The old holders point to views of the previous template.
    form.ViewHolders.clear();
    if (form.Cube && views_) {
        const std::vector<TQuorvelSlice*> slices = slices_of(form.Cube);
        // Both loops run backwards: slices A and B with views a1, a2 and b1 give the order b1, a2,
        // a1.
        for (auto s = slices.rbegin(); s != slices.rend(); ++s) {
            const auto controls = views_(*s);
            for (auto c = controls.rbegin(); c != controls.rend(); ++c) {
                (*c)->SetViewActive(true);
                form.ViewHolders.push_back(ViewHolder{*c, false, std::string()});
            }
        }
    }
    SaveActiveStates(form, views_);
    vcl::Application->ProcessMessages();
}

void TTemplateCubeSteps::ReadMasterFields(TFaceForm& form) {
    ::ReadMasterFields(form);
}

void TTemplateCubeSteps::ActivateTemplate(TFaceForm& form) {
    // Needs a cube, so LoadTemplate must have produced one.
    form.Cube->set_active(true);
}

void TTemplateCubeSteps::Run(TFaceForm& form) {
    // Only a template that is still being loaded can bring a grid view to
    // life; otherwise the views are as they will stay.
    for (;;) {
        vcl::Application->ProcessMessages();
        bool anyGrid = false;
        // The test for grids comes before the one on the cube, so without grids the cube is not
        // touched.
        if (any_grid_view_active(form, anyGrid) || !anyGrid || form.Cube->get_active() ||
            vcl::Application->Terminated())
            break;
        vcl::Application->HandleMessage();
    }
    // Both saves must come before the reset, which changes the filters they record.
    SaveFilteredOutValues(form);
    SaveSingleValues(form);
    ResetSliceFilters(form);
    GenerateDestCubes(form, *this);
}
