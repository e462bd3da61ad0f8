/*
 * Converts between numbered code pages and UTF-16 with the calling forms of the Windows functions,
 * on top of iconv. A number leads to a table entry and from there to a codec, which is made once
 * per set name and kept. Single-byte sets use tables filled by probing iconv, UTF-8 uses the
 * routines of codepage.h, and the other sets run through iconv descriptors owned by the calling
 * thread. The two main functions check their arguments, let decode or encode build the whole
 * result, and pass it to deliver, which checks the room. A lock guards the making of codecs;
 * finished ones are only read.
 */
#include "platform/codepage/nls.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/os/oserror.h"

namespace vcl {

namespace {

// Chooses the path in decode and encode. DoubleByte and Iconv both run iconv; they differ in the
// lead table, which decides how much a bad sequence skips and what IsDBCSLeadByteEx answers.
enum class Kind { SingleByte, DoubleByte, Utf8, Iconv };

struct CodePageEntry {
    UINT number;
    // Also the key under which the codec is kept, so the two EUC-JP numbers share one codec.
    const char* iconv;
    Kind kind;
};

// Ordered by number; where two numbers share a set (EUC-JP), the first is the
// one a code set name maps back to.
constexpr CodePageEntry kCodePages[] = {
    {437, "CP437", Kind::SingleByte},
    {737, "CP737", Kind::SingleByte},
    {775, "CP775", Kind::SingleByte},
    {850, "CP850", Kind::SingleByte},
    {852, "CP852", Kind::SingleByte},
    {855, "CP855", Kind::SingleByte},
    {857, "CP857", Kind::SingleByte},
    {860, "CP860", Kind::SingleByte},
    {861, "CP861", Kind::SingleByte},
    {862, "CP862", Kind::SingleByte},
    {863, "CP863", Kind::SingleByte},
    {864, "CP864", Kind::SingleByte},
    {865, "CP865", Kind::SingleByte},
    {866, "CP866", Kind::SingleByte},
    {869, "CP869", Kind::SingleByte},
    {874, "CP874", Kind::SingleByte},
    {932, "CP932", Kind::DoubleByte},
    {936, "CP936", Kind::DoubleByte},
    {949, "CP949", Kind::DoubleByte},
    {950, "CP950", Kind::DoubleByte},
    {1250, "CP1250", Kind::SingleByte},
    {1251, "CP1251", Kind::SingleByte},
    {1252, "CP1252", Kind::SingleByte},
    {1253, "CP1253", Kind::SingleByte},
    {1254, "CP1254", Kind::SingleByte},
    {1255, "CP1255", Kind::SingleByte},
    {1256, "CP1256", Kind::SingleByte},
    {1257, "CP1257", Kind::SingleByte},
    {1258, "CP1258", Kind::SingleByte},
    {1361, "JOHAB", Kind::DoubleByte},
    {10000, "MACINTOSH", Kind::SingleByte},
    {20127, "ASCII", Kind::SingleByte},
    {20866, "KOI8-R", Kind::SingleByte},
    {20932, "EUC-JP", Kind::Iconv},
    {21866, "KOI8-U", Kind::SingleByte},
    {28591, "ISO-8859-1", Kind::SingleByte},
    {28592, "ISO-8859-2", Kind::SingleByte},
    {28593, "ISO-8859-3", Kind::SingleByte},
    {28594, "ISO-8859-4", Kind::SingleByte},
    {28595, "ISO-8859-5", Kind::SingleByte},
    {28596, "ISO-8859-6", Kind::SingleByte},
    {28597, "ISO-8859-7", Kind::SingleByte},
    {28598, "ISO-8859-8", Kind::SingleByte},
    {28599, "ISO-8859-9", Kind::SingleByte},
    {28600, "ISO-8859-10", Kind::SingleByte},
    {28601, "ISO-8859-11", Kind::SingleByte},
    {28603, "ISO-8859-13", Kind::SingleByte},
    {28604, "ISO-8859-14", Kind::SingleByte},
    {28605, "ISO-8859-15", Kind::SingleByte},
    {28606, "ISO-8859-16", Kind::SingleByte},
    {50220, "ISO-2022-JP", Kind::Iconv},
    {51932, "EUC-JP", Kind::Iconv},
    {51949, "EUC-KR", Kind::Iconv},
    {54936, "GB18030", Kind::Iconv},
    {65000, "UTF-7", Kind::Iconv},
    {65001, "UTF-8", Kind::Utf8},
};

// Code set names, as locales and iconv spell them, that are not the iconv
// name of a table entry (compared after normalising).
constexpr std::pair<const char*, UINT> kCodeSetAliases[] = {
    {"ANSIX3.41968", 20127}, {"USASCII", 20127}, {"GB2312", 936}, {"GBK", 936},     {"BIG5", 950},
    {"BIG5HKSCS", 950},      {"SHIFTJIS", 932},  {"SJIS", 932},   {"EUCKR", 51949}, {"TIS620", 874},
    {"LATIN1", 28591},       {"UTF16LE", 0},     {"UTF16BE", 0},
};

// Upper case without '-' and '_'; "WINDOWS" and "IBM" prefixes read as "CP".
std::string normalise(std::string_view name) {
    // "windows-1252" becomes WINDOWS1252 and then CP1252, "ibm866" becomes CP866. Only ASCII
    // letters are folded, so the result does not depend on the locale.
    std::string n;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        n += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    if (n.starts_with("WINDOWS")) n = "CP" + n.substr(7);
    if (n.starts_with("IBM")) n = "CP" + n.substr(3);
    return n;
}

const CodePageEntry* entry_of(UINT number) {
    for (const CodePageEntry& e : kCodePages)
        if (e.number == number) return &e;
    return nullptr;
}

// iconv descriptors of the calling thread, one per direction and set; iconv
// state is per descriptor, so they are not shared between threads.
class IconvCache {
public:
    // Runs when the thread ends, as the cache is thread_local. Pairs that iconv lacks hold bad()
    // and have nothing to close.
    ~IconvCache() {
        for (Entry& e : entries_)
            if (e.cd != bad()) iconv_close(e.cd);
    }
    // A descriptor in its initial state, or bad() when iconv lacks the pair.
    iconv_t get(const std::string& from, const std::string& to) {
        for (Entry& e : entries_) {
            if (e.from == from && e.to == to) {
                // An earlier conversion may have stopped in the middle, and its shift state or
                // held bytes would spoil the next one.
                if (e.cd != bad()) iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        }
        // A failed open is kept too, so iconv is not asked for that pair again on this thread.
        // Descriptors are handed out by value, so growth of the vector does not disturb one
        // already in use.
        entries_.push_back({from, to, iconv_open(to.c_str(), from.c_str())});
        return entries_.back().cd;
    }
    static iconv_t bad() { return reinterpret_cast<iconv_t>(-1); }

private:
    struct Entry {
        std::string from, to;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

IconvCache& iconv_cache() {
    thread_local IconvCache cache;
    return cache;
}

// With the byte order in the name iconv writes no byte order mark, which plain "UTF-16" may put in
// front.
constexpr const char* kWide = "UTF-16LE";

// What it takes to convert one set. Threads read it without a lock once it is registered, so it
// must not change after make_codec.
struct Codec {
    std::string iconv;
    Kind kind = Kind::Iconv;
    std::array<int32_t, 256> decode{}; // single-byte sets: the unit, or -1
    std::unordered_map<char16_t, uint8_t> encode;
    std::array<bool, 256> lead{}; // double-byte sets
};

// Decodes one byte alone: the units it gives, or -1 for an invalid byte and
// -2 for a byte that only starts a longer sequence.
int32_t probe_byte(iconv_t cd, unsigned char b, std::u16string& units) {
    // Without this reset a byte held back by the previous probe would join up with this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* ip = &in;
    size_t il = 1;
    char out[16];
    char* op = out;
    size_t ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    // Saved now, because the flush below may change errno.
    const int err = errno;
    iconv(cd, nullptr, nullptr, &op, &ol); // sets that hold back a base letter
    // EINVAL says that the input ended inside a sequence, which for a single byte means that it is
    // a lead byte or the start of an escape.
    if (r == static_cast<size_t>(-1)) return err == EINVAL ? -2 : -1;
    units.clear();
    for (char* p = out; p + 1 < op; p += 2)
        units +=
            static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
    return 0;
}

// Runs under the registry's lock. The result is null when iconv lacks either direction, since one
// codec serves both.
std::unique_ptr<Codec> make_codec(const std::string& name, const CodePageEntry* entry) {
    if (!entry && normalise(name) == "UTF8") entry = entry_of(CP_UTF8);
    auto c = std::make_unique<Codec>();
    c->iconv = name;
    IconvCache& cache = iconv_cache();
    iconv_t dec = cache.get(name, kWide);
    if (dec == IconvCache::bad() || cache.get(kWide, name) == IconvCache::bad()) return nullptr;
    if (entry && entry->kind == Kind::Utf8) {
        c->kind = Kind::Utf8;
        return c;
    }
    std::array<int32_t, 256> probe{};
    std::u16string units;
    bool multi = false;
    for (int b = 0; b < 256; ++b) {
        probe[b] = probe_byte(dec, static_cast<unsigned char>(b), units);
        // The tables hold one unit per byte, so a byte that gives none or several is treated as
        // invalid. From here on a value of 0 or more is the unit itself.
        if (probe[b] == 0) probe[b] = units.size() == 1 ? units[0] : -1;
        if (probe[b] == -2) multi = true;
    }
    // The table's kind goes first. For a set that it does not list, one byte that waits for more
    // is enough to choose Iconv; otherwise each byte stands alone and the tables will do.
    c->kind = entry ? entry->kind : (multi ? Kind::Iconv : Kind::SingleByte);
    if (c->kind == Kind::SingleByte) {
        // The Windows ANSI pages decode the bytes their charts leave open to
        // the code point of the same value, so every byte reads and comes
        // back unchanged (a text declared in one of them never fails).
        const bool windows =
            entry && (entry->number == 874 || (entry->number >= 1250 && entry->number <= 1258));
        for (int b = 0; b < 256; ++b) {
            // If iconv has no character for byte 0x81 of page 1252, it reads as U+0081 and is
            // written back as 0x81.
            if (probe[b] < 0 && windows && b >= 0x80) probe[b] = b;
            c->decode[b] = probe[b] < 0 ? -1 : probe[b];
        }
        // Going upward with emplace keeps the first entry, so when two bytes decode to the same
        // unit, encoding gives the lower byte.
        for (int b = 0; b < 256; ++b)
            if (probe[b] >= 0) c->encode.emplace(static_cast<char16_t>(probe[b]), static_cast<uint8_t>(b));
    } else if (c->kind == Kind::DoubleByte) {
        // A lead byte is one that iconv held back as incomplete. Bytes below 0x80 keep their
        // false.
        for (int b = 0x80; b < 256; ++b) c->lead[b] = probe[b] == -2;
    }
    return c;
}

struct CodecRegistry {
    // Guards by_name. Codecs are held by pointer and not erased, so one that was handed out stays
    // valid after the lock is released.
    std::mutex lock;
    std::map<std::string, std::unique_ptr<Codec>> by_name; // null: not convertible here
};

CodecRegistry& registry() {
    // Never destroyed, so that threads still converting at exit find it.
    static CodecRegistry* const r = new CodecRegistry;
    return *r;
}

// The codec of an iconv set; the entry of a code set named by the locale is
// looked up only when its codec is made.
const Codec* codec_named(const std::string& name, const CodePageEntry* entry, bool find_entry = false) {
    CodecRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.by_name.find(name);
    if (it == r.by_name.end()) {
        // A set without a number gives 0 and so a null entry; make_codec then judges the kind from
        // its probes.
        if (find_entry) entry = entry_of(CodePageOfCodeSet(name));
        // Made under the lock, so two threads do not build the same codec. make_codec must not
        // call back into this function, as the mutex is not recursive. A null result is stored as
        // well and not tried again.
        it = r.by_name.emplace(name, make_codec(name, entry)).first;
    }
    return it->second.get();
}

const Codec* codec_of(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP) {
        // The locale is asked on each call, so these two numbers follow a change of its code set.
        return codec_named(AnsiCodeSet(), nullptr, true);
    }
    // These two numbers stand for fixed pages. The first must agree with GetOEMCP.
    if (codePage == CP_OEMCP) codePage = 437;
    if (codePage == CP_MACCP) codePage = 10000;
    const CodePageEntry* e = entry_of(codePage);
    return e ? codec_named(e->iconv, e) : nullptr;
}

// Expects at most U+10FFFF, which gives DBFF DFFF, the last pair there is; NextUtf8Char yields
// nothing larger.
void append_utf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

bool is_high(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Runs iconv over the whole input; on a unit it cannot convert, `bad` is
// called with the remaining input and returns how many bytes to skip (0 to
// stop and fail).
template <class OnBad> bool run_iconv(iconv_t cd, std::string_view in, std::string& out, OnBad bad) {
    // iconv asks for a pointer to non-const but does not write to its input.
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char buf[1024];
    for (;;) {
        char* op = buf;
        size_t ol = sizeof buf;
        // Once the input is used up, a call without input makes iconv write what it still holds
        // back, such as a closing shift sequence.
        const size_t r = il ? iconv(cd, &ip, &il, &op, &ol) : iconv(cd, nullptr, nullptr, &op, &ol);
        // Saved before the append, which may allocate and change errno.
        const int err = errno;
        out.append(buf, static_cast<size_t>(op - buf));
        if (r != static_cast<size_t>(-1)) {
            if (il == 0 && op == buf) return true;
            continue;
        }
        // The buffer was full. Its contents are already in out, and the next turn goes on where
        // iconv stopped.
        if (err == E2BIG) continue;
        // All output from before the bad unit is in out by now, so a replacement that the callback
        // appends lands in the right place.
        const size_t skip = bad(std::string_view(ip, il), err == EINVAL);
        if (skip == 0) return false;
        ip += std::min(skip, il);
        il -= std::min(skip, il);
    }
}

// Appends to out. Under strict the first invalid unit ends the work with false, and out then holds
// only the part before it; otherwise a '?' takes the unit's place and the work goes on.
bool decode(const Codec& c, std::string_view in, bool strict, std::u16string& out) {
    switch (c.kind) {
    case Kind::SingleByte:
        for (char ch : in) {
            // The cast matters because a plain char above 0x7F may be negative and would index
            // before the table.
            const int32_t u = c.decode[static_cast<unsigned char>(ch)];
            if (u < 0 && strict) return false;
            out += u < 0 ? u'?' : static_cast<char16_t>(u);
        }
        return true;
    case Kind::Utf8:
        for (size_t i = 0; i < in.size();) {
            char32_t cp;
            if (NextUtf8Char(in, i, cp)) {
                append_utf16(out, cp);
            } else {
                if (strict) return false;
                out += u'?';
            }
        }
        return true;
    case Kind::DoubleByte:
    case Kind::Iconv:
        break;
    }
    iconv_t cd = iconv_cache().get(c.iconv, kWide);
    std::string bytes;
    // iconv's output collects in bytes as UTF-16LE, so the callback has to add its '?' in that
    // form, low byte first.
    const bool ok = run_iconv(cd, in, bytes, [&](std::string_view rest, bool incomplete) -> size_t {
        if (strict) return 0;
        bytes += std::string("?\0", 2);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The input ends inside a sequence, so nothing can follow it and one '?' stands for the
        // whole rest.
        if (incomplete) return rest.size();
        // A lead byte takes its trail byte with it, unless that is a control
        // character or ASCII punctuation, which no trail byte is.
        const bool pair = c.kind == Kind::DoubleByte && rest.size() >= 2 &&
                          c.lead[static_cast<unsigned char>(rest[0])] &&
                          static_cast<unsigned char>(rest[1]) >= 0x40;
        return pair ? 2 : 1;
    });
    if (!ok) return false;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2)
        out += static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                     (static_cast<unsigned char>(bytes[k + 1]) << 8));
    // iconv may swallow a lone fragment (UTF-7 "+P"): bytes that give no
    // character are not a text.
    if (out.empty() && !in.empty()) {
        if (strict) return false;
        out = u"?";
    }
    return true;
}

// The counterpart of decode. usedDefault is set to true but not cleared here, so the caller must
// start it at false.
bool encode(const Codec& c, std::u16string_view in, bool strict, const std::string& defaultChar,
            bool& usedDefault, std::string& out) {
    // The result tells the caller whether to go on; it is false only under strict, and then
    // nothing is appended.
    auto replace = [&]() {
        if (strict) return false;
        out += defaultChar;
        usedDefault = true;
        return true;
    };
    switch (c.kind) {
    case Kind::SingleByte:
        for (size_t i = 0; i < in.size(); ++i) {
            // In page 1252, for example, U+20AC is found here and gives the byte 0x80.
            auto it = c.encode.find(in[i]);
            if (it != c.encode.end()) {
                out += static_cast<char>(it->second);
                continue;
            }
            if (is_high(in[i]) && i + 1 < in.size() && is_low(in[i + 1])) ++i; // one character
            if (!replace()) return false;
        }
        return true;
    case Kind::Utf8:
        for (size_t i = 0; i < in.size(); ++i) {
            const char16_t u = in[i];
            if (is_high(u) && i + 1 < in.size() && is_low(in[i + 1])) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
                AppendUtf8Char(out,
                               0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
                ++i;
            } else if (is_high(u) || is_low(u)) {
                // A surrogate without its partner has no UTF-8 form.
                if (!replace()) return false;
            } else {
                AppendUtf8Char(out, u);
            }
        }
        return true;
    case Kind::DoubleByte:
    case Kind::Iconv:
        break;
    }
    iconv_t cd = iconv_cache().get(kWide, c.iconv);
    // The units are laid out low byte first to match kWide, whatever the order of the host.
    std::string bytes(in.size() * 2, '\0');
    for (size_t i = 0; i < in.size(); ++i) {
        bytes[2 * i] = static_cast<char>(in[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(in[i] >> 8);
    }
    return run_iconv(cd, bytes, out, [&](std::string_view rest, bool incomplete) -> size_t {
        // Back to the initial shift state, so the default character reads
        // as itself.
        char buf[16];
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd, nullptr, nullptr, &op, &ol);
        out.append(buf, static_cast<size_t>(op - buf));
        if (!replace()) return 0;
        // The text ends with a high surrogate that lacks its partner; one default character stands
        // for it.
        if (incomplete) return rest.size();
        // The input has an even number of bytes and is consumed in whole units, so a second byte
        // is there.
        const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(rest[0]) |
                                                 (static_cast<unsigned char>(rest[1]) << 8));
        const bool pair = is_high(u) && rest.size() >= 4 &&
                          is_low(static_cast<char16_t>(static_cast<unsigned char>(rest[2]) |
                                                       (static_cast<unsigned char>(rest[3]) << 8)));
        // A pair is skipped as a whole, so one character gives one default character.
        return pair ? 4 : 2;
    });
}

// Lengths are reported as int, so a result longer than INT_MAX is refused before the cast.
template <class T> int deliver(const std::basic_string<T>& result, T* dst, int room) {
    if (result.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const int n = static_cast<int>(result.size());
    // No room means a question for the size, so a caller can ask first, allocate and call again.
    // No terminating zero is added: the count includes one only when the input did.
    if (room == 0) return n;
    // A result that does not fit is not copied in part; 5 units into room for 4 give 0 and the
    // error.
    if (n > room) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(result.begin(), result.end(), dst);
    return n;
}

locale_t unicode_ctype() {
    // Created once and kept, so that classifying characters does not depend on the process locale.
    // It is null where the system has no C.UTF-8, and the caller must allow for that.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

// Returns the number of units written, or needed when cchWideChar is 0. A return of 0 is a
// failure, with the reason in the last error.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int cbMultiByte, char16_t* wide,
                        int cchWideChar) {
    const Codec* c = codec_of(codePage);
    if (!c || !multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminating zero is converted along with the text, so "ab" counts 3 bytes and
    // gives 3 units.
    const size_t len = cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
    std::u16string out;
    if (!decode(*c, std::string_view(multiByte, len), (flags & MB_ERR_INVALID_CHARS) != 0, out)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return deliver(out, wide, cchWideChar);
}

// The same contract as MultiByteToWideChar in the other direction, with a count in bytes.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* wide, int cchWideChar, char* multiByte,
                        int cbMultiByte, const char* defaultChar, bool* usedDefaultChar) {
    const Codec* c = codec_of(codePage);
    if (!c || !wide || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !multiByte)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t len = static_cast<size_t>(cchWideChar);
    if (cchWideChar == -1) {
        len = 0;
        while (wide[len]) ++len;
        // The zero itself is part of the text, as it is for -1 in the other direction.
        ++len;
    }
    // An empty default would make unconvertible characters vanish, so it counts as none given.
    const std::string def = defaultChar && *defaultChar ? std::string(defaultChar) : std::string("?");
    bool used = false;
    std::string out;
    if (!encode(*c, std::u16string_view(wide, len), (flags & WC_ERR_INVALID_CHARS) != 0, def, used, out)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Set before the room is checked, so a size query reports it too. After a failed conversion or
    // a bad argument it keeps the caller's value.
    if (usedDefaultChar) *usedDefaultChar = used;
    return deliver(out, multiByte, cbMultiByte);
}

// The numbers up to CP_THREAD_ACP stand for some other page instead of naming one, so they are
// refused. A listed page is valid only if iconv converts it both ways, and the first question
// about it makes the codec.
bool IsValidCodePage(UINT codePage) {
    return codePage > CP_THREAD_ACP && codec_of(codePage) != nullptr;
}

// Also false for an unknown page and for multi-byte sets of kind Iconv, such as 51949, whose lead
// bytes are not recorded.
bool IsDBCSLeadByteEx(UINT codePage, BYTE testChar) {
    const Codec* c = codec_of(codePage);
    return c && c->kind == Kind::DoubleByte && c->lead[testChar];
}

// "ISO8859-15" and "iso-8859-15" both normalise to ISO885915 and give 28605. The page table is
// searched before the aliases, and 0 means that the set has no number here.
UINT CodePageOfCodeSet(std::string_view codeSet) {
    const std::string n = normalise(codeSet);
    if (n.empty()) return 0;
    for (const CodePageEntry& e : kCodePages)
        if (normalise(e.iconv) == n) return e.number;
    // Aliases are compared as they stand, so they must be written in normalised form.
    for (const auto& [alias, number] : kCodeSetAliases)
        if (n == alias) return number;
    return 0;
}

// In the C locale this is 65001, because AnsiCodeSet reports UTF-8 there. A code set found in
// neither table gives 0.
UINT GetACP() {
    return CodePageOfCodeSet(AnsiCodeSet());
}

UINT GetOEMCP() {
    return 437;
}

AnsiString CharToOem(std::string_view text) {
    const Codec* acp = codec_of(CP_ACP);
    const Codec* oem = codec_of(CP_OEMCP);
    std::u16string wide;
    bool used = false;
    std::string out;
    if (acp && oem) {
        // Each codec converts only to and from UTF-16, so the text takes that way round. Without
        // strict, what cannot be converted becomes '?', and the results need no check.
        decode(*acp, text, false, wide);
        encode(*oem, wide, false, "?", used, out);
    } else {
        // Without a codec for both sides the length is kept and each byte becomes '?'.
        out.assign(text.size(), '?');
    }
    return out;
}

// dst must have room for the converted text and its zero, as no size is passed. The result is
// complete before dst is written, so both may be the same buffer.
bool CharToOemA(const char* src, char* dst) {
    if (!src || !dst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string out = CharToOem(src);
    std::memcpy(dst, out.c_str(), out.size() + 1);
    return true;
}

bool IsCharAlphaNumericW(char16_t ch) {
    // A surrogate is half a character and cannot be classified alone.
    if (is_high(ch) || is_low(ch)) return false;
    if (const locale_t loc = unicode_ctype()) return iswalnum_l(static_cast<wint_t>(ch), loc) != 0;
    // Without the locale only ASCII letters and digits count.
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z');
}

bool IsCharAlphaNumericA(char ch) {
    const Codec* c = codec_of(CP_ACP);
    if (!c) return false;
    std::u16string wide;
    // Strict, so a byte that is not a whole character fails. Under UTF-8 only bytes below 0x80 get
    // past this line.
    if (!decode(*c, std::string_view(&ch, 1), true, wide) || wide.size() != 1) return false;
    return IsCharAlphaNumericW(wide[0]);
}

} // namespace vcl
