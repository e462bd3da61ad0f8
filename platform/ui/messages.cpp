/*
 * Holds the process-wide input state: focused window, keys held down and mouse position. Focus and
 * position each have a mutex, while key states are separate atomics.
 */
#include "platform/ui/messages.h"

#include <array>
#include <atomic>
#include <mutex>

namespace vcl {

namespace {

std::mutex focus_lock;
HWND focus_handle = 0;

std::array<std::atomic<bool>, 256>& key_states() {
    static std::array<std::atomic<bool>, 256> k{};
    return k;
}

std::mutex cursor_lock;
TPoint cursor_pos;

} // namespace

HWND GetFocus() noexcept {
    std::lock_guard<std::mutex> guard(focus_lock);
    // A focused window may have gone without giving up the focus, so a stale handle is cleared
    // when read.
    if (focus_handle && !IsWindow(focus_handle)) focus_handle = 0;
    return focus_handle;
}

HWND SetFocus(HWND handle) {
    HWND old;
    if (handle != 0 && !IsWindow(handle)) return 0;
    {
        // The lock ends before the messages go out, because a handler that calls GetFocus would
        // otherwise block on it. Handlers already see the new focus, even during WM_KILLFOCUS.
        std::lock_guard<std::mutex> guard(focus_lock);
        old = focus_handle;
        if (old == handle) return old;
        focus_handle = handle;
    }
    if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, handle, 0);
    if (handle) SendMessage(handle, WM_SETFOCUS, old, 0);
    return old;
}

int16_t GetKeyState(int virtualKey) noexcept {
    if (virtualKey < 0 || virtualKey > 255) return 0;
    return key_states()[virtualKey].load() ? static_cast<int16_t>(0x8000) : 0;
}

void SetKeyState(int virtualKey, bool down) noexcept {
    if (virtualKey >= 0 && virtualKey <= 255) key_states()[virtualKey].store(down);
}

void ResetKeyStates() noexcept {
    for (auto& k : key_states()) k.store(false);
}

TPoint GetCursorPos() noexcept {
    std::lock_guard<std::mutex> guard(cursor_lock);
    return cursor_pos;
}

void SetCursorPos(TPoint p) noexcept {
    std::lock_guard<std::mutex> guard(cursor_lock);
    cursor_pos = p;
}

} // namespace vcl
