/*
 * Looks up character-set names in a table read from the registry and converts text between the
 * code pages found there, with UTF-16 in between. findCodePage fills the table on the first
 * lookup, and a CodePage then carries just the number. transcode runs toWideChars over the whole
 * input and fromWideChars over the result. Both stop before a character that does not fit and
 * report through consumed how far they got, so a caller must compare that with the length it
 * passed. fillByteMap and onUnknownEncoding use the same decoder to describe a code page to expat.
 */
#include "platform/codepage/transcoder.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/codepage/charsetdb.h"
#include "platform/codepage/nls.h"
#include "platform/os/oserror.h"

namespace {

constexpr const char* kCharsetKey = "MIME\\Database\\Charset";
constexpr vcl::DWORD kNameRoom = 1024;

// These two code pages get no conversion flags: the Windows functions reject the composition flags
// for them.
bool is_unicode_form(uint32_t codePage) {
    return codePage == vcl::CP_UTF8 || codePage == vcl::CP_UTF7;
}

// Closes the key when the scope ends, also when a visitor throws. Copying is deleted because two
// owners would close the same handle twice.
class KeyCloser {
public:
    explicit KeyCloser(vcl::HKEY key) : key_(key) {}
    ~KeyCloser() { vcl::RegCloseKey(key_); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    vcl::HKEY key_;
};

bool read_dword(vcl::HKEY key, const char* name, vcl::DWORD& value) {
    vcl::BYTE bytes[4];
    vcl::DWORD type = 0;
    vcl::DWORD size = sizeof bytes;
    if (vcl::RegQueryValueExA(key, name, nullptr, &type, bytes, &size) != vcl::ERROR_SUCCESS || size != 4) {
        // Registry functions return their error instead of setting the last error, so this sets
        // one for the caller's lastErrorText. A value that is not four bytes long is reported the
        // same way.
        vcl::SetLastError(vcl::ERROR_FILE_NOT_FOUND);
        return false;
    }
    // The lowest byte comes first, whatever the machine's own byte order: E3 04 00 00 gives 0x4E3,
    // which is 1251.
    value = static_cast<vcl::DWORD>(bytes[0]) | static_cast<vcl::DWORD>(bytes[1]) << 8 |
            static_cast<vcl::DWORD>(bytes[2]) << 16 | static_cast<vcl::DWORD>(bytes[3]) << 24;
    return true;
}

bool read_alias(vcl::HKEY key, std::string& target) {
    char buffer[kNameRoom] = {};
    // The last byte is held back and stays zero, so the text ends inside the buffer even when the
    // stored value has no terminator.
    vcl::DWORD size = sizeof buffer - 1;
    vcl::DWORD type = 0;
    if (vcl::RegQueryValueExA(key, "AliasForCharset", nullptr, &type, reinterpret_cast<vcl::BYTE*>(buffer),
                              &size) != vcl::ERROR_SUCCESS)
        return false;
    target.assign(buffer, strnlen(buffer, sizeof buffer));
    return true;
}

// Calls `visit(subkey name, open subkey)` for every subkey of the database.
template <class Visit> void for_each_charset(vcl::HKEY root, Visit visit) {
    for (vcl::DWORD index = 0;; ++index) {
        char name[kNameRoom];
        // The call overwrites length with the name's length, so the full room must be set again
        // for every index.
        vcl::DWORD length = kNameRoom;
        const vcl::LONG rc =
            vcl::RegEnumKeyExA(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == vcl::ERROR_NO_MORE_ITEMS) return;
        if (rc != vcl::ERROR_SUCCESS) continue;
        vcl::HKEY sub = 0;
        const vcl::LONG open = vcl::RegOpenKeyExA(root, name, 0, vcl::KEY_READ, &sub);
        if (open != vcl::ERROR_SUCCESS) {
            // The error is in the return value, and lastErrorText reads only the thread's last
            // error, so it is copied there first.
            vcl::SetLastError(static_cast<vcl::DWORD>(open));
            throw TranscoderInitException("RegOpenKeyExA: " + lastErrorText());
        }
        KeyCloser closer(sub);
        visit(std::string(name, length), sub);
    }
}

// The byte length of the UTF-8 character at s[0], or of the invalid prefix
// there (which decodes to one replacement character); 0 when the input ends
// inside a sequence that could still be valid.
size_t utf8_unit(const unsigned char* s, size_t left) {
    const unsigned char lead = s[0];
    size_t need = 1;
    // Other bytes from 0x80 up cannot start a UTF-8 sequence and keep a length of 1, so decoding
    // moves past them one at a time.
    if (lead >= 0xC2 && lead <= 0xDF)
        need = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        need = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        need = 4;
    for (size_t i = 1; i < need; ++i) {
        // With E2 82 at the end of the input, need is 3 and i reaches left at 2, so the answer is
        // 0. With E2 41 the second byte is no continuation, so the answer is 1 and 41 is read
        // afresh.
        if (i == left) return 0;
        if ((s[i] & 0xC0) != 0x80) return i;
    }
    return need;
}

} // namespace

std::string to_lower_copy(const std::string& text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, which a signed char above 0x7F
    // would give, hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A static inside a function is built on the first call, so the table exists even when
// startupCodePage asks for it during static initialisation.
std::map<std::string, uint32_t>& CharsetTable() {
    static std::map<std::string, uint32_t> table;
    return table;
}

// Call this right after the failure, before another system call can replace the code.
std::string lastErrorText() {
    return vcl::SysErrorMessage(static_cast<int>(vcl::GetLastError()));
}

void loadCharsetTable() {
    vcl::HKEY root = 0;
    if (vcl::RegOpenKeyExA(vcl::HKEY_CLASSES_ROOT, kCharsetKey, 0, vcl::KEY_READ, &root) !=
        vcl::ERROR_SUCCESS)
        return;
    KeyCloser closer(root);
    auto& table = CharsetTable();
    for_each_charset(root, [&](const std::string& name, vcl::HKEY key) {
        std::string alias;
        // An alias waits for the second pass, because its target may be enumerated after it.
        if (read_alias(key, alias)) return;
        vcl::DWORD codepage = 0;
        vcl::DWORD internet = 0;
        // An entry that is no alias must have both values; if one is missing, the whole load ends
        // with the exception.
        if (!read_dword(key, "Codepage", codepage) || !read_dword(key, "InternetEncoding", internet))
            throw TranscoderInitException("RegQueryValueExA: " + lastErrorText());
        // A code page this system cannot convert is left out, so its name is later reported as not
        // found.
        if (vcl::IsValidCodePage(internet)) table[to_lower_copy(name)] = internet;
    });
    // Aliases of aliases resolve only when their target was entered earlier
    // in this pass.
    for_each_charset(root, [&](const std::string& name, vcl::HKEY key) {
        std::string alias;
        if (!read_alias(key, alias)) return;
        auto it = table.find(to_lower_copy(alias));
        if (it != table.end()) table[to_lower_copy(name)] = it->second;
    });
}

uint32_t findCodePage(const std::string& name) {
    auto& table = CharsetTable();
    if (table.empty()) loadCharsetTable();
    auto it = table.find(to_lower_copy(name));
    if (it == table.end()) throw TranscoderException("could not find '" + name + "' encoding");
    return it->second;
}

// A null name is looked up as an empty one, since a std::string must not be built from a null
// pointer.
CodePage::CodePage(const char* name) : number_(findCodePage(name ? name : "")) {}

size_t toWideChars(uint32_t codePage, const char* source, size_t count, char16_t* wide, size_t room,
                   size_t& consumed, uint8_t* lengths) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    const vcl::DWORD flags = is_unicode_form(codePage) ? 0 : vcl::MB_PRECOMPOSED | vcl::MB_ERR_INVALID_CHARS;
    size_t written = 0;
    consumed = 0;
    while (written < room && consumed < count) {
        const size_t left = count - consumed;
        size_t unit = 1;
        if (codePage == vcl::CP_UTF8)
            unit = utf8_unit(bytes + consumed, left);
        else if (vcl::IsDBCSLeadByteEx(codePage, bytes[consumed]))
            unit = 2;
        // Stopping here leaves consumed short of count, which is how transcode notices input that
        // ends inside a character.
        if (unit == 0 || unit > left) break;
        char16_t out[2];
        const int n =
            vcl::MultiByteToWideChar(codePage, flags, source + consumed, static_cast<int>(unit), out, 2);
        if (n <= 0) throw TranscoderException("MultiByteToWideChar: " + lastErrorText());
        // A surrogate pair is written whole or not at all: with one place left, its bytes stay
        // unconsumed for a later call.
        if (written + static_cast<size_t>(n) > room) break;
        for (int i = 0; i < n; ++i) {
            // The bytes F0 9F 98 80 give two units with the lengths 4 and 0, so the lengths add up
            // to consumed.
            if (lengths) lengths[written] = i == 0 ? static_cast<uint8_t>(unit) : 0;
            wide[written++] = out[i];
        }
        consumed += unit;
    }
    return written;
}

size_t fromWideChars(uint32_t codePage, const char16_t* wide, size_t count, char* out, size_t room,
                     size_t& consumed) {
    const vcl::DWORD flags = is_unicode_form(codePage) ? 0 : vcl::WC_COMPOSITECHECK | vcl::WC_SEPCHARS;
    size_t written = 0;
    consumed = 0;
    while (consumed < count) {
        int units = 1;
        // A pair must go to the encoder in one call to become one character. A half without its
        // partner is passed on alone.
        if (wide[consumed] >= 0xD800 && wide[consumed] <= 0xDBFF && consumed + 1 < count &&
            wide[consumed + 1] >= 0xDC00 && wide[consumed + 1] <= 0xDFFF)
            units = 2;
        // The call without a buffer only measures, so a character that does not fit is left out
        // whole instead of failing the conversion.
        const int need =
            vcl::WideCharToMultiByte(codePage, flags, wide + consumed, units, nullptr, 0, nullptr, nullptr);
        if (need <= 0) throw TranscoderException("WideCharToMultiByte: " + lastErrorText());
        if (static_cast<size_t>(need) > room - written) break;
        const int n = vcl::WideCharToMultiByte(codePage, flags, wide + consumed, units, out + written,
                                               static_cast<int>(room - written), nullptr, nullptr);
        if (n <= 0) throw TranscoderException("WideCharToMultiByte: " + lastErrorText());
        written += static_cast<size_t>(n);
        consumed += static_cast<size_t>(units);
    }
    return written;
}

std::string transcode(const CodePage& from, const CodePage& to, const char* source, size_t count) {
    // Must come first: below, zero units count as a failure.
    if (count == 0) return std::string();
    // Every character takes at least one byte and gives at most two units,
    // which it needs only when it takes four bytes.
    std::vector<char16_t> wide(count);
    size_t used = 0;
    const size_t units = toWideChars(from.number(), source, count, wide.data(), wide.size(), used, nullptr);
    if (units == 0 || used != count)
        throw TranscoderException("could not convert string (transcodeFrom failed)");

    std::string out;
    size_t room = 2 * count;
    for (;;) {
        out.resize(room);
        size_t taken = 0;
        const size_t bytes = fromWideChars(to.number(), wide.data(), units, out.data(), room, taken);
        if (taken == units) {
            out.resize(bytes);
            return out;
        }
        // Encoding starts again from the first unit with twice the room. The windows-1252 byte
        // 0x80 needs three bytes in UTF-8: a room of 2 takes nothing, a room of 4 takes it.
        room *= 2;
    }
}

void fillByteMap(const CodePage& codePage, int map[256]) {
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        char16_t wide[4];
        size_t used = 0;
        size_t n = 0;
        try {
            n = toWideChars(codePage.number(), &byte, 1, wide, 4, used, nullptr);
        } catch (const TranscoderException&) {
            // A byte the code page leaves undefined is no character; the
            // others of the set still read.
            n = 0;
        }
        // A lead byte is left unconsumed because its second byte is missing, so used is 0 and the
        // entry -1. Byte 0xC0 of windows-1251 gives 0x0410.
        map[b] = used == 1 && n == 1 ? static_cast<int>(wide[0]) : -1;
    }
}

int convertSequence(void* data, const char* sequence) {
    auto* block = static_cast<TranscoderEncodingData*>(data);
    // An entry of -3 means a sequence of three bytes. Characters (0 and up) and undefined bytes
    // (-1) give a length below 2 and are refused.
    const int length = -block->map[static_cast<unsigned char>(sequence[0])];
    if (length < 2 || length > 4) throw TranscoderException("bad character");
    char16_t wide[4];
    size_t used = 0;
    toWideChars(block->codePage.number(), sequence, static_cast<size_t>(length), wide, 4, used, nullptr);
    if (used != static_cast<size_t>(length)) throw TranscoderException("bad character");
    return static_cast<uint16_t>(wide[0]);
}

namespace {

// Expat calls the converter from C: nothing may escape it.
int XMLCALL convert_for_expat(void* data, const char* sequence) {
    try {
        return convertSequence(data, sequence);
    } catch (...) {
        // Expat takes a negative result as a malformed sequence and stops with a parse error.
        return -1;
    }
}

// Expat calls this when it is done with the encoding; it frees the block that onUnknownEncoding
// gave up.
void XMLCALL release_encoding(void* data) {
    delete static_cast<TranscoderEncodingData*>(data);
}

} // namespace

int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    std::unique_ptr<TranscoderEncodingData> block;
    try {
        // Until release() below, the unique_ptr owns the block, so a throw from either step frees
        // it and info stays untouched.
        block.reset(new TranscoderEncodingData{{}, CodePage(name)});
        fillByteMap(block->codePage, block->map);
    } catch (...) {
        return 0;
    }
    // Expat reads its own copy of the map, while convertSequence reads the one in the block.
    std::memcpy(info->map, block->map, sizeof block->map);
    info->convert = convert_for_expat;
    info->release = release_encoding;
    info->data = block.release();
    return 1;
}

namespace {

// Made at start-up so that the table is loaded before any other work.
const CodePage startupCodePage("utf-8");

} // namespace
