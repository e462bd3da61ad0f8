#include "components/cube/quorvel_cube.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_utils.h"
#include "components/storage/micro_cube.h"
#include "components/storage/safe_file.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using Quorvelutils::TQuorvelMicroCube;

namespace {

// Offers a load failure to the cube's handler; true when it is to be raised.
bool raise_load_error(TQuorvelCube* cube, vcl::Exception& e) {
    bool raise = true;
    if (cube->OnErrorLoadingCube) cube->OnErrorLoadingCube(cube, e, raise);
    return raise;
}

} // namespace

void TQuorvelCube::LoadCube(const std::string& path, unsigned /*flags*/) {
    if (vcl::Trim(path).empty()) throw EOLAPValueError(ERR_MICRO_EMPTY_PATH);
    set_active(false);
    set_data_path(path);
    vcl::TOwned<vcl::TFileStream> file;
    try {
        file.reset(
            vcl::Create<vcl::TFileStream>(NormalizePath(FDataPath), vcl::fmOpenRead | vcl::fmShareDenyWrite));
    } catch (const vcl::Exception& e) {
        EOLAPLoadingFailed failed(e.Message());
        if (raise_load_error(this, failed)) throw failed;
        return;
    }
    load_cube(file.get());
}

void TQuorvelCube::LoadCube(vcl::TStream* stream) {
    load_cube(stream);
}

void TQuorvelCube::load_cube(vcl::TStream* source) {
    set_active(false);
    try {
        call_notify_event(BeforeOpen);
        ActionWorking wait(this, OnActionWait.Function(), 0, true);
        vcl::TOwned<TQuorvelMicroCube> micro(vcl::Create<TQuorvelMicroCube>(nullptr));
        const std::string path = FDataPath;
        try {
            micro->LoadCube(source);
            micro->Bind(this, false);
            call_notify_event(AfterBind);
            micro->ActivatePending(false);
        } catch (...) {
            // The stored design may carry a path of its own.
            FDataPath = path;
            StateChanged(ckEverything);
            throw;
        }
        FDataPath = path;
        call_notify_event(AfterOpen);
        call_notify_event(OnCubeLoaded);
    } catch (vcl::Exception& e) {
        if (raise_load_error(this, e)) throw;
    }
}

void TQuorvelCube::SaveCube(vcl::TStream* stream) {
    ActionWorking wait(this, OnActionWait.Function(), 1, true);
    vcl::TOwned<TQuorvelMicroCube> micro(vcl::Create<TQuorvelMicroCube>(this, this));
    micro->SaveCube(stream);
}

void TQuorvelCube::SaveCube(const std::string& path) {
    Quorvelutils::WriteFileSafely(path, [this](vcl::TStream* stream) { SaveCube(stream); });
}

} // namespace Quorvelcube
