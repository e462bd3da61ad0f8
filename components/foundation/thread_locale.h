// The locale that the message language follows when no language is set.
#pragma once

#include <cstdint>

namespace Quorvelcube {

// A locale id in the Windows numbering: the primary language id in the low
// 10 bits, the sub-language above them (1, the default, for every id made
// here). Read once from the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty; the C and POSIX locales, no setting at all and languages
// that the language table lacks give English (0x0409).
uint32_t GetThreadLocale();
// Replaces the locale for the process; 0 reads the environment again at the
// next GetThreadLocale.
void SetThreadLocale(uint32_t lcid);
// The locale id of a locale name such as "ru_RU.UTF-8" ("ru" -> 0x0419).
uint32_t LocaleNameToLcid(const char* name);

// Whether the caller runs on the thread that started the program.
bool IsMainThread();

} // namespace Quorvelcube
