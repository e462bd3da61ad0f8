/*
 * Searches one directory for entries whose names match a wildcard pattern and whose attributes the
 * caller accepts. FindFirst splits the path into directory and pattern, opens the directory and
 * hands over to scan, which FindNext also calls to carry on from the same position. Names and
 * patterns are decoded to folded code points before they are compared, so '?' counts characters
 * and not bytes. The open directory is held through FindHandle, so copies of a record share one
 * position and advancing one advances them all.
 */
#include "platform/os/search.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/codepage/codepage.h"
#include "platform/os/oserror.h"
#include "platform/os/paths.h"

namespace vcl {

struct TSearchState {
    DIR* dir = nullptr;
    std::string directory;
    std::string pattern;

    ~TSearchState() {
        if (dir) closedir(dir);
    }
};

namespace {

// Bytes that decode to no character stand for themselves, above the last
// code point, so that they match only themselves and '?' takes each alone.
constexpr char32_t kRawByte = 0x110000;

locale_t unicode_ctype() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// Raw byte values are returned first because they lie outside Unicode and must not reach
// towlower_l. Without the locale only A to Z are folded.
char32_t fold(char32_t c) {
    if (c >= kRawByte) return c;
    if (const locale_t loc = unicode_ctype())
        return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    return c >= U'A' && c <= U'Z' ? c + 32 : c;
}

std::u32string folded(std::string_view s) {
    std::u32string out;
    if (AnsiIsUtf8()) {
        size_t i = 0;
        while (i < s.size()) {
            const size_t start = i;
            char32_t cp;
            if (NextUtf8Char(s, i, cp)) {
                out += fold(cp);
            } else {
                // A failed decode may span several bytes; each becomes its own unit, so byte 0xFF
                // turns into 0x1100FF.
                for (size_t k = start; k < i; ++k) out += kRawByte + static_cast<unsigned char>(s[k]);
            }
        }
        return out;
    }
    const WideString w = AnsiToWide(s);
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        // Joins a surrogate pair so that '?' takes it as one character: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. A lone surrogate is kept as it is.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
        out += fold(c);
    }
    return out;
}

// Backtracks only to the latest '*', letting it take one more character after each mismatch. For
// "aaab" and "*a*b" the second '*' starts at index 1, grows past two 'a's, and 'b' then matches at
// index 3.
bool wild(const std::u32string& n, std::u32string_view p) {
    size_t i = 0, j = 0, star = std::u32string::npos, mark = 0;
    while (i < n.size()) {
        // Tested before equality, so a '*' in the name cannot use up the pattern's '*' as a
        // literal.
        if (j < p.size() && p[j] == U'*') {
            star = j++;
            mark = i;
        } else if (j < p.size() && (p[j] == U'?' || p[j] == n[i])) {
            ++i, ++j;
        } else if (star != std::u32string::npos) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == U'*') ++j;
    return j == p.size();
}

int32_t dos_time(time_t t) {
    struct tm tm;
    // The year field has seven bits counted from 1980, so years outside 1980 to 2107 give 0.
    // Seconds are halved to fit five bits: 59 is stored as 29.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 207) return 0;
    const uint32_t v = (static_cast<uint32_t>(tm.tm_year - 80) << 25) |
                       (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
                       (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
                       (static_cast<uint32_t>(tm.tm_min) << 5) | static_cast<uint32_t>(tm.tm_sec / 2);
    return static_cast<int32_t>(v);
}

int attributes(const std::string& name, const struct stat& st) {
    int a = 0;
    if (S_ISDIR(st.st_mode))
        a |= faDirectory;
    else if (!S_ISREG(st.st_mode))
        a |= faSysFile;
    if (!(st.st_mode & S_IWUSR)) a |= faReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..") a |= faHidden;
    return a;
}

// Moves to the next entry that matches and is not excluded.
int scan(TSearchRec& f) {
    TSearchState* s = f.FindHandle.get();
    if (!s) return ERROR_INVALID_HANDLE;
    while (const dirent* e = readdir(s->dir)) {
        const std::string name = e->d_name;
        if (!MatchesWildcard(name, s->pattern)) continue;
        const std::string full = s->directory + name;
        struct stat st;
        // stat follows links, so a link to a folder counts as a directory. A dangling link falls
        // back to lstat and is reported as faSysFile.
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue; // gone meanwhile
        const int attr = attributes(name, st);
        if (attr & f.ExcludeAttr) continue;
        f.Name = name;
        f.Attr = attr;
        f.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
        f.Time = dos_time(st.st_mtime);
        return 0;
    }
    return ERROR_FILE_NOT_FOUND;
}

} // namespace

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
    const std::u32string n = folded(name);
    const std::u32string p = folded(pattern);
    if (wild(n, p)) return true;
    // Second try without the ".*": "data.*" is compared as "data", and "*.*" as "*".
    return p.size() >= 2 && p.ends_with(U".*") && wild(n, std::u32string_view(p).substr(0, p.size() - 2));
}

int FindFirst(const AnsiString& path, int attr, TSearchRec& f) {
    FindClose(f);
    auto state = std::make_shared<TSearchState>();
    state->directory = ExtractFilePath(path);
    state->pattern = ExtractFileName(path);
    // scan joins directory and name with no separator, so the directory must be empty or end in
    // one.
    state->dir = opendir(state->directory.empty() ? "." : state->directory.c_str());
    if (!state->dir) {
        const int err = errno;
        SetLastError(err);
        return err;
    }
    // With attr 0 this is 0x1E, with faDirectory 0x0E. Read-only and archive are not in the mask,
    // so they filter nothing.
    f.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    f.FindHandle = std::move(state);
    const int r = scan(f);
    if (r != 0) {
        // Drops the handle, so a FindNext after a failed FindFirst returns ERROR_INVALID_HANDLE.
        FindClose(f);
        SetLastError(r);
    }
    return r;
}

int FindNext(TSearchRec& f) {
    const int r = scan(f);
    if (r != 0) SetLastError(r);
    return r;
}

void FindClose(TSearchRec& f) {
    f.FindHandle.reset();
}

} // namespace vcl
