// The header of a file of saved run-log lines over arbitrary bytes (a file
// in the lock folder may be cut short where its file system was full, or be
// anything a user put there). A header read stands inside the text, its
// state and progress where it says, and written again from what was read it
// reads the same.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "builder/app/saved_lines.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

TESSAFORM_FUZZ_TARGET(saved_lines) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<TSavedHeader> h = ReadSavedHeader(text);
    if (!h) return 0;
    check(h->StateAt > 0 && h->End > h->StateAt && size_t(h->End) <= size);
    check(text.substr(size_t(h->StateAt), h->State.size()) == h->State);
    check(h->Path.find('\0') == std::string::npos);
    check(h->Written >= 0 && h->LogAt >= 0 && h->Piece >= 0 && h->Order >= 0);
    if (h->ProgressAt) {
        check(h->ProgressAt > h->StateAt && h->End > h->ProgressAt);
        check(h->Mark.Size <= kMarkBytes);
        const std::string full =
            SavedProgressText(h->Written, h->Unsure, h->LogAt, h->Piece, h->LogFile, h->Mark);
        // An earlier version's progress is as long as its layout had it, and
        // followed by the order where that layout has one.
        const size_t room = SavedProgressSize(h->Layout);
        check(room > 0 && room <= full.size());
        const std::string progress = full.substr(0, room - 1) + "\n";
        const std::string_view stands = text.substr(size_t(h->ProgressAt), size_t(h->End - h->ProgressAt));
        check(stands == progress + (h->OrderAt ? SavedOrderText(h->Order) : ""));
    }
    check(!h->OrderAt || h->ProgressAt);
    check(!h->ProgressAt == (h->Layout == TSavedLayout::NoProgress));

    const std::string again = SavedHeaderText(h->Pid, h->Since, h->Device, h->Path, h->Order);
    const std::optional<TSavedHeader> back = ReadSavedHeader(again);
    check(back && back->Pid == h->Pid && back->Since == h->Since && back->Device == h->Device &&
          back->Path == h->Path && size_t(back->End) == again.size() && back->Current() &&
          back->Order == h->Order && back->Written == 0 && !back->Unsure);
    return 0;
}
