// The steps of a run that work on the template cube: loading it with its
// grid and chart views, the master fields, activating it, and the run step
// (waiting for the template's grid views, recording its slice state and
// generating one cube file per combination of master values).
//
// Cube files are read and written through a TCubeFileStore, and the grids
// and charts of the template are reached through a TViewControlLister, both
// given to the steps.
#pragma once

#include <memory>
#include <string>

#include "builder/app/face_form.h"
#include "builder/app/view_controls.h"

namespace Quorvelcube {
class TQuorvelCube;
}

class TCubeFileStore {
public:
    virtual ~TCubeFileStore() = default;
    // Loads the cube file at `path` (which exists) with its slices and views
    // into components owned by `owner`, and returns its cube (owned there
    // too). Raises the class library's exceptions.
    virtual Quorvelcube::TQuorvelCube* LoadTemplate(vcl::TComponent* owner, const std::string& path) = 0;
    // Writes the active cube to `path`: written completely under a temporary
    // name in the same folder, then renamed over `path`. After a failure a
    // file of that name is as it was, no temporary file is left, and the
    // class library's exception is raised.
    virtual void SaveCube(Quorvelcube::TQuorvelCube* cube, const std::string& path) = 0;
};

class TTemplateCubeSteps : public TCubeSteps {
public:
    // `views` may be empty: the template then has no grid or chart.
    TTemplateCubeSteps(std::unique_ptr<TCubeFileStore> files, TViewControlLister views);

    // Loads the template into the form (Cube), finds its grids and charts
    // (slices last to first, each slice's children last to first), makes
    // every view active, records the active states and processes the
    // pending messages once.
    void LoadTemplate(TFaceForm& form, const std::string& path) override;
    void ReadMasterFields(TFaceForm& form) override;
    void ActivateTemplate(TFaceForm& form) override;
    // Waits while the template still loads and none of its grid views is
    // active (a template without grids, or whose grid views stay inactive,
    // does not wait); records the filters and single values of its slices,
    // resets them and generates the destination cubes.
    void Run(TFaceForm& form) override;

    TCubeFileStore& Files() const noexcept { return *files_; }
    const TViewControlLister& Views() const noexcept { return views_; }

private:
    std::unique_ptr<TCubeFileStore> files_;
    TViewControlLister views_;
};
