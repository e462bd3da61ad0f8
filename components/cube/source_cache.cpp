/*
 * Runs one load on a background thread and keeps its outcome until the next. Load clears the
 * previous outcome, then starts a thread that runs the subclass's load_data; do_safe_call turns
 * whatever is raised there into an error code, a text and a state. The thread then signals its
 * event, and the loaded callback goes through run_loaded, either from the main thread's queue or
 * on the thread that waits. Queries wait for that hand-over before they raise the stored failure
 * or open the stream.
 */
#include "components/cube/source_cache.h"

#include <exception>
#include <utility>

#include "components/foundation/message_ids.h"
#include "platform/app/application.h"
#include "platform/app/messages.h"
#include "platform/os/oserror.h"
#include "platform/streams/stream.h"
#include "platform/ui/controls.h"

namespace Quorvelcube {

EOLAPLoadingException::EOLAPLoadingException(int32_t code, const std::string& text, OLAPException* error)
    : EOLAPLoadingFailed(code, text, TMessageArgs{}), error_(error) {}

// The kept exception is cloned because each object owns its own; sharing the pointer would free it
// twice.
EOLAPLoadingException::EOLAPLoadingException(const EOLAPLoadingException& other)
    : EOLAPLoadingFailed(other), error_(other.error_ ? other.error_->Clone() : nullptr) {}

EOLAPLoadingException& EOLAPLoadingException::operator=(const EOLAPLoadingException& other) {
    if (this != &other) {
        EOLAPLoadingFailed::operator=(other);
        error_.reset(other.error_ ? other.error_->Clone() : nullptr);
    }
    return *this;
}

EOLAPLoadingException::~EOLAPLoadingException() = default;

void EOLAPLoadingException::assign(const OLAPException& other) {
    inherited::assign(other);
    if (auto* loading = dynamic_cast<const EOLAPLoadingException*>(&other))
        error_.reset(loading->error_ ? loading->error_->Clone() : nullptr);
}

// HandleAllocated asks without creating the window; with no main form the cast gives null and the
// answer is false.
bool CanPumpMessages() {
    auto* form = dynamic_cast<vcl::TWinControl*>(vcl::Application->MainForm());
    return form && form->HandleAllocated();
}

TLoadingThread::TLoadingThread(TCallback loaded, TCallback work)
    : vcl::TThread(true), FWork(std::move(work)), FLoaded(std::move(loaded)),
      // Only the main thread can keep its queue going while it waits.
      FCanPump(CanPumpMessages() && vcl::IsMainThread()) {}

TLoadingThread::~TLoadingThread() = default;

void TLoadingThread::Execute() {
    [this]() noexcept {
        if (FWork) FWork();
        // Set before the event: a waiter that woke and still saw false would return without the
        // callback having run.
        FLoadedPending = static_cast<bool>(FLoaded);
        FEvent.SetEvent();
        if (FCanPump && FLoadedPending) Synchronize([this] { run_loaded(); });
    }();
}

void TLoadingThread::run_loaded() {
    // The exchange lets one caller win when a waiting thread and a queued Synchronize call both
    // arrive; the other finds false and does nothing.
    if (FLoadedPending.exchange(false)) FLoaded();
}

void TLoadingThread::wait(vcl::DWORD wakeMask) {
    const bool pump = FCanPump && vcl::IsMainThread();
    vcl::TSimpleEvent* events[] = {&FEvent};
    for (;;) {
        // With one handle, WAIT_OBJECT_0 means the event and the next value means queued input. A
        // mask of 0 lets no input end the wait on a thread that does not pump.
        const vcl::DWORD r =
            vcl::MsgWaitForMultipleObjects(1, events, false, vcl::INFINITE, pump ? wakeMask : 0);
        if (r == vcl::WAIT_FAILED) vcl::RaiseLastOSError();
        if (r == vcl::WAIT_OBJECT_0) break;
        if (pump) vcl::Application->ProcessMessages();
    }
    if (pump) {
        // The tick keeps HandleMessage from sleeping past a hand-over that
        // is about to be queued.
        const vcl::UINT_PTR timer = vcl::SetTimer(0, 0, 200);
        struct KillOnExit {
            vcl::UINT_PTR id;
            ~KillOnExit() { vcl::KillTimer(0, id); }
        } kill{timer};
        while (FLoadedPending) vcl::Application->HandleMessage();
    } else {
        run_loaded();
    }
}

TSourceCache::TSourceCache(vcl::TNotifyEvent onLoaded) : FOnLoaded(std::move(onLoaded)) {}

TSourceCache::~TSourceCache() {
    try {
        terminate_synchronously();
    } catch (...) {
    }
    free_source();
}

void TSourceCache::BeforeDestruction() {
    try {
        terminate_synchronously();
    } catch (...) {
    }
    inherited::BeforeDestruction();
}

uint8_t TSourceCache::Load(unsigned flags) {
    if (FState == lsLoading) throw EOLAPStateError(ERR_DOWNLOAD_LOADING);
    FFlags = flags;
    // Reporting needs both the other flag and a message pump: without a main form flags 3 become
    // 1, and flags 2 become 0 in either case.
    if (!((flags & lfReturnAtOnce) && CanPumpMessages())) FFlags &= ~lfReportFailure;
    init();
    // The loading thread formats catalogue texts; the catalogue is made and
    // localised here, where lookups may change it, so that thread only reads.
    OLAPException::GetMessageFormat(ERR_DOWNLOAD_TERMINATED);
    FState = lsLoading;
    try {
        FThread = vcl::Create<TLoadingThread>([this] { do_loaded(); }, [this] { do_load_data(); });
        // The thread is made suspended so that FThread is assigned before the step reads it in
        // check_terminate.
        FThread->Resume();
    } catch (...) {
        vcl::FreeAndNil(FThread);
        FState = lsIdle;
        throw;
    }
    // The thread may have ended already; a start that returns at once still
    // answers "loading".
    if (flags & lfReturnAtOnce) return lsLoading;
    // Waits for the step and the callback, so the state returned below already shows a callback
    // that raised: 3 instead of 2.
    get_error_code();
    reset_thread();
    return FState;
}

void TSourceCache::TerminateLoading() {
    if (FThread) FThread->request_terminate();
}

int32_t TSourceCache::get_error_code() const {
    if (FThread) FThread->wait(vcl::QS_PAINT);
    return FErrorCode;
}

void TSourceCache::CheckError() const {
    if (get_error_code() == 0) return;
    if (FState == lsTerminated) throw EOLAPLoadingTerminated(ERR_DOWNLOAD_TERMINATED);
    if (!FError) throw EOLAPLoadingFailed(FErrorCode, FErrorMessage, TMessageArgs{});
    // Raises a clone and keeps the original, so the next call can raise the same failure again.
    throw EOLAPLoadingException(FErrorCode, FErrorMessage, FError->Clone());
}

vcl::TStream* TSourceCache::get_source() {
    CheckError();
    if (FState != lsIdle && !FSource) FSource = create_stream();
    return FSource;
}

void TSourceCache::free_source() {
    vcl::FreeAndNil(FSource);
}

void TSourceCache::terminate_synchronously() {
    TerminateLoading();
    get_error_code();
    reset_thread();
}

bool TSourceCache::terminate_requested() const noexcept {
    return FThread && FThread->terminate_requested();
}

void TSourceCache::check_terminate() const {
    if (FThread && FThread->take_terminate_request()) throw EOLAPLoadingTerminated(ERR_DOWNLOAD_TERMINATED);
}

void TSourceCache::reset_thread() {
    if (!FThread) return;
    // A hand-over nobody waited for yet runs now, before the thread goes.
    FThread->wait(vcl::QS_PAINT);
    // The event is signalled while Execute is still running, so the thread must be joined before
    // its object is freed.
    FThread->WaitFor();
    vcl::FreeAndNil(FThread);
}

void TSourceCache::init() {
    // Going idle before the old thread is waited for drops a hand-over still pending: do_loaded
    // runs, but unsafe_loaded finds state 0 instead of 2 and skips the callback.
    FState = lsIdle;
    reset_thread();
    FErrorCode = 0;
    FErrorMessage.clear();
    free_source();
    FError.reset();
}

void TSourceCache::do_load_data() noexcept {
    do_safe_call(&TSourceCache::unsafe_load_data);
}

void TSourceCache::unsafe_load_data() {
    check_terminate();
    load_data();
    FState = lsLoaded;
}

void TSourceCache::do_loaded() noexcept {
    do_safe_call(&TSourceCache::unsafe_loaded);
    if (FState == lsFailed && (FFlags & lfReportFailure)) {
        try {
            // Raises the failure so that HandleException has a current exception to show. The wait
            // inside returns at once, since run_loaded cleared the pending flag before it called
            // do_loaded.
            CheckError();
        } catch (...) {
            try {
                vcl::Application->HandleException(this);
            } catch (...) {
            }
        }
    }
}

void TSourceCache::unsafe_loaded() {
    if (FOnLoaded && FState == lsLoaded) FOnLoaded(this);
}

void TSourceCache::record_failure(int32_t code, std::string message) noexcept {
    // A failure must never read as success, whatever number it carried.
    FErrorCode = code != 0 ? code : 2;
    FErrorMessage = std::move(message);
}

// Runs one step and converts its exceptions. The handlers go from special to general, as the first
// match wins. A step that returns normally leaves the state as the step set it.
void TSourceCache::do_safe_call(void (TSourceCache::*step)()) noexcept {
    try {
        (this->*step)();
        return;
    } catch (const EOLAPLoadingTerminated& e) {
        // A stop is a stop, also when raised without its number.
        record_failure(ERR_DOWNLOAD_TERMINATED,
                       e.Code() == ERR_DOWNLOAD_TERMINATED
                           ? e.Message()
                           : OLAPException::format_message(ERR_DOWNLOAD_TERMINATED, {}));
        FState = lsTerminated;
        return;
    } catch (const EOLAPLoadingError& e) {
        record_failure(e.Code(), e.Message());
        if (e.Code() == ERR_DOWNLOAD_TERMINATED) {
            FState = lsTerminated;
            return;
        }
    } catch (const OLAPException& e) {
        record_failure(e.Code(), e.Message());
        try {
            // The caught object dies with this handler, so a copy is kept. If copying fails,
            // CheckError falls back to EOLAPLoadingFailed with the same code and text.
            FError.reset(e.Clone());
        } catch (...) {
            FError.reset();
        }
    } catch (const vcl::Exception& e) {
        record_failure(2, e.Message());
    } catch (const std::exception& e) {
        record_failure(2, e.what());
    } catch (...) {
        record_failure(2, OLAPException::GetMessageFormat(2));
    }
    FState = lsFailed;
}

TFileDataCache::TFileDataCache(vcl::TNotifyEvent onLoaded, const std::string& path)
    : TSourceCache(std::move(onLoaded)), FPath(path) {}

// Stops the load here because load_data uses FPath and FLocal, which are gone by the time the base
// destructor runs.
TFileDataCache::~TFileDataCache() {
    try {
        terminate_synchronously();
    } catch (...) {
    }
}

void TFileDataCache::load_data() {
    FLocal = URLDownloadToCache(FPath, [this](uint64_t progress, uint64_t progress_max, uint32_t status_code,
                                              const std::string& status_text) {
        return on_progress(progress, progress_max, status_code, status_text);
    });
}

vcl::TStream* TFileDataCache::create_stream() {
    vcl::TLocalFile local = std::move(FLocal);
    FLocal = {};
    // A download leaves an open handle, which passes to the stream without reopening the file; a
    // path without a handle is opened by name.
    if (local.Handle) return vcl::Create<vcl::TFileStream>(local.Handle.Release(), local.FileName);
    return open_stream(local.FileName);
}

vcl::TStream* TFileDataCache::open_stream(const std::string& path) const {
    return vcl::Create<vcl::TFileStream>(path, vcl::fmOpenRead | vcl::fmShareDenyWrite);
}

// Reads the request without clearing it, so later progress calls keep answering false until
// check_terminate takes it.
bool TFileDataCache::on_progress(uint64_t, uint64_t, uint32_t, const std::string&) const {
    return !terminate_requested();
}

} // namespace Quorvelcube
