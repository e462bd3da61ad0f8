// The message catalogue: named message tables, looked up by number or by text
// and context, with translated texts overlaid from localised message blocks.
//
// The library's own table is registered as "QuorvelCube" on first use, with
// built-in blocks for DE, EN, ES, FR, IT, LT, PT, RU, SL and UK. The language
// is the one set by SetMessageLanguage or, when none is set, the thread
// locale (GetThreadLocale: on Linux taken from LC_ALL, LC_MESSAGES or LANG).
// It is applied lazily: a lookup first compares the wanted language with the
// current one and reloads the blocks only when they differ.
//
// A localised block ("ML\r\n", code, reserved, count <= 65535, size <=
// 16777215, then NUL-terminated key/text pairs) is stored as base64 text of a
// gzip stream. Keys: "@" + term, "#" + message name, "." + context path.
//
// Safe from any thread: lookups and changes hold one lock, so a lookup that
// switches the language never frees texts another thread is copying. On
// other threads than the main one the language changes only to an
// explicitly set one. The records of GetTextMessages stay valid only while
// nothing changes the catalogue.
#pragma once

#include <cstdint>
#include <string>

#include "components/foundation/quorvel_format.h"

namespace Quorvelcube {

// One record of a message table.
struct TQuorvelMessageData {
    // > 0: a numbered message; 0: a term or a context-specified text. A record
    // with id < 0 and null name and text ends a table.
    int32_t id;
    // Bit 0: kept out of translation templates; bit 1: a term.
    uint32_t kind;
    // ERR_/TXT_/DT_ name, the term itself, or the context path.
    const char* name;
    // The built-in (English) text; null only for context texts a block added.
    const char* text;
    // The text in the current language; null in static tables.
    const char* current;
};

inline constexpr uint32_t mkNoTemplate = 1;
inline constexpr uint32_t mkTerm = 2;

// One localised block of a table's source. An array of them ends with an
// entry whose block is null.
struct TInternalLocMsgSource {
    char code[4];      // two ASCII letters, NUL-padded
    uint32_t reserved; // never read
    const char* block; // base64 of a gzip stream holding one block
};

// Registers a table (up to and including its end record) under a name that
// is unique among the catalogues; the source may be null. The table and the
// source must outlive the registration. Returns false when the name is taken
// or the catalogue is finalised. EOLAPValueError 21 for a null name or table.
bool RegisterTextMessages(const char* name, const TQuorvelMessageData* table,
                          const TInternalLocMsgSource* source);
// EOLAPValueError 21 for a null name; false when no such catalogue.
bool UnregisterTextMessages(const char* name);

// The text of a numbered message in the current language, or
// "Message ID: <id>". A block that fails to load raises
// EOLAPLocalizationError 11 or 12 (the lookup that caused the reload).
std::string LocalizeTextMessage(int32_t id);
// The translation of a context-specified text (context "Form.Control.Prop",
// tried whole, then without leading components down to the last two) or of
// a term; otherwise text itself.
std::string LocalizeTextMessage(const std::string& text, const std::string& context);
// The message formatted with args through QuorvelFormat.
std::string FormatTextMessage(int32_t id, TMessageArgs args);

// The record array of a catalogue (ending with the end record, including
// the records the loaded blocks added), or null. Valid until the catalogue
// next changes.
const TQuorvelMessageData* GetTextMessages(const char* name);
// The name of the index-th catalogue in registration order, or "".
std::string GetMessageDirName(int32_t index);

// An explicit language ("de", case-insensitive); "" or a code missing from
// the language table returns to following the thread locale.
void SetMessageLanguage(const std::string& code);
// The code of the current language ("" when it is not in the table).
std::string GetMessageLanguage();
// The code of a language id's primary language (id & 0x3FF); "" when none.
std::string GetLangName(uint32_t id);
// The primary language id of a code (case-insensitive); 0 when none.
int32_t GetLangId(const std::string& code);
// Switches translated texts on or off at once; returns the previous state.
bool EnableTextLocalization(bool on);

// Writes a translation template of a catalogue: terms (sections bit 1),
// context-specified texts (2), enumerated (4) and error messages (8), in
// latin-1 (characters latin-1 cannot hold become '?'); an empty file name
// writes to standard output. Returns the number of record lines; 0 when
// the catalogue is unknown or the file cannot be written.
int ExportTextMessages(const std::string& name, uint32_t sections, const std::string& file_name);

// Ends the catalogue as program exit does: from then on lookups by number
// answer from the built-in table in English, lookups by text return the
// text, and registration fails. For tests of that state.
void FinalizeTextMessages();

} // namespace Quorvelcube
