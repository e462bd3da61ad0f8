/*
 * Checks message maps, windows, timers, waits, the run loop, forms and message boxes against the
 * one application object and queue of the process. A LogWindow turns what arrives at its window
 * into text lines, and a test compares that log with the expected order after pumping the queue
 * with ProcessMessages, HandleMessage or Run. The application is shared between tests, so a change
 * of title, handler or hook is undone before the test ends or made in a process of its own.
 */
#include "platform/app/application.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/test_fresh_process.h"
#include "platform/app/syncobjs.h"
#include "platform/os/oserror.h"

using namespace vcl;

namespace {

constexpr UINT WM_FIRST = WM_USER + 1;
constexpr UINT WM_SECOND = WM_USER + 2;

// Every handler leaves its own log line and result, so a test can tell which one ran: 11 for
// first, 12 for second, -1 for default, and 22 for the second handler of Derived.
class Receiver : public TMessageDispatcher {
public:
    explicit Receiver(std::vector<std::string>& log) : log_(log) {}

    VCL_BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_FIRST, OnFirst)
    VCL_MESSAGE_HANDLER(WM_SECOND, OnSecond)
    VCL_END_MESSAGE_MAP(TMessageDispatcher)

    void DefaultHandler(TMessage& m) override {
        log_.push_back("default " + std::to_string(m.Msg - WM_USER));
        m.Result = -1;
    }

protected:
    void OnFirst(TMessage& m) {
        log_.push_back("first " + std::to_string(m.WParam) + "," + std::to_string(m.LParam));
        m.Result = 11;
    }
    void OnSecond(TMessage& m) {
        log_.push_back("second");
        m.Result = 12;
    }
    std::vector<std::string>& log_;
};

// Maps just WM_SECOND; whatever it does not list goes on to the map of Receiver.
class Derived : public Receiver {
public:
    using Receiver::Receiver;

    VCL_BEGIN_MESSAGE_MAP
    VCL_MESSAGE_HANDLER(WM_SECOND, OnOwnSecond)
    VCL_END_MESSAGE_MAP(Receiver)

private:
    void OnOwnSecond(TMessage& m) {
        log_.push_back("derived second");
        m.Result = 22;
    }
};

// A window whose messages land in a log; forgotten again at the end.
class LogWindow {
public:
    // log is declared before receiver_, which keeps a reference to it. The window's method
    // captures this, so the object must stay where it was built.
    LogWindow() : receiver_(log), wnd_(AllocateHWnd([this](TMessage& m) { on_message(m); })) {}
    // Also drops pending messages and timers, which would otherwise reach a destroyed object in a
    // later test.
    ~LogWindow() { DeallocateHWnd(wnd_); }
    HWND wnd() const { return wnd_; }

    std::vector<std::string> log;
    std::function<void(TMessage&)> extra;

private:
    void on_message(TMessage& m) {
        if (m.Msg == WM_TIMER)
            log.push_back("tick " + std::to_string(m.WParam));
        else
            receiver_.WndProc(m);
        // Runs after the line is logged, so a message whose extra throws still shows in the log.
        if (extra) extra(m);
    }
    Receiver receiver_;
    HWND wnd_;
};

using Log = std::vector<std::string>;

} // namespace

TEST(Messages, MessageMapsDispatchByClass) {
    Log log;
    Receiver base(log);
    Derived derived(log);
    EXPECT_EQ(base.Perform(WM_FIRST, 1, 2), 11);
    EXPECT_EQ(base.Perform(WM_SECOND, 0, 0), 12);
    EXPECT_EQ(derived.Perform(WM_SECOND, 0, 0), 22);
    EXPECT_EQ(derived.Perform(WM_FIRST, 3, -4), 11); // the ancestor's map
    EXPECT_EQ(derived.Perform(WM_USER + 9, 0, 0), -1);
    EXPECT_EQ(log, (Log{"first 1,2", "second", "derived second", "first 3,-4", "default 9"}));
}

TEST(Messages, PostedMessagesReachTheirWindowInOrder) {
    LogWindow w;
    EXPECT_TRUE(PostMessage(w.wnd(), WM_FIRST, 1, 0));
    EXPECT_TRUE(PostMessage(0, WM_FIRST, 9, 0)); // only wakes the loop
    EXPECT_TRUE(PostMessage(w.wnd(), WM_USER + 5, 0, 0));
    EXPECT_TRUE(PostMessage(w.wnd(), WM_FIRST, 2, 0));
    EXPECT_TRUE(w.log.empty());
    Application->ProcessMessages();
    EXPECT_EQ(w.log, (Log{"first 1,0", "default 5", "first 2,0"}));

    // Cleared so that the error checked below must come from PostMessage.
    SetLastError(0);
    // Handles count up from 1, so one 1000 higher has not been given out yet.
    EXPECT_FALSE(PostMessage(w.wnd() + 1000, WM_FIRST, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SendMessage(w.wnd(), WM_SECOND, 0, 0), 12);
    EXPECT_TRUE(IsWindow(w.wnd()));
}

TEST(Messages, MessagesOfAForgottenWindowAreDropped) {
    Log log;
    {
        LogWindow w;
        PostMessage(w.wnd(), WM_FIRST, 1, 0);
        SetTimer(w.wnd(), 1, 10);
        // Deallocated by hand while a message and a timer are pending; the destructor's second
        // call finds no such window and does nothing.
        DeallocateHWnd(w.wnd());
        EXPECT_FALSE(IsWindow(w.wnd()));
        EXPECT_FALSE(KillTimer(w.wnd(), 1)); // went with the window
        Application->ProcessMessages();
        log = w.log;
    }
    EXPECT_TRUE(log.empty());
}

TEST(Application, ProcessMessagesIsReentrant) {
    LogWindow w;
    w.extra = [&](TMessage& m) {
        if (m.Msg == WM_FIRST && m.WParam == 1) {
            PostMessage(w.wnd(), WM_FIRST, 2, 0);
            // The inner call takes WM_SECOND and then message 2, and the outer call finds the
            // queue empty when this handler returns.
            Application->ProcessMessages();
            w.log.push_back("end of 1");
        }
    };
    PostMessage(w.wnd(), WM_FIRST, 1, 0);
    PostMessage(w.wnd(), WM_SECOND, 0, 0);
    Application->ProcessMessages();
    EXPECT_EQ(w.log, (Log{"first 1,0", "second", "first 2,0", "end of 1"}));
}

TEST(Application, ExceptionsEscapingAMessageGoToTheHandler) {
    LogWindow w;
    std::vector<std::string> handled;
    Application->OnException = [&](TObject* sender, Exception* e) {
        handled.push_back(e->ClassName() + ": " + e->Message() +
                          (sender == Application ? " (application)" : ""));
    };
    w.extra = [&](TMessage& m) {
        // WParam selects the outcome: 1 is reported, 2 is swallowed as EAbort, 3 passes through
        // dispatch.
        if (m.WParam == 1) throw EConvertError("bad value");
        if (m.WParam == 2) throw EAbort("silent");
        if (m.WParam == 3) throw std::runtime_error("not ours");
    };
    PostMessage(w.wnd(), WM_FIRST, 1, 0);
    PostMessage(w.wnd(), WM_FIRST, 2, 0);
    PostMessage(w.wnd(), WM_FIRST, 3, 0);
    PostMessage(w.wnd(), WM_SECOND, 0, 0);
    // Only the class library's exceptions are handled; others leave the loop.
    EXPECT_THROW(Application->ProcessMessages(), std::runtime_error);
    EXPECT_EQ(handled, (Log{"EConvertError: bad value (application)"}));
    // Message 3 had left the queue before it threw, so this call goes on with WM_SECOND.
    Application->ProcessMessages();
    EXPECT_EQ(w.log.back(), "second");

    Application->OnException = nullptr;
    const std::string title = Application->Title();
    Application->SetTitle("tool");
    testing::internal::CaptureStderr();
    PostMessage(w.wnd(), WM_FIRST, 1, 0);
    Application->ProcessMessages();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tool: bad value\n");
    // Put back because a later test compares the title with the program's name.
    Application->SetTitle(title);
}

TEST(Application, TimersTickInDueOrderAfterPostedMessages) {
    LogWindow w;
    // Each timer is killed at its first tick, so the order is that of the
    // due times however late the loop looks.
    w.extra = [&](TMessage& m) {
        if (m.Msg == WM_TIMER) KillTimer(w.wnd(), m.WParam);
    };
    std::vector<std::string>& log = w.log;
    UINT_PTR loose = 0;
    // Due after 60 and 20 ms, with timer 3 killed before its 10 ms; the windowless timer below
    // falls between them at 40, which gives tick 2, proc, tick 1.
    ASSERT_NE(SetTimer(w.wnd(), 1, 60), 0u);
    ASSERT_NE(SetTimer(w.wnd(), 2, 20), 0u);
    ASSERT_NE(SetTimer(w.wnd(), 3, 10), 0u);
    ASSERT_TRUE(KillTimer(w.wnd(), 3));
    // The procedure reads loose by reference, since the ID is known only once SetTimer returns. No
    // tick can run before that, because ticks are handed out by the loop on this thread.
    loose = SetTimer(0, 0, 40, [&](HWND wnd, UINT_PTR id) {
        log.push_back(wnd == 0 && id == loose ? "proc" : "proc?");
        KillTimer(0, id);
    });
    ASSERT_NE(loose, 0u);
    EXPECT_EQ(SetTimer(0, loose, 40,
                       [&](HWND, UINT_PTR id) {
                           log.push_back("proc");
                           KillTimer(0, id);
                       }),
              loose); // the same windowless timer, replaced
    while (log.size() < 3) Application->HandleMessage();
    EXPECT_EQ(log, (Log{"tick 2", "proc", "tick 1"}));

    // A due tick waits behind a posted message.
    log.clear();
    ASSERT_NE(SetTimer(w.wnd(), 4, 10), 0u);
    // With no events to wait for, the index for queued work is 0. The call returns when the timer
    // is due but does not take the tick.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, INFINITE, QS_TIMER), WAIT_OBJECT_0);
    PostMessage(w.wnd(), WM_SECOND, 0, 0);
    Application->ProcessMessages();
    EXPECT_EQ(log, (Log{"second", "tick 4"}));

    EXPECT_FALSE(KillTimer(w.wnd(), 4));
    EXPECT_EQ(SetTimer(w.wnd() + 1000, 1, 10), 0u);
}

TEST(Application, WaitForEventOrQueuedWork) {
    LogWindow w;
    TSimpleEvent event;
    TSimpleEvent* events[] = {&event};
    EXPECT_EQ(MsgWaitForMultipleObjects(1, events, false, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    PostMessage(w.wnd(), WM_FIRST, 0, 0);
    // The index one past the last event stands for queued work.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, events, false, 0, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    // Paint requests are all that count under QS_PAINT, and there are none:
    // the posted message stays in the queue and the wait ends with the event.
    std::thread setter([&] { event.SetEvent(); });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, events, false, INFINITE, QS_PAINT), WAIT_OBJECT_0);
    setter.join();
    EXPECT_TRUE(w.log.empty());
    Application->ProcessMessages();
    EXPECT_EQ(w.log.size(), 1u);

    // A manual-reset event stays signalled; an auto-reset one is taken.
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(0), wrTimeout);
    TSimpleEvent once(false, true);
    EXPECT_EQ(once.WaitFor(0), wrSignaled);
    EXPECT_EQ(once.WaitFor(0), wrTimeout);

    TSimpleEvent a, b;
    TSimpleEvent* both[] = {&a, &b};
    b.SetEvent();
    // Waiting for one gives the index of the signalled event, here b at 1; waiting for both times
    // out until a is set too.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, both, false, 0, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, both, true, 0, 0), WAIT_TIMEOUT);
    a.SetEvent();
    EXPECT_EQ(MsgWaitForMultipleObjects(2, both, true, 0, 0), WAIT_OBJECT_0);

    TSimpleEvent* none[] = {nullptr};
    EXPECT_EQ(MsgWaitForMultipleObjects(1, none, false, 0, 0), WAIT_FAILED);
}

TEST(Application, RunUntilTerminated) {
    // Nothing sets Terminated() back to false, so this needs a process of its own.
    vorn::run_in_fresh_process([] {
        LogWindow w;
        bool terminated_at_once = true;
        w.extra = [&](TMessage& m) {
            if (m.Msg == WM_FIRST && m.WParam == 1) {
                PostMessage(w.wnd(), WM_FIRST, 2, 0);
                // Sets a flag that take looks at once no items are left, so message 3, posted
                // later, still runs before the loop ends.
                Application->Terminate();
                terminated_at_once = Application->Terminated();
                PostMessage(w.wnd(), WM_FIRST, 3, 0);
                throw EConvertError("during the run");
            }
        };
        Log handled;
        Application->OnException = [&](TObject*, Exception* e) { handled.push_back(e->Message()); };
        PostMessage(w.wnd(), WM_FIRST, 1, 0);
        Application->Run();
        EXPECT_FALSE(terminated_at_once);
        EXPECT_TRUE(Application->Terminated());
        // Messages posted before the loop took the request still ran.
        EXPECT_EQ(w.log, (Log{"first 1,0", "first 2,0", "first 3,0"}));
        EXPECT_EQ(handled, (Log{"during the run"}));
        Application->Run(); // already terminated: returns at once
    });
}

namespace {

class TTestForm : public TComponent {
    VCL_CLASS(TTestForm, TComponent)
public:
    using TComponent::TComponent;
};

} // namespace

TEST(Application, FormsAndTheMainForm) {
    TTestForm* first = nullptr;
    TTestForm* second = nullptr;
    Application->CreateForm(first);
    Application->CreateForm(second);
    EXPECT_EQ(first->Owner(), Application);
    EXPECT_EQ(Application->MainForm(), first);
    second->Free();
    EXPECT_EQ(Application->MainForm(), first);
    DoneApplication();
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(Application->ComponentCount(), 0);
    // The application object itself lives on, and with it its own window.
    EXPECT_TRUE(IsWindow(Application->Handle()));
}

TEST(Application, MessageBoxesAnswerThemselves) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Application->MessageBox("Usage is: tool <file>", "Tool", MB_OK), IDOK);
    EXPECT_EQ(Application->MessageBox("Go on?", "Tool", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tool: Usage is: tool <file>\nTool: Go on?\n");

    std::string seen;
    // The hook refers to the local seen, so the old one must be back in place before this test
    // ends.
    TMessageBoxHook old = SetMessageBoxHook([&](const AnsiString& text, const AnsiString&, int) {
        seen = text;
        return IDNO;
    });
    EXPECT_EQ(Application->MessageBox("Overwrite?", "Tool", MB_YESNO), IDNO);
    EXPECT_EQ(seen, "Overwrite?");
    SetMessageBoxHook(old);
    // Holds for a test program of this name with the title left as it was by earlier tests.
    EXPECT_EQ(Application->Title(), "platform_tests");
}
