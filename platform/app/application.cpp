/*
 * Runs the main thread's message loop without a screen and answers message boxes by itself. Run
 * repeats HandleMessage, which takes one item from the shared MainQueue and passes it to dispatch;
 * ProcessMessages does the same until nothing is waiting. The terminated flag is set when the
 * queue's quit item is dispatched, so Terminate has no effect before that. Class-library
 * exceptions from window methods and timer procedures end in HandleException.
 */
#include "platform/app/application.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "platform/app/main_queue.h"
#include "platform/os/params.h"
#include "platform/os/paths.h"

namespace vcl {

using detail::MainQueue;
using detail::QueueItem;

namespace {

std::mutex& hook_lock() {
    // A local static is built on first use, so a hook can be set even while other globals are
    // still being constructed.
    static std::mutex m;
    return m;
}

TMessageBoxHook& hook_slot() {
    static TMessageBoxHook hook;
    return hook;
}

int default_message_box(const AnsiString& text, const AnsiString& caption, int flags) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    // The low four bits hold the button set and the icon bits are masked off: MB_YESNO |
    // MB_ICONQUESTION is 0x24, which leaves 0x04 and answers IDYES.
    switch (flags & 0x0F) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    case MB_RETRYCANCEL:
        return IDRETRY;
    case MB_ABORTRETRYIGNORE:
        return IDIGNORE;
    default:
        return IDOK;
    }
}

} // namespace

struct TApplicationAccess {
    static void set_terminated(TApplication& app) { app.terminated_ = true; }
    static void forget_main_form(TApplication& app) { app.main_form_ = nullptr; }
};

namespace {

// Hands one queue item to its receiver. Class-library exceptions that escape
// a window method or a timer procedure go to the application's handler.
void dispatch(TApplication& app, QueueItem& item) {
    MainQueue& q = MainQueue::instance();
    switch (item.kind) {
    case QueueItem::Sync:
        // run_sync stores an exception for the waiting thread, so none from the method reaches
        // this loop.
        q.run_sync(*item.sync);
        return;
    case QueueItem::Quit:
        TApplicationAccess::set_terminated(app);
        return;
    case QueueItem::Message:
    case QueueItem::Tick:
        break;
    }
    try {
        if (item.kind == QueueItem::Tick && item.proc) {
            item.proc(item.wnd, item.wParam);
        } else if (item.wnd != 0) {
            // The shared pointer keeps the method alive if the handler deallocates its own window.
            // A null result means the window is gone, and the message is dropped.
            if (std::shared_ptr<TWndMethod> method = q.window(item.wnd)) {
                TMessage m{item.msg, item.wParam, item.lParam, 0};
                (*method)(m);
            }
        }
    } catch (Exception&) {
        app.HandleException(&app);
    }
}

} // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
    std::lock_guard<std::mutex> g(hook_lock());
    TMessageBoxHook old = std::move(hook_slot());
    hook_slot() = std::move(hook);
    return old;
}

TApplication::TApplication(TComponent* owner) : TComponent(owner) {
    title_ = ChangeFileExt(ExtractFileName(ParamStr(0)), "");
    handle_ = AllocateHWnd([](TMessage& m) { m.Result = 0; });
}

TApplication::~TApplication() {
    DeallocateHWnd(handle_);
}

void TApplication::Run() {
    while (!terminated_) {
        try {
            HandleMessage();
        } catch (Exception&) {
            // Reached, for example, when OnException itself throws a class-library exception out
            // of dispatch; other exception types leave Run.
            HandleException(this);
        }
    }
}

void TApplication::HandleMessage() {
    if (!detail::is_main_thread()) return;
    QueueItem item;
    if (MainQueue::instance().take(item, true)) dispatch(*this, item);
}

void TApplication::ProcessMessages() {
    if (!detail::is_main_thread()) return;
    QueueItem item;
    while (MainQueue::instance().take(item, false)) dispatch(*this, item);
}

void TApplication::Terminate() {
    MainQueue::instance().post_quit();
}

void TApplication::HandleException(TObject* Sender) {
    const std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        // Rethrowing sorts the exception by type. EAbort has to be caught ahead of its base
        // Exception, or it would be reported.
        std::rethrow_exception(current);
    } catch (EAbort&) {
    } catch (Exception& e) {
        if (OnException)
            OnException(Sender, &e);
        else
            ShowException(&e);
    } catch (std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", title_.c_str(), e.what());
        std::fflush(stderr);
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception\n", title_.c_str());
        std::fflush(stderr);
    }
}

void TApplication::ShowException(Exception* E) {
    std::fprintf(stderr, "%s: %s\n", title_.c_str(), E ? E->Message().c_str() : "");
    std::fflush(stderr);
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, int flags) {
    TMessageBoxHook hook;
    {
        // The lock covers just the copy, so a hook may call SetMessageBoxHook without deadlock.
        std::lock_guard<std::mutex> g(hook_lock());
        hook = hook_slot();
    }
    return hook ? hook(text, caption, flags) : default_message_box(text, caption, flags);
}

void TApplication::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == main_form_) main_form_ = nullptr;
}

TApplication* TApplicationRef::get() {
    static TApplication* const app = Create<TApplication>();
    return app;
}

void DoneApplication() {
    // Cleared first, so destructors of the owned components already see no main form.
    TApplicationAccess::forget_main_form(*Application);
    Application->DestroyComponents();
}

} // namespace vcl
