// Events, and the wait for "an event or work in the main thread's queue"
// that message loops use while they wait for a worker.
#pragma once

#include <cstdint>

#include "platform/app/messages.h"
#include "platform/core/object.h"

namespace vcl {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Wake masks: what in the queue ends a MsgWaitForMultipleObjects. Headless
// there is no input and nothing to paint, so QS_KEY, the mouse masks,
// QS_HOTKEY and QS_PAINT never wake it.
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008; // posted messages, synchronize requests, quit
inline constexpr DWORD QS_TIMER = 0x0010;       // a timer is due
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040; // synchronize requests and sent messages
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_ALLEVENTS = 0x04BF;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An event object: manual reset (stays signalled until ResetEvent) or auto
// reset (a wait that it ends resets it). Usable from any thread.
class TSimpleEvent : public TObject {
    VCL_CLASS(TSimpleEvent, TObject)
public:
    explicit TSimpleEvent(bool manualReset = true, bool initialState = false);
    TSimpleEvent(const TSimpleEvent&) = delete;
    TSimpleEvent& operator=(const TSimpleEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(DWORD timeoutMs = INFINITE);

    bool ManualReset() const noexcept { return manual_reset_; }

private:
    friend DWORD MsgWaitForMultipleObjects(DWORD, TSimpleEvent* const*, bool, DWORD, DWORD);
    const bool manual_reset_;
    bool signaled_; // guarded by the main queue's mutex
};

// Waits until one event (waitAll false) or every event (true) is signalled,
// until work of the kinds in wakeMask is in the main thread's queue (only
// when called on the main thread; a worker has no queue), or until the time
// runs out. Returns WAIT_OBJECT_0 + the index of the event that ended the
// wait (WAIT_OBJECT_0 with waitAll), WAIT_OBJECT_0 + count for queued work,
// or WAIT_TIMEOUT; WAIT_FAILED (ERROR_INVALID_PARAMETER) for a null event.
// The queued work stays where it is: the caller processes it.
DWORD MsgWaitForMultipleObjects(DWORD count, TSimpleEvent* const* events, bool waitAll, DWORD timeoutMs,
                                DWORD wakeMask);

} // namespace vcl
