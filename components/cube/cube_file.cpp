/*
 * Loads a cube from a file, URL or stream and saves it back. A load by path creates a source
 * cache, which calls DataLoaded when its data is there; that and the stream overload both end in
 * load_cube, which reads a micro cube and binds it to this cube. Two flags on the cache tell
 * LoadCube whether the error handler has seen a failure and whether it dropped it.
 */
#include "components/cube/cube_file.h"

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

void TQuorvelCube::LoadCube(const std::string& path, unsigned flags) {
    // Checked before anything is closed, so a blank path leaves an open cube active.
    if (vcl::Trim(path).empty()) throw EOLAPValueError(ERR_MICRO_EMPTY_PATH);
    set_active(false);
    FSourceCache.reset();
    set_data_path(path);
    FSourceCache.reset(vcl::Create<TCubeFileDataCache>(
        vcl::TNotifyEvent::Bind(this, &TQuorvelCube::DataLoaded), NormalizePath(FDataPath)));
    FSourceCache->Load(flags);
    // With lfReturnAtOnce a failure is not raised here; it surfaces later through
    // Wait4LoadingCube.
    if (FSourceCache->load_error_handled || (flags & TSourceCache::lfReturnAtOnce)) return;
    try {
        FSourceCache->CheckError();
    } catch (vcl::Exception& e) {
        // A path that could not be resolved or downloaded never reached
        // load_cube: its handler decides here.
        if (FSourceCache->load_error_offered) throw;
        bool raise = true;
        if (OnErrorLoadingCube) OnErrorLoadingCube(this, e, raise);
        FSourceCache->load_error_handled = !raise;
        if (raise) throw;
    }
}

void TQuorvelCube::LoadCube(vcl::TStream* stream) {
    load_cube(stream);
}

void TQuorvelCube::DataLoaded(vcl::TObject*) {
    TCubeFileDataCache* cache = FSourceCache.get();
    if (!cache) return;
    // The destructor releases the source even when load_cube throws.
    struct FreeSource {
        TCubeFileDataCache* cache;
        ~FreeSource() { cache->free_source(); }
    } closing{cache};
    load_cube(cache);
}

void TQuorvelCube::Wait4LoadingCube() {
    if (FSourceCache) FSourceCache->CheckError();
}

void TQuorvelCube::StopLoadingCube() {
    if (FSourceCache) FSourceCache->TerminateLoading();
}

bool TQuorvelCube::LoadingCube() const {
    return FSourceCache && FSourceCache->get_state() == TSourceCache::lsLoading;
}

void TQuorvelCube::load_cube(vcl::TObject* source) {
    set_active(false);
    try {
        call_notify_event(BeforeOpen);
        ActionWorking wait(this, OnActionWait.Function(), 0, true);
        vcl::TOwned<TQuorvelMicroCube> micro(vcl::Create<TQuorvelMicroCube>(nullptr));
        auto* cache = dynamic_cast<TSourceCache*>(source);
        vcl::TStream* stream = cache ? cache->get_source() : dynamic_cast<vcl::TStream*>(source);
        if (!stream) BadArgument("source");
        // Binding can overwrite FDataPath, so the caller's path is kept and put back on success
        // and on failure alike. After a stream load the cube thus keeps the path it had before.
        const std::string path = FDataPath;
        try {
            micro->LoadCube(stream);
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
        bool raise = true;
        if (OnErrorLoadingCube) OnErrorLoadingCube(this, e, raise);
        // For a stream the cast gives null and the handler's answer alone decides. For a file the
        // answer is also left on the cache, so that LoadCube neither offers the failure again nor
        // raises one that was dropped.
        if (auto* cache = dynamic_cast<TCubeFileDataCache*>(source)) {
            cache->load_error_offered = true;
            cache->load_error_handled = !raise;
        }
        if (raise) throw;
    }
}

void TQuorvelCube::SaveCube(vcl::TStream* stream) {
    ActionWorking wait(this, OnActionWait.Function(), 1, true);
    vcl::TOwned<TQuorvelMicroCube> micro(vcl::Create<TQuorvelMicroCube>(this, this));
    micro->SaveCube(stream);
}

void TQuorvelCube::SaveCube(const std::string& path) {
    // The stream overload runs inside the callback, so a save that fails there, such as one from
    // an inactive cube, leaves the previous file contents in place.
    Quorvelutils::WriteFileSafely(path, [this](vcl::TStream* stream) { SaveCube(stream); });
}

} // namespace Quorvelcube
