// String objects: growable character buffers that double as in-memory text
// files with a position and a line counter.
#include "common/DOH/doh_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The buffer holds maxsize bytes, of which len are text, followed by a terminating zero, so
// maxsize must stay above len. The position sp is an offset from 0 to len, and line is adjusted as
// sp moves over newlines. Code that changes the text must set hashkey back to -1.
struct DohString {
    DOH* file;
    int line;
    int maxsize;
    int len;
    int hashkey; // -1: not computed
    int sp;
    char* str;
};

DohString* rec(DohCell* c) {
    return static_cast<DohString*>(c->data);
}

int count_newlines(const char* p, size_t n) {
    return static_cast<int>(std::count(p, p + n, '\n'));
}

// Lengths are stored as int, so a larger size throws here instead of wrapping to a negative
// number.
int checked_size(size_t n) {
    if (n > static_cast<size_t>(INT_MAX)) throw std::length_error("DOH string too long");
    return static_cast<int>(n);
}

// The size includes the terminating zero. It is checked before the reallocation, so a string that
// would be too long is left as it was. Pointers into the old buffer must not be used afterwards.
void set_capacity(DohString* s, size_t cap) {
    s->str = static_cast<char*>(doh_xrealloc(s->str, static_cast<size_t>(checked_size(cap))));
    s->maxsize = static_cast<int>(cap);
}

DOH* make_string(const char* chars, size_t n);

void string_del(DohCell* c) {
    DohString* s = rec(c);
    std::free(s->str);
    doh_delete(s->file);
    delete s;
}

DOH* string_copy(DohCell* c) {
    DohString* s = rec(c);
    DOH* copy = make_string(s->str, static_cast<size_t>(s->len));
    DohString* t = rec(doh_cell(copy));
    t->file = s->file;
    doh_incref(t->file);
    t->line = s->line;
    t->sp = s->sp;
    return copy;
}

void string_clear(DohCell* c) {
    DohString* s = rec(c);
    s->len = 0;
    s->sp = 0;
    // Line and position go back to the start, but the file reference and the buffer's capacity are
    // kept.
    s->line = 1;
    s->str[0] = 0;
    s->hashkey = -1;
}

// The result carries the characters alone: file, line and position are those of a new string.
DOH* string_str(DohCell* c) {
    return make_string(rec(c)->str, static_cast<size_t>(rec(c)->len));
}

// The pointer leads into the string's own buffer, so the caller must not free it, and a later call
// that grows the string can make it invalid.
void* string_data(DohCell* c) {
    DohString* s = rec(c);
    s->str[s->len] = 0;
    return s->str;
}

int string_len(DohCell* c) {
    return rec(c)->len;
}

int string_hashval(DohCell* c) {
    DohString* s = rec(c);
    // doh_text_hash clears the top bit, so a real hash is never negative and -1 is free to mean
    // "not computed".
    if (s->hashkey < 0) s->hashkey = static_cast<int>(doh_text_hash(s->str, static_cast<size_t>(s->len)));
    return s->hashkey;
}

int string_cmp(DohCell* a, DohCell* b) {
    DohString* s = rec(a);
    DohString* t = rec(b);
    int n = std::min(s->len, t->len);
    for (int i = 0; i < n; ++i) {
        // Bytes are compared as signed, so 0x80 counts as -128 and sorts before 'a'. If one text
        // is a prefix of the other, the shorter one comes first.
        auto x = static_cast<signed char>(s->str[i]);
        auto y = static_cast<signed char>(t->str[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return s->len == t->len ? 0 : (s->len < t->len ? -1 : 1);
}

void string_setfile(DohCell* c, DOH* file) {
    DohString* s = rec(c);
    // Taking the new reference first keeps the file alive when it is the one already set.
    doh_incref(file);
    doh_delete(s->file);
    s->file = file;
}
DOH* string_getfile(DohCell* c) {
    return rec(c)->file;
}
void string_setline(DohCell* c, int line) {
    rec(c)->line = line;
}
int string_getline(DohCell* c) {
    return rec(c)->line;
}

// The text must not lie in this string's own buffer, because growing may move that buffer;
// string_insert passes a separate copy.
void append(DohString* s, const char* text, size_t n) {
    size_t len = static_cast<size_t>(s->len);
    size_t cap = static_cast<size_t>(s->maxsize);
    // Growth starts slightly before the buffer is full. Adding 100 characters to an empty string
    // of capacity 16 finds 32 too small and takes 102. One more character then gives 102 >= 101,
    // and the capacity doubles to 204.
    if (len + n + 1 >= cap - 1) {
        size_t grown = cap * 2;
        if (grown < len + n + 2) grown = len + n + 2;
        set_capacity(s, grown);
    }
    // Must be noted before len changes. A position at the end follows the new end and counts the
    // newlines it passes, while an earlier one stays put.
    bool at_end = s->sp == s->len;
    std::memmove(s->str + len, text, n);
    s->len = checked_size(len + n);
    s->str[s->len] = 0;
    if (at_end) {
        s->line += count_newlines(text, n);
        s->sp = s->len;
    }
    s->hashkey = -1;
}

// The text that inserting item into a string adds: a string's or plain
// text's characters, or the printed form of any other object (returned in
// *holder, which the caller releases).
const char* item_text(const DOH* item, size_t* n, DOH** holder) {
    *holder = nullptr;
    if (const char* t = doh_text_of(item, n)) return t;
    *holder = doh_str(item);
    return doh_text_of(*holder, n);
}

int string_insert(DohCell* c, int pos, const DOH* item) {
    if (!item) return -1;
    DohString* s = rec(c);
    size_t n = 0;
    DOH* holder;
    const char* text = item_text(item, &n, &holder);
    if (!text) return -1;
    // The text may live in this very string: take a copy before growing.
    std::string added(text, n);
    doh_delete(holder);
    // Has to be handled before negative positions are clamped to 0, since -2 means the end.
    if (pos == -2) {
        append(s, added.data(), n);
        return 0;
    }
    if (pos < 0) pos = 0;
    if (pos > s->len) pos = s->len;
    size_t need = static_cast<size_t>(s->len) + n + 1;
    size_t cap = static_cast<size_t>(s->maxsize);
    // The doubling terminates because make_string gives each string a capacity of at least 16.
    if (cap < need) {
        while (cap < need) cap *= 2;
        set_capacity(s, cap);
    }
    // The tail overlaps its new place, hence memmove. It is moved without its terminating zero,
    // which is written again below.
    std::memmove(s->str + pos + n, s->str + pos, static_cast<size_t>(s->len - pos));
    std::memcpy(s->str + pos, added.data(), n);
    s->len = checked_size(static_cast<size_t>(s->len) + n);
    s->str[s->len] = 0;
    // Text inserted at or before the position pushes it along, so it still points at the same
    // character. With "ac" and position 1, inserting "\nb" at 1 gives position 3 and one more
    // line.
    if (s->sp >= pos) {
        s->line += count_newlines(added.data(), n);
        s->sp += static_cast<int>(n);
    }
    s->hashkey = -1;
    return 0;
}

int string_delslice(DohCell* c, int start, int end) {
    DohString* s = rec(c);
    // As an end, -2 stands for the length, and as a start, -1 stands for 0. Other values are
    // clamped into the text, and an empty or reversed range returns 0 with nothing changed.
    if (end == -2) end = s->len;
    if (start == -1) start = 0;
    start = std::clamp(start, 0, s->len);
    end = std::clamp(end, 0, s->len);
    if (start >= end) return 0;
    // A position behind the slice moves back by the slice's length, and one inside it falls to
    // start. The line counter loses just the newlines between start and the old position. This has
    // to run before the memmove, which overwrites the characters being counted.
    if (s->sp > start) {
        if (s->sp >= end) {
            s->line -= count_newlines(s->str + start, static_cast<size_t>(end - start));
            s->sp -= end - start;
        } else {
            s->line -= count_newlines(s->str + start, static_cast<size_t>(s->sp - start));
            s->sp = start;
        }
    }
    std::memmove(s->str + start, s->str + end, static_cast<size_t>(s->len - end));
    s->len -= end - start;
    s->str[s->len] = 0;
    s->hashkey = -1;
    return 0;
}

int string_delitem(DohCell* c, int index) {
    DohString* s = rec(c);
    // Deleting from an empty string succeeds without effect, while an index outside a non-empty
    // one gives -1.
    if (s->len == 0) return 0;
    if (index == -2) index = s->len - 1;
    if (index == -1) index = 0;
    if (index < 0 || index >= s->len) return -1;
    return string_delslice(c, index, index + 1);
}

// Returns the number of bytes copied, which may be less than n and is 0 at the end. No terminating
// zero is added to the buffer.
int string_read(DohCell* c, void* buffer, int n) {
    DohString* s = rec(c);
    int count = std::min(n, s->len - s->sp);
    if (count <= 0) return 0;
    std::memcpy(buffer, s->str + s->sp, static_cast<size_t>(count));
    s->sp += count;
    return count;
}

// Overwrites from the position on and extends the string if the data runs past its end: "ab"
// written at 2 into "0123456789" gives "01ab456789". The buffer grows to exactly what is needed,
// not by doubling.
int string_write(DohCell* c, const void* buffer, int n) {
    DohString* s = rec(c);
    if (s->sp > s->len) s->sp = s->len;
    size_t end = static_cast<size_t>(s->sp) + static_cast<size_t>(n);
    if (end + 1 > static_cast<size_t>(s->maxsize)) set_capacity(s, end + 1);
    std::memmove(s->str + s->sp, buffer, static_cast<size_t>(n));
    s->sp = checked_size(end);
    if (s->sp > s->len) {
        s->len = s->sp;
        s->str[s->len] = 0;
    }
    s->hashkey = -1;
    return n;
}

int string_putc(DohCell* c, int ch) {
    DohString* s = rec(c);
    if (s->sp >= s->len) {
        // Two free bytes are needed, one for the character and one for the zero behind it.
        if (s->maxsize - s->len < 2) set_capacity(s, static_cast<size_t>(s->maxsize) * 2);
        s->str[s->len++] = static_cast<char>(ch);
        s->str[s->len] = 0;
        s->sp = s->len;
    } else {
        // Inside the text one character is replaced and the length stays the same.
        s->str[s->sp++] = static_cast<char>(ch);
    }
    if (static_cast<char>(ch) == '\n') s->line++;
    s->hashkey = -1;
    return ch;
}

int string_getc(DohCell* c) {
    DohString* s = rec(c);
    if (s->sp >= s->len) return -1;
    // Every byte, 0xFF included, is a character; only the end is -1.
    int ch = static_cast<unsigned char>(s->str[s->sp++]);
    if (ch == '\n') s->line++;
    return ch;
}

// Only the position steps back; ch is returned but not stored, so the next read yields the
// character already there. Stepping back over a newline undoes the count made by string_getc. At
// the start the result is -1.
int string_ungetc(DohCell* c, int ch) {
    DohString* s = rec(c);
    if (s->sp <= 0) return -1;
    s->sp--;
    if (s->str[s->sp] == '\n') s->line--;
    return ch;
}

int string_seek(DohCell* c, long offset, int origin) {
    DohString* s = rec(c);
    long target;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = s->sp + offset;
        break;
    case 2:
        // From the end, the offset counts backwards, unlike fseek: with length 7, an offset of 2
        // leads to 5.
        target = s->len - offset;
        break;
    default:
        return -1;
    }
    // The end itself is a valid position, so that writing there appends.
    target = std::clamp(target, 0L, static_cast<long>(s->len));
    // The line counter is corrected by the newlines between the old and the new position, so sp
    // may change only after that.
    int to = static_cast<int>(target);
    if (to > s->sp)
        s->line += count_newlines(s->str + s->sp, static_cast<size_t>(to - s->sp));
    else
        s->line -= count_newlines(s->str + to, static_cast<size_t>(s->sp - to));
    s->sp = to;
    return 0;
}

long string_tell(DohCell* c) {
    return rec(c)->sp;
}

// The entries are positional and must follow the member order of DohSequenceMethods.
const DohSequenceMethods string_sequence = {
    nullptr, nullptr, string_delitem, string_insert, string_delslice, nullptr, nullptr,
};
const DohFileMethods string_file = {
    string_read, string_write, string_putc, string_getc, string_ungetc, string_seek, string_tell, nullptr,
};
// The entries stay empty: nothing in the system replaces or chops through
// them, but the table marks the type as a string.
const DohStringMethods string_methods = {nullptr, nullptr};

const DohObjInfo string_type = {
    .objname = "String",
    .del = string_del,
    .copy = string_copy,
    .clear = string_clear,
    .str = string_str,
    .data = string_data,
    .len = string_len,
    .hashval = string_hashval,
    .cmp = string_cmp,
    .setfile = string_setfile,
    .getfile = string_getfile,
    .setline = string_setline,
    .getline = string_getline,
    .sequence = &string_sequence,
    .file = &string_file,
    .string = &string_methods,
};

// chars may be null when n is 0. The position starts at the end, so that writing appends, and the
// line is 1 however many newlines the text has.
DOH* make_string(const char* chars, size_t n) {
    auto* s = new DohString{nullptr, 1, 0, 0, -1, 0, nullptr};
    size_t cap = std::max<size_t>(16, n + 1);
    s->str = static_cast<char*>(doh_xmalloc(static_cast<size_t>(checked_size(cap))));
    s->maxsize = static_cast<int>(cap);
    if (n) std::memcpy(s->str, chars, n);
    s->str[n] = 0;
    s->len = static_cast<int>(n);
    s->sp = s->len;
    return doh_new_cell(&string_type, s);
}

} // namespace

// Characters past the fiftieth have no influence. Bytes are sign-extended, so 0xFF adds -1: "ab"
// gives 97 * 32 + 98 = 3202, and "ab\xFF" gives 3202 * 32 - 1 = 102463.
uint32_t doh_text_hash(const char* text, size_t n) {
    uint32_t h = 0;
    size_t m = std::min<size_t>(n, 50);
    for (size_t i = 0; i < m; ++i)
        h = h * 32 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    return h & 0x7FFFFFFF;
}

DOH* doh_new_string(const DOH* text_or_string) {
    size_t n = 0;
    const char* text = doh_text_of(text_or_string, &n);
    // An argument without text, such as null or an object that is not a string, yields an empty
    // string.
    if (!text) n = 0;
    return make_string(text, n);
}

// The result has length n even if the source is shorter, with zeros filling the gap. Copying stops
// at the first zero byte of the source.
DOH* doh_new_string_n(const DOH* text, int n) {
    if (n < 0) n = 0;
    size_t want = static_cast<size_t>(n);
    size_t copied = 0;
    const char* src;
    if (doh_is_object(text)) {
        size_t avail = 0;
        src = doh_text_of(text, &avail);
        if (src) copied = strnlen(src, std::min(avail, want));
    } else {
        // A plain text need not be terminated within n characters.
        src = static_cast<const char*>(text);
        if (src) copied = strnlen(src, want);
    }
    DOH* s = make_string(nullptr, 0);
    DohString* r = rec(doh_cell(s));
    set_capacity(r, std::max<size_t>(16, want + 1));
    if (copied) std::memcpy(r->str, src, copied);
    // Also clears the byte for the terminating zero: "ab" with n = 5 copies 2 bytes and sets 5 + 1
    // - 2 = 4 to zero.
    std::memset(r->str + copied, 0, want + 1 - copied);
    r->len = n;
    r->sp = n;
    return s;
}

size_t doh_string_capacity(const DOH* s) {
    DohCell* c = doh_cell(s);
    return c && c->type == &string_type ? static_cast<size_t>(rec(c)->maxsize) : 0;
}
