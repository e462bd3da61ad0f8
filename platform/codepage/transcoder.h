// Conversion of texts between character sets named by their MIME names
// ("utf-8", "windows-1251"), and the unknown-encoding handler that lets expat
// read documents in the single-byte sets it does not know itself.
//
// Names map to Windows code page numbers through CharsetTable, which is
// filled from the class-library stand-in's character-set database (aliases
// resolved to their targets); conversions go through UTF-16 one character at
// a time with the stand-in's code-page functions.
//
// This unit depends on the class-library stand-in and expat only: it is a
// static part of each library that reads documents (the program and the XML
// dataset package), each with a table of its own.
//
// Errors raise TranscoderException (TranscoderInitException while the table
// is loaded); neither derives from the class library's exception root, so
// handlers that catch only those do not catch them.
#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class TranscoderException {
public:
    explicit TranscoderException(std::string message) : message_(std::move(message)) {}
    const std::string& getMessage() const noexcept { return message_; }

private:
    std::string message_;
};

class TranscoderInitException : public TranscoderException {
public:
    using TranscoderException::TranscoderException;
};

// Every byte through the C library's tolower.
std::string to_lower_copy(const std::string& text);

// Lower-cased character-set name to code page. Process-wide; loaded by the
// first findCodePage (the start-up code page for "utf-8" does that before
// any other work) and only read afterwards.
std::map<std::string, uint32_t>& CharsetTable();

// Fills CharsetTable from the character-set database; an existing entry of
// the same name is replaced. A database that cannot be opened leaves the
// table as it is. TranscoderInitException "RegOpenKeyExA: ..." or
// "RegQueryValueExA: ..." when an entry cannot be read.
void loadCharsetTable();

// The code page of a character-set name in any case (the table is loaded
// first when empty). TranscoderException "could not find '<name>' encoding",
// the name as given, when the table has no such name.
uint32_t findCodePage(const std::string& name);

// One Windows code page, made from a character-set name.
class CodePage {
public:
    // As findCodePage.
    explicit CodePage(const char* name);
    uint32_t number() const noexcept { return number_; }

private:
    uint32_t number_;
};

// The text of the calling thread's last error code.
std::string lastErrorText();

// Decodes characters from `source` into `wide` while room is left and bytes
// remain. A character is one byte, two for a lead byte of a double-byte code
// page, and in UTF-8 its whole sequence (a four-byte sequence gives a
// surrogate pair, which needs room for two). A character that would reach
// past the last byte is left unconsumed. `consumed` receives the bytes used;
// `lengths` (may be null, else room for `room` entries) the byte length of
// each character at its first wide unit, 0 at the second of a pair.
// Returns the wide units written. TranscoderException "MultiByteToWideChar:
// <system text>" for a byte sequence the code page cannot decode.
size_t toWideChars(uint32_t codePage, const char* source, size_t count, char16_t* wide, size_t room,
                   size_t& consumed, uint8_t* lengths);

// Encodes characters (a surrogate pair as one) while they fit into the room
// left in `out`; `consumed` receives the wide units used. Characters the code
// page lacks become its default character. Returns the bytes written.
// TranscoderException "WideCharToMultiByte: <system text>" for a character
// that cannot be encoded at all.
size_t fromWideChars(uint32_t codePage, const char16_t* wide, size_t count, char* out, size_t room,
                     size_t& consumed);

// The text converted from one code page to another. The empty text converts
// to the empty text. TranscoderException "could not convert string
// (transcodeFrom failed)" when the input ends inside a character, or as
// toWideChars / fromWideChars.
std::string transcode(const CodePage& from, const CodePage& to, const char* source, size_t count);
inline std::string transcode(const CodePage& from, const CodePage& to, const std::string& source) {
    return transcode(from, to, source.data(), source.size());
}

// Expat's byte map for a code page: per byte its Unicode value when it is a
// character by itself, else -1 (a byte the code page leaves undefined, or a
// lead byte of a double-byte code page).
void fillByteMap(const CodePage& codePage, int map[256]);

// The data block that onUnknownEncoding hands to expat.
struct TranscoderEncodingData {
    int map[256];
    CodePage codePage;
};

// Expat's converter for a multi-byte sequence: its length is minus the map
// entry of its first byte. TranscoderException "bad character" when the
// bytes do not form one character. (fillByteMap makes no multi-byte
// entries, so expat never calls it for maps of this unit.)
int convertSequence(void* data, const char* sequence);

// Expat's unknown-encoding handler: sets up the encoding from the table and
// answers 1, or answers 0 (expat then fails with "unknown encoding") when the
// name is not in the table or its map cannot be made. Never raises.
int XMLCALL onUnknownEncoding(void* handlerData, const XML_Char* name, XML_Encoding* info);
