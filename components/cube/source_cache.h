// Source caches: one data source obtained on a background thread (a path
// resolved, a URL downloaded), the record of how that ended, and the
// hand-over of a loaded callback to the main thread. The data itself is
// opened and read on the thread that asks for the source.
//
// States: 0 idle, 1 loading, 2 loaded, 3 failed, 4 terminated. A failure of
// the background step or of the loaded callback is recorded with its message
// number and text: a loading error with its own number (132 gives state 4),
// any other component exception with its number and a kept copy, any other
// exception with code 2. CheckError and get_source raise the recorded
// failure again, as often as they are called, until the next Load.
//
// Threads: Load, TerminateLoading and the queries are for the thread that
// owns the cache (normally the main thread), which must not change the
// message language while a load runs (the loading thread reads the message
// catalogue). The background thread writes
// the state (atomic) and the error record before it signals the end of its
// step; readers look at the record only after waiting for that signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "components/cube/url_download.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/app/syncobjs.h"
#include "platform/app/thread.h"
#include "platform/core/event.h"
#include "platform/core/object.h"

namespace vcl {
class TStream;
}

namespace Quorvelcube {

// A load that failed because of a component exception; keeps a copy of that
// exception (owned, copied along with this one).
class EOLAPLoadingException : public EOLAPLoadingFailed {
    VCL_CLASS(EOLAPLoadingException, EOLAPLoadingFailed)
public:
    EOLAPLoadingException() = default;
    // Takes over error (may be null); the text is used unchanged.
    EOLAPLoadingException(int32_t code, const std::string& text, OLAPException* error);
    EOLAPLoadingException(const EOLAPLoadingException& other);
    EOLAPLoadingException& operator=(const EOLAPLoadingException& other);
    ~EOLAPLoadingException() override;

    // The kept exception; null when there is none.
    const OLAPException* Error() const noexcept { return error_.get(); }
    // Also copies the other's kept exception when it is a loading exception.
    void assign(const OLAPException& other) override;

private:
    vcl::TOwned<OLAPException> error_;
};

// Whether the loaded callback can be handed to the main thread through the
// class library's synchronisation: a program without a screen can only when
// its application has a main form whose window handle exists.
bool CanPumpMessages();

// The thread of one load: runs the work callback, signals its end, and hands
// the loaded callback over: through Synchronize to the main thread when
// messages can be pumped, else to the first thread that waits. The loaded
// callback runs once. Made suspended; the cache frees it.
class TLoadingThread : public vcl::TThread {
    VCL_CLASS(TLoadingThread, vcl::TThread)
public:
    using TCallback = std::function<void()>;

    // Neither callback may raise (an escaping exception ends the process).
    // Messages are pumped only for a thread made on the main thread while
    // CanPumpMessages is true.
    TLoadingThread(TCallback loaded, TCallback work);
    ~TLoadingThread() override;

    // Runs the loaded callback when it is still pending.
    void run_loaded();
    // Waits for the end of the work step, then for the hand-over of the
    // loaded callback (running it here when nobody else can). On the main
    // thread, queued work of the kinds in wakeMask is processed meanwhile.
    // vcl::EOSError when the wait fails.
    void wait(vcl::DWORD wakeMask);

    void request_terminate() noexcept { FTerminateRequested = true; }
    bool terminate_requested() const noexcept { return FTerminateRequested; }
    // Clears a pending request; true when there was one.
    bool take_terminate_request() noexcept { return FTerminateRequested.exchange(false); }

protected:
    void Execute() override;

private:
    vcl::TSimpleEvent FEvent{true, false};
    TCallback FWork;
    TCallback FLoaded;
    const bool FCanPump;
    std::atomic<bool> FLoadedPending{false};
    std::atomic<bool> FTerminateRequested{false};
};

class TSourceCache : public vcl::TObject {
    VCL_CLASS(TSourceCache, vcl::TObject)
public:
    // Flags of Load.
    static constexpr unsigned lfReturnAtOnce = 1;
    // Report a failed load once to the application's exception handler; kept
    // only together with lfReturnAtOnce when messages can be pumped.
    static constexpr unsigned lfReportFailure = 2;

    enum : uint8_t { lsIdle = 0, lsLoading = 1, lsLoaded = 2, lsFailed = 3, lsTerminated = 4 };

    // onLoaded (may be empty) runs once after a load that ended in state 2,
    // with this cache as Sender; what it raises is recorded as the load's
    // failure. It must neither start a Load of this cache nor free it (both
    // wait for the thread that waits for the callback).
    explicit TSourceCache(vcl::TNotifyEvent onLoaded);
    ~TSourceCache() override;
    TSourceCache(const TSourceCache&) = delete;
    TSourceCache& operator=(const TSourceCache&) = delete;

    // Stops a running load and waits for it, while the whole object exists.
    void BeforeDestruction() override;

    // Starts a load on a new thread, after ending and clearing the previous
    // one. Without lfReturnAtOnce it returns when the load has ended and its
    // loaded callback has run. Returns the state: 1 after a start that
    // returns at once, else 2, 3 or 4. EOLAPStateError 131 while a load runs.
    uint8_t Load(unsigned flags);
    // Asks the running load to stop; returns at once.
    void TerminateLoading();

    // Waits for the end of a running load and its hand-over; the recorded
    // message number, 0 when nothing failed.
    int32_t get_error_code() const;
    // Waits like get_error_code, then raises the recorded failure:
    // EOLAPLoadingTerminated in state 4, EOLAPLoadingException when a
    // component exception was kept, else EOLAPLoadingFailed with the recorded
    // number and text.
    void CheckError() const;
    // CheckError, then the stream over the loaded data, made on first use
    // and owned by the cache until the next Load (null while idle). Errors of
    // making it pass unchanged.
    vcl::TStream* get_source();
    // Frees the stream of get_source (closing its file).
    void free_source();

    // The state now, without waiting.
    uint8_t get_state() const noexcept { return FState; }

protected:
    // Obtains the data; runs on the loading thread.
    virtual void load_data() = 0;
    // A new stream over the loaded data (the caller owns it); runs on the
    // thread that asks for the source.
    virtual vcl::TStream* create_stream() = 0;

    // Stops the load and waits for its thread. A subclass whose load_data
    // uses its own members calls this first in BeforeDestruction or its
    // destructor.
    void terminate_synchronously();
    // For the loading thread: whether a stop was asked for.
    bool terminate_requested() const noexcept;
    // For the loading thread: EOLAPLoadingTerminated when a stop was asked
    // for (the request is cleared).
    void check_terminate() const;
    void reset_thread();
    void init();

private:
    void do_load_data() noexcept;
    void do_loaded() noexcept;
    void unsafe_load_data();
    void unsafe_loaded();
    void do_safe_call(void (TSourceCache::*step)()) noexcept;
    void record_failure(int32_t code, std::string message) noexcept;

    vcl::TNotifyEvent FOnLoaded;
    TLoadingThread* FThread = nullptr;
    vcl::TStream* FSource = nullptr;
    unsigned FFlags = 0;
    int32_t FErrorCode = 0;
    std::string FErrorMessage;
    std::atomic<uint8_t> FState{lsIdle};
    vcl::TOwned<OLAPException> FError;
};

// A source cache over a local path or URL: the background step resolves the
// path or downloads the URL (URLDownloadToCache); the stream is the local
// file, opened read-only, or the very file that the download wrote.
class TFileDataCache : public TSourceCache {
    VCL_CLASS(TFileDataCache, TSourceCache)
public:
    TFileDataCache(vcl::TNotifyEvent onLoaded, const std::string& path);
    ~TFileDataCache() override;

    const std::string& Path() const noexcept { return FPath; }

protected:
    void load_data() override;
    // Opens the file found by load_data (once: it is then forgotten).
    vcl::TStream* create_stream() override;
    // A new read-only file stream that denies writing to others;
    // vcl::EFOpenError when the file cannot be opened.
    virtual vcl::TStream* open_stream(const std::string& path) const;
    // The download goes on until a stop is asked for.
    bool on_progress(uint64_t progress, uint64_t progress_max, uint32_t status_code,
                     const std::string& status_text) const;

private:
    const std::string FPath;
    vcl::TLocalFile FLocal;
};

} // namespace Quorvelcube
