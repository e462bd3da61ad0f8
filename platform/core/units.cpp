/*
 * Keeps one locked, process-wide list of initialised units that grows in call order and is unwound
 * from the back, after a failed start as well as at exit.
 */
#include "platform/core/units.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace vcl {

namespace {

// Recursive, so an Initialize or Finalize entry may call back into these functions on the same
// thread.
std::recursive_mutex& units_lock() {
    static std::recursive_mutex m;
    return m;
}
std::vector<TUnitEntry>& initialized() {
    static std::vector<TUnitEntry> units;
    return units;
}

bool find(const char* name) {
    for (const TUnitEntry& u : initialized())
        if (std::strcmp(u.Name, name) == 0) return true;
    return false;
}

void finalize_from(size_t keep) noexcept {
    auto& done = initialized();
    while (done.size() > keep) {
        // Copied and popped before the call, so a nested FinalizeUnits can't run the same entry
        // twice.
        TUnitEntry u = done.back();
        done.pop_back();
        if (u.Finalize) {
            try {
                u.Finalize();
            } catch (...) {
            }
        }
    }
}

}  // namespace

void InitializeUnits(std::span<const TUnitEntry> units) {
    std::lock_guard guard(units_lock());
    const size_t before = initialized().size();
    try {
        for (const TUnitEntry& u : units) {
            if (find(u.Name)) continue;
            if (u.Initialize) u.Initialize();
            // Recorded only once Initialize has returned, so a unit that throws isn't finalised
            // itself.
            initialized().push_back(u);
        }
    } catch (...) {
        finalize_from(before);
        throw;
    }
}

void FinalizeUnits() noexcept {
    std::lock_guard guard(units_lock());
    finalize_from(0);
}

bool IsUnitInitialized(const char* name) {
    std::lock_guard guard(units_lock());
    return find(name);
}

}  // namespace vcl
