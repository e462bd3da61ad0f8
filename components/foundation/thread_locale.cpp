/*
 * Derives a locale id from the environment on first use and caches it for the whole process, until
 * SetThreadLocale replaces it; a cached 0 means that nothing has been read yet.
 */
#include "components/foundation/thread_locale.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "components/foundation/text_messages.h"

namespace Quorvelcube {

namespace {

constexpr uint32_t lang_english = 9;
// Sub-language 1 sits just above the ten bits of the primary id, so Russian, 25, becomes 0x0419.
constexpr uint32_t sublang_default = 1u << 10;

// Static initialisation runs on the thread that starts the program.
const std::thread::id main_thread_id = std::this_thread::get_id();

std::atomic<uint32_t> thread_locale{0};

const char* environment_locale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return nullptr;
}

} // namespace

uint32_t LocaleNameToLcid(const char* name) {
    std::string lang;
    for (const char* p = name ? name : ""; *p && *p != '_' && *p != '.' && *p != '@'; ++p) lang += *p;
    uint32_t id = 0;
    if (lang != "C" && lang != "POSIX") {
        // The table follows the Windows codes where they differ from ISO 639.
        if (lang == "sv") lang = "SW";
        if (lang == "nb" || lang == "nn") lang = "NO";
        // Codes of any other length keep id 0 and end up as English.
        if (lang.size() == 2) id = static_cast<uint32_t>(GetLangId(lang));
    }
    return (id ? id : lang_english) | sublang_default;
}

uint32_t GetThreadLocale() {
    // Two threads may both find 0 and both read the environment; that is harmless while it is
    // unchanged, as they store the same value.
    uint32_t lcid = thread_locale.load(std::memory_order_relaxed);
    if (lcid == 0) {
        lcid = LocaleNameToLcid(environment_locale());
        thread_locale.store(lcid, std::memory_order_relaxed);
    }
    return lcid;
}

void SetThreadLocale(uint32_t lcid) {
    thread_locale.store(lcid, std::memory_order_relaxed);
}

bool IsMainThread() {
    return std::this_thread::get_id() == main_thread_id;
}

} // namespace Quorvelcube
