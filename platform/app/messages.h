// Window messages, headless: integer window handles, a message queue that the
// main thread drains (Application->HandleMessage and ProcessMessages), timers
// whose ticks arrive through that queue, and per-class message maps.
//
// A handle stands for whatever registered a window method with
// AllocateHWnd: PostMessage queues a message for it from any thread, and the
// main thread hands the message to that method when it takes it from the
// queue. SendMessage runs the method at once on the main thread.
#pragma once

#include <cstdint>
#include <functional>

namespace vcl {

using UINT = uint32_t;
using DWORD = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using HWND = uintptr_t; // 0: no window

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage& message)>;

// A new handle whose messages go to `method` (on the main thread).
HWND AllocateHWnd(TWndMethod method);
// Forgets the handle: its queued messages are dropped and its timers killed.
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);

// Queues a message for the main thread; callable from any thread. A message
// for handle 0 only wakes the loop. False (ERROR_INVALID_HANDLE) for an
// unknown handle.
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the window method with the message and returns its result: at once on
// the main thread, else on the main thread while the caller waits (an
// exception the method raises reaches the caller). 0 (ERROR_INVALID_HANDLE)
// for an unknown handle.
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Called for a tick of a timer that was set with a procedure.
using TTimerProc = std::function<void(HWND wnd, UINT_PTR idEvent)>;

// A periodic timer; its ticks come from the main thread's queue. They are
// produced only when no posted message, synchronize request or quit request
// waits, at most one per timer each time its interval has passed (a late tick
// is not made up for), and when several timers are due the one due first
// ticks first. A tick calls proc when one is given, else it reaches the
// window as WM_TIMER with wParam = idEvent. The interval is at least 10 ms.
// With a window the timer is (wnd, idEvent), replacing one set before, and
// the result is nonzero. Without one, idEvent names an earlier windowless
// timer to replace, or else a new id is chosen and returned. 0 for an unknown
// window.
UINT_PTR SetTimer(HWND wnd, UINT_PTR idEvent, UINT elapseMs, TTimerProc proc = {});
// False (ERROR_INVALID_PARAMETER) when there is no such timer.
bool KillTimer(HWND wnd, UINT_PTR idEvent);

// A class that receives messages: Perform runs WndProc, which hands the
// message to Dispatch; Dispatch looks the message up in the class's message
// map (VCL_BEGIN_MESSAGE_MAP ... VCL_END_MESSAGE_MAP), then in its
// ancestors', and ends in DefaultHandler.
class TMessageDispatcher {
public:
    virtual ~TMessageDispatcher() = default;

    LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void WndProc(TMessage& message) { Dispatch(message); }
    virtual void Dispatch(TMessage& message) { DefaultHandler(message); }
    virtual void DefaultHandler(TMessage& message) { message.Result = 0; }
};

// Inside the class body of a TMessageDispatcher descendant:
//
//     VCL_BEGIN_MESSAGE_MAP
//         VCL_MESSAGE_HANDLER(WM_RUN_SCRIPT, RunScript)   // void RunScript(TMessage&)
//     VCL_END_MESSAGE_MAP(TForm)
#define VCL_BEGIN_MESSAGE_MAP                                                                                \
public:                                                                                                      \
    void Dispatch(::vcl::TMessage& vcl_message_) override {                                                  \
        switch (vcl_message_.Msg) {
#define VCL_MESSAGE_HANDLER(msg, method)                                                                     \
    case (msg):                                                                                              \
        method(vcl_message_);                                                                                \
        break;
#define VCL_END_MESSAGE_MAP(Base)                                                                            \
    default:                                                                                                 \
        Base::Dispatch(vcl_message_);                                                                        \
        break;                                                                                               \
        }                                                                                                    \
        }

} // namespace vcl
