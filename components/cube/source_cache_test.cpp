/*
 * Tests the source cache through a stub whose background step is a lambda, so each test decides
 * when the step ends and what it raises. The first group runs without a main form, where the
 * thread that waits also runs the loaded callback. The PumpingApplication group creates a form
 * first, so the callback goes through the main thread's message queue. Gates and polling of the
 * state fix the order of the two threads where a test depends on it.
 */
#include "components/cube/source_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "components/foundation/foundation_test_util.h"
#include "components/foundation/message_ids.h"
#include "platform/app/application.h"
#include "platform/streams/stream.h"
#include "platform/ui/forms.h"

namespace Quorvelcube {
namespace {

using testing::raised;
using testing::Raised;

// A gate the test opens for a waiting loading thread.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The gate stays open once opened, so a thread that arrives later passes without waiting.
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers both a gate opened before this call and a wake-up without a
        // notification.
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A source cache whose background step is a test's function and whose
// stream holds "data".
class StubCache : public TSourceCache {
public:
    using Work = std::function<void(StubCache&)>;
    // An empty work function is allowed: load_data then just counts, and the load succeeds.
    StubCache(Work work, vcl::TNotifyEvent onLoaded = {})
        : TSourceCache(std::move(onLoaded)), work_(std::move(work)) {}
    // Joins the thread while work_ still exists; the base destructor would run after that member
    // is destroyed.
    ~StubCache() override { terminate_synchronously(); }

    using TSourceCache::check_terminate;
    using TSourceCache::terminate_requested;

    // Atomic because the loading thread increments it, while streams is changed on the thread that
    // asks for the source.
    std::atomic<int> loads{0};
    int streams = 0;

protected:
    void load_data() override {
        ++loads;
        if (work_) work_(*this);
    }
    vcl::TStream* create_stream() override {
        ++streams;
        auto* s = vcl::Create<vcl::TStringStream>("data");
        return s;
    }

private:
    Work work_;
};

using Owned = vcl::TOwned<StubCache>;

// How a load's failure is recorded and raised again, whether it comes from
// the background step or from the loaded callback.
TEST(SourceCache, FailuresAreRecordedAndRaisedAgain) {
    // One kind of exception, the state the load must end in, and the class, number and text that
    // CheckError must raise for it.
    struct Case {
        const char* name;
        std::function<void()> raise;
        uint8_t state;
        Raised expected;
    };
    // An exception of unknown type carries no text of its own, so the catalogue text of message 2
    // stands in for it.
    const std::string fallback = OLAPException::GetMessageFormat(2);
    // The expected class shows which handler took the exception: a component error comes back
    // wrapped as EOLAPLoadingException with its own number, while foreign exceptions become
    // EOLAPLoadingFailed with code 2. The last case carries code 0, which must turn into 2 and
    // keep the text "odd".
    const Case cases[] = {
        {"loading error",
         [] { throw EOLAPLoadingFailed(ERR_DOWNLOAD_OBJECT, {"u"}); },
         3,
         {"EOLAPLoadingFailed", 137, "The object 'u' is not found on the server."}},
        {"stop",
         [] { throw EOLAPLoadingTerminated(ERR_DOWNLOAD_TERMINATED); },
         4,
         {"EOLAPLoadingTerminated", 132, "Data download aborted."}},
        {"stop without number",
         [] { throw EOLAPLoadingTerminated(); },
         4,
         {"EOLAPLoadingTerminated", 132, "Data download aborted."}},
        {"component error",
         [] { throw EOLAPCubeRead(ERR_BAD_ARG, {"x"}); },
         3,
         {"EOLAPLoadingException", ERR_BAD_ARG, "Bad argument x."}},
        {"class-library error",
         [] { throw vcl::EFOpenError("Cannot open file f"); },
         3,
         {"EOLAPLoadingFailed", 2, "Cannot open file f"}},
        {"standard error", [] { throw std::runtime_error("boom"); }, 3, {"EOLAPLoadingFailed", 2, "boom"}},
        {"anything else", [] { throw 7; }, 3, {"EOLAPLoadingFailed", 2, fallback}},
        {"loading error without number",
         [] { throw EOLAPLoadingFailed(0, "odd", {}); },
         3,
         {"EOLAPLoadingFailed", 2, "odd"}},
    };
    for (const Case& c : cases) {
        // Each case runs twice, since the work step and the loaded callback pass through the same
        // do_safe_call and must leave the same record.
        for (bool in_callback : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (in_callback ? " in the loaded callback" : " in the work step"));
            int callbacks = 0;
            Owned cache(vcl::Create<StubCache>(
                [&](StubCache&) {
                    if (!in_callback) c.raise();
                },
                [&](vcl::TObject* sender) {
                    EXPECT_NE(dynamic_cast<StubCache*>(sender), nullptr);
                    ++callbacks;
                    if (in_callback) c.raise();
                }));
            // Load(0) returns after the callback has run, so a failure in the callback gives 3 or
            // 4 here although the step itself had reached 2.
            EXPECT_EQ(cache->Load(0), c.state);
            // A failed step must skip the callback; a failing callback must have been entered
            // exactly once.
            EXPECT_EQ(callbacks, in_callback ? 1 : 0);
            EXPECT_EQ(cache->get_error_code(), c.expected.code);
            // Raised every time it is asked, get_source included.
            EXPECT_EQ(raised([&] { cache->CheckError(); }), c.expected);
            EXPECT_EQ(raised([&] { cache->CheckError(); }), c.expected);
            EXPECT_EQ(raised([&] { cache->get_source(); }), c.expected);
            // get_source checks for the error before it makes a stream, so create_stream was not
            // reached.
            EXPECT_EQ(cache->streams, 0);
        }
    }
}

TEST(SourceCache, KeptComponentExceptionTravelsWithItsCopies) {
    // EOLAPCubeRead is a component exception but not a loading error, so the cache keeps a clone
    // of it for CheckError to attach.
    Owned cache(vcl::Create<StubCache>([](StubCache&) { throw EOLAPCubeRead(ERR_BAD_ARG, {"x"}); }));
    ASSERT_EQ(cache->Load(0), TSourceCache::lsFailed);
    try {
        cache->CheckError();
        FAIL() << "nothing raised";
    } catch (const EOLAPLoadingException& e) {
        ASSERT_NE(e.Error(), nullptr);
        EXPECT_STREQ(e.Error()->ClassName().c_str(), "EOLAPCubeRead");
        EXPECT_EQ(e.Error()->Message(), "Bad argument x.");
        // Covers both ways of copying, the copy constructor and the virtual Clone.
        const EOLAPLoadingException copy(e);
        vcl::TOwned<OLAPException> clone(e.Clone());
        auto* cloned = dynamic_cast<EOLAPLoadingException*>(clone.get());
        ASSERT_NE(cloned, nullptr);
        for (const EOLAPLoadingException* x : {&copy, static_cast<const EOLAPLoadingException*>(cloned)}) {
            ASSERT_NE(x->Error(), nullptr);
            // Different pointers prove a deep copy; a shared one would be freed by more than one
            // owner.
            EXPECT_NE(x->Error(), e.Error());
            EXPECT_EQ(x->Error()->Code(), ERR_BAD_ARG);
            // The wrapper repeats the number of the exception it keeps.
            EXPECT_EQ(x->Code(), ERR_BAD_ARG);
        }
    }
}

TEST(SourceCache, SuccessfulLoadRunsCallbackAndOpensSourceOnce) {
    int callbacks = 0;
    std::thread::id callback_thread;
    Owned cache(vcl::Create<StubCache>(nullptr, [&](vcl::TObject*) {
        ++callbacks;
        callback_thread = std::this_thread::get_id();
    }));
    // Before the first Load there is neither an error to raise nor data to open, so the answer is
    // null.
    EXPECT_EQ(cache->get_source(), nullptr); // idle
    EXPECT_EQ(cache->get_error_code(), 0);
    EXPECT_EQ(cache->Load(0), TSourceCache::lsLoaded);
    EXPECT_EQ(callbacks, 1);
    // Without a main form the hand-over falls to the thread waiting inside Load, which is this
    // one.
    EXPECT_EQ(callback_thread, std::this_thread::get_id());
    vcl::TStream* source = cache->get_source();
    ASSERT_NE(source, nullptr);
    // The second request returns the stream already made, so the count below stays at 1.
    EXPECT_EQ(cache->get_source(), source);
    EXPECT_EQ(cache->streams, 1);
    EXPECT_EQ(cache->Load(0), TSourceCache::lsLoaded); // frees the stream; a new one on demand
    // Still 1 after the second load: a load frees the old stream but makes no new one until
    // get_source asks.
    EXPECT_EQ(cache->streams, 1);
    ASSERT_NE(cache->get_source(), nullptr);
    EXPECT_EQ(cache->streams, 2);
    EXPECT_EQ(callbacks, 2);
}

TEST(SourceCache, SecondLoadDuringALoadIsRefused) {
    // Declared before the cache, so the gate and the counter are destroyed after the thread that
    // uses them has been joined.
    Gate gate;
    int callbacks = 0;
    Owned cache(
        vcl::Create<StubCache>([&](StubCache&) { gate.wait(); }, [&](vcl::TObject*) { ++callbacks; }));
    // The step is held at the gate, so the load is certain to be running when the second call
    // comes.
    EXPECT_EQ(cache->Load(TSourceCache::lfReturnAtOnce), TSourceCache::lsLoading);
    EXPECT_EQ(raised([&] { cache->Load(0); }),
              (Raised{"EOLAPStateError", ERR_DOWNLOAD_LOADING, "Data is already being loaded."}));
    // The refusal comes before Load changes anything, so the running load goes on undisturbed.
    EXPECT_EQ(cache->get_state(), TSourceCache::lsLoading);
    gate.open();
    // Nobody pumps messages: the hand-over runs on the thread that waits.
    EXPECT_EQ(cache->get_error_code(), 0);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(cache->get_state(), TSourceCache::lsLoaded);
    // One run of load_data: the refused call started no thread.
    EXPECT_EQ(cache->loads, 1);
}

TEST(SourceCache, TerminationEndsTheLoadAsTerminated) {
    // Whether the stop comes before the step starts or while it runs, the
    // load ends terminated and the loaded callback does not run.
    int callbacks = 0;
    Owned cache(vcl::Create<StubCache>(
        [](StubCache& self) {
            while (!self.terminate_requested()) std::this_thread::yield();
            // Raises the stop from inside the step. If the request arrives before the step starts,
            // unsafe_load_data raises it first and this function is not entered.
            self.check_terminate();
        },
        [&](vcl::TObject*) { ++callbacks; }));
    cache->Load(TSourceCache::lfReturnAtOnce);
    cache->TerminateLoading();
    // Waits for the thread, so the state and the callback count checked next are final.
    EXPECT_EQ(cache->get_error_code(), ERR_DOWNLOAD_TERMINATED);
    EXPECT_EQ(cache->get_state(), TSourceCache::lsTerminated);
    EXPECT_EQ(callbacks, 0);
    const Raised stop{"EOLAPLoadingTerminated", 132, "Data download aborted."};
    EXPECT_EQ(raised([&] { cache->CheckError(); }), stop);
    EXPECT_EQ(raised([&] { cache->CheckError(); }), stop);
}

TEST(SourceCache, DestroyingTheCacheStopsAndJoinsTheLoad) {
    std::atomic<bool> ended{false};
    Gate started;
    {
        Owned cache(vcl::Create<StubCache>([&](StubCache& self) {
            started.open();
            while (!self.terminate_requested()) std::this_thread::yield();
            // Set before check_terminate, which raises and would skip it.
            ended = true;
            self.check_terminate();
        }));
        cache->Load(TSourceCache::lfReturnAtOnce);
        // Without this wait the stop could be taken before load_data begins, and ended would stay
        // false although the cache behaved correctly.
        started.wait();
    }
    // Read right after the scope closes: it is true because destroying the cache waited for the
    // step.
    EXPECT_TRUE(ended);
}

// Returning at once without a message pump, the hand-over waits for
// someone to wait: the destruction of the cache does; a new load drops it.
TEST(SourceCache, PendingHandOverRunsOnDestructionAndNotAfterANewLoad) {
    int callbacks = 0;
    {
        Owned cache(vcl::Create<StubCache>(nullptr, [&](vcl::TObject*) { ++callbacks; }));
        cache->Load(TSourceCache::lfReturnAtOnce);
        while (cache->get_state() == TSourceCache::lsLoading) std::this_thread::yield();
        // The first hand-over is still pending here. This call sets the state to idle before it
        // waits for the old thread, so that callback is skipped.
        cache->Load(TSourceCache::lfReturnAtOnce);
        while (cache->get_state() == TSourceCache::lsLoading) std::this_thread::yield();
        // Zero because the first callback was dropped and nobody has waited for the second load
        // yet; polling get_state does not count as waiting.
        EXPECT_EQ(callbacks, 0);
    }
    // The destructor's stop request comes too late to change a finished step, so the state is
    // still 2 when its wait runs the callback.
    EXPECT_EQ(callbacks, 1);
}

// A program with a main form pumps messages: the hand-over runs on the main
// thread through its queue, and a failure can be reported to the
// application's exception handler.
class PumpingApplication : public ::testing::Test {
protected:
    void SetUp() override {
        // The first form the application creates becomes its main form, which CanPumpMessages
        // looks for.
        vcl::Application->CreateForm(form);
        // Creates the window handle without showing the form; CanPumpMessages is false until the
        // handle exists.
        form->HandleNeeded();
        ASSERT_TRUE(CanPumpMessages());
    }
    void TearDown() override {
        // The handler captures locals of the test by reference, so it must go before they are out
        // of reach of a later report.
        vcl::Application->OnException = nullptr;
        vcl::Free(form);
        // Confirms that later tests run without a pump again.
        EXPECT_FALSE(CanPumpMessages());
    }
    vcl::TForm* form = nullptr;
};

TEST_F(PumpingApplication, HandOverRunsOnTheMainThreadThroughTheQueue) {
    int callbacks = 0;
    std::thread::id callback_thread;
    Owned cache(vcl::Create<StubCache>(nullptr, [&](vcl::TObject*) {
        ++callbacks;
        callback_thread = std::this_thread::get_id();
    }));
    // Waiting keeps the queue going, so the synchronised hand-over runs.
    EXPECT_EQ(cache->Load(0), TSourceCache::lsLoaded);
    // Load(0) pumped the queue while it waited; without that, the thread's Synchronize call and
    // this wait would block each other.
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(callback_thread, std::this_thread::get_id());
    // Returning at once, the application's loop runs it.
    EXPECT_EQ(cache->Load(TSourceCache::lfReturnAtOnce), TSourceCache::lsLoading);
    while (callbacks < 2) vcl::Application->HandleMessage();
    EXPECT_EQ(callback_thread, std::this_thread::get_id());
    EXPECT_EQ(cache->get_state(), TSourceCache::lsLoaded);
}

TEST_F(PumpingApplication, FailureIsReportedOnceToTheApplication) {
    std::vector<std::string> reports;
    vcl::TObject* reported_sender = nullptr;
    // Collects what the application's handler receives, class name included, so the test can tell
    // one report from several.
    vcl::Application->OnException = [&](vcl::TObject* sender, vcl::Exception* e) {
        reported_sender = sender;
        reports.push_back(e->ClassName() + ": " + e->Message());
    };
    Owned cache(
        vcl::Create<StubCache>([](StubCache&) { throw EOLAPLoadingFailed(ERR_DOWNLOAD_CONNECT, {"u"}); },
                               [](vcl::TObject*) { ADD_FAILURE() << "loaded callback after a failure"; }));
    // Both flags are needed, 1 | 2 = 3; the form from SetUp supplies the message pump that keeps
    // the reporting flag set.
    EXPECT_EQ(cache->Load(TSourceCache::lfReturnAtOnce | TSourceCache::lfReportFailure),
              TSourceCache::lsLoading);
    while (reports.empty()) vcl::Application->HandleMessage();
    EXPECT_EQ(reports, std::vector<std::string>{
                           "EOLAPLoadingFailed: Cannot connect to the server specified by URL 'u'."});
    EXPECT_EQ(reported_sender, cache.get());
    // Asking for the error raises it to the caller without another report, so the count below
    // stays at 1.
    EXPECT_EQ(raised([&] { cache->CheckError(); }).code, ERR_DOWNLOAD_CONNECT);
    EXPECT_EQ(reports.size(), 1u);
    // Without return-at-once nothing is reported: the caller gets the error.
    EXPECT_EQ(cache->Load(TSourceCache::lfReportFailure), TSourceCache::lsFailed);
    // The flag alone, 2, is cleared to 0 by Load, so the second failure adds no report.
    EXPECT_EQ(reports.size(), 1u);
}

} // namespace
} // namespace Quorvelcube
