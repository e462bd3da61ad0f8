// The application object of a program without a screen: it owns the forms,
// runs the main thread's message loop and decides where exceptions that
// escape a dispatched message end up.
#pragma once

#include <functional>
#include <string>

#include "platform/app/messages.h"
#include "platform/classes/component.h"
#include "platform/core/event.h"
#include "platform/core/exceptions.h"

namespace vcl {

using TExceptionEvent = TEvent<void(TObject* Sender, Exception* E)>;

inline constexpr int MB_OK = 0x00;
inline constexpr int MB_OKCANCEL = 0x01;
inline constexpr int MB_ABORTRETRYIGNORE = 0x02;
inline constexpr int MB_YESNOCANCEL = 0x03;
inline constexpr int MB_YESNO = 0x04;
inline constexpr int MB_RETRYCANCEL = 0x05;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Answers every message box (nobody is there to click): text, caption and
// the MB_ flags in, the ID of the button "pressed" out.
using TMessageBoxHook = std::function<int(const AnsiString& text, const AnsiString& caption, int flags)>;
// Installs a hook (an empty one restores the default) and returns the one it
// replaces. The default writes "caption: text" to standard error and answers
// the affirmative button: OK, Yes, Retry, or Ignore.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

class TApplication : public TComponent {
    VCL_CLASS(TApplication, TComponent)
public:
    explicit TApplication(TComponent* owner = nullptr);
    ~TApplication() override;

    void Initialize() {}

    // Processes the queue until the application is terminated; returns at
    // once when it already is.
    void Run();
    // Processes one item of the main thread's queue, waiting for one when it
    // is empty (a timer tick counts). On any other thread, which has no
    // queue, it returns at once.
    void HandleMessage();
    // Processes everything the queue holds now and returns; may be called
    // from a message handler. On any other thread it returns at once.
    void ProcessMessages();
    // Asks the loop to end: Terminated() becomes true once the loop takes
    // the request, after the messages posted before it.
    void Terminate();
    bool Terminated() const noexcept { return terminated_; }

    // For use inside a catch block: hands the exception being handled to
    // OnException (with Sender) or, when that is unset, to ShowException. EAbort
    // is swallowed; an exception from outside the class library is written
    // to standard error.
    void HandleException(TObject* Sender);
    // Writes "Title: message" to standard error.
    void ShowException(Exception* E);
    int MessageBox(const AnsiString& text, const AnsiString& caption, int flags = MB_OK);

    TExceptionEvent OnException;

    // The program's name without directory and extension until set.
    const AnsiString& Title() const noexcept { return title_; }
    void SetTitle(const AnsiString& title) { title_ = title; }

    // The first form made by CreateForm; cleared when it is destroyed. A form
    // that closes while it is the main form terminates the application.
    TComponent* MainForm() const noexcept { return main_form_; }
    bool ShowMainForm() const noexcept { return show_main_form_; }
    void SetShowMainForm(bool value) noexcept { show_main_form_ = value; }
    // The application's own window.
    HWND Handle() const noexcept { return handle_; }

    // Makes a T owned by the application and stores it in `reference`; the
    // first one becomes the main form.
    template <class T> void CreateForm(T*& reference) {
        reference = Create<T>(this);
        if (!main_form_) main_form_ = reference;
    }

    void Notification(TComponent* component, TOperation operation) override;

private:
    friend struct TApplicationAccess;

    bool terminated_ = false;
    bool show_main_form_ = true;
    AnsiString title_;
    TComponent* main_form_ = nullptr;
    HWND handle_ = 0;
};

// The process's application object, made on first use and kept to the end
// of the process: Application->ProcessMessages().
struct TApplicationRef {
    TApplication* operator->() const { return get(); }
    TApplication& operator*() const { return *get(); }
    operator TApplication*() const { return get(); }
    static TApplication* get();
};
inline constexpr TApplicationRef Application{};

// Frees the forms and other components the application owns; the program
// calls it on its way out.
void DoneApplication();

} // namespace vcl
