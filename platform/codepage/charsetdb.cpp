/*
 * Serves a small in-memory key tree through registry-style calls. Two constant tables are turned
 * once into a sorted tree of nodes, which is built by the first call that needs it and stays
 * unchanged afterwards. Opening a key walks the tree by name and hands out a number for the node
 * it reached; enumerating and querying turn that number back into the node. One mutex guards the
 * handle map and the counter, so calls may come from several threads. A handle stays in the map
 * until it is closed.
 */
#include "platform/codepage/charsetdb.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/oserror.h"

namespace vcl {

namespace {

struct Charset {
    const char* name;
    // Several sets may share one: shift_jis, euc-jp and iso-2022-jp all have 932 here.
    DWORD codepage;
    // Tells apart the sets that share a codepage: 932, 51932 and 50220 for the same three.
    DWORD internetEncoding;
};

// The order is free, since build_classes_root sorts the subkeys. A name must not occur twice, here
// or among the aliases, because a lookup stops at the first match. Names are kept in lower case,
// so that sorting by bytes is also alphabetical.
constexpr Charset kCharsets[] = {
    {"utf-8", 65001, 65001},      {"utf-7", 65000, 65000},      {"utf-16", 1200, 1200},
    {"us-ascii", 1252, 20127},    {"iso-8859-1", 1252, 28591},  {"iso-8859-2", 1250, 28592},
    {"iso-8859-3", 1254, 28593},  {"iso-8859-4", 1257, 28594},  {"iso-8859-5", 1251, 28595},
    {"iso-8859-6", 1256, 28596},  {"iso-8859-7", 1253, 28597},  {"iso-8859-8", 1255, 28598},
    {"iso-8859-9", 1254, 28599},  {"iso-8859-10", 1252, 28600}, {"iso-8859-11", 874, 28601},
    {"iso-8859-13", 1257, 28603}, {"iso-8859-14", 1252, 28604}, {"iso-8859-15", 1252, 28605},
    {"windows-874", 874, 874},    {"windows-1250", 1250, 1250}, {"windows-1251", 1251, 1251},
    {"windows-1252", 1252, 1252}, {"windows-1253", 1253, 1253}, {"windows-1254", 1254, 1254},
    {"windows-1255", 1255, 1255}, {"windows-1256", 1256, 1256}, {"windows-1257", 1257, 1257},
    {"windows-1258", 1258, 1258}, {"koi8-r", 1251, 20866},      {"koi8-u", 1251, 21866},
    {"cp866", 866, 866},          {"ibm437", 437, 437},         {"ibm850", 850, 850},
    {"ibm852", 852, 852},         {"macintosh", 10000, 10000},  {"shift_jis", 932, 932},
    {"euc-jp", 932, 51932},       {"iso-2022-jp", 932, 50220},  {"gb2312", 936, 936},
    {"gb18030", 936, 54936},      {"big5", 950, 950},           {"ks_c_5601-1987", 949, 949},
    {"euc-kr", 949, 51949},
};

// Alias first, then its target, which must be a name in kCharsets and not another alias, so that
// one step resolves it.
constexpr std::pair<const char*, const char*> kAliases[] = {
    {"ascii", "us-ascii"},
    {"ansi_x3.4-1968", "us-ascii"},
    {"iso646-us", "us-ascii"},
    {"unicode", "utf-16"},
    {"latin1", "iso-8859-1"},
    {"l1", "iso-8859-1"},
    {"iso_8859-1", "iso-8859-1"},
    {"iso8859-1", "iso-8859-1"},
    {"cp819", "iso-8859-1"},
    {"latin2", "iso-8859-2"},
    {"l2", "iso-8859-2"},
    {"iso_8859-2", "iso-8859-2"},
    {"latin3", "iso-8859-3"},
    {"latin4", "iso-8859-4"},
    {"cyrillic", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"},
    {"arabic", "iso-8859-6"},
    {"greek", "iso-8859-7"},
    {"hebrew", "iso-8859-8"},
    {"latin5", "iso-8859-9"},
    {"latin6", "iso-8859-10"},
    {"latin7", "iso-8859-13"},
    {"latin8", "iso-8859-14"},
    {"latin9", "iso-8859-15"},
    {"latin-9", "iso-8859-15"},
    {"iso_8859-15", "iso-8859-15"},
    {"cp1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"tis-620", "windows-874"},
    {"cskoi8r", "koi8-r"},
    {"ibm866", "cp866"},
    {"cp437", "ibm437"},
    {"cp850", "ibm850"},
    {"cp852", "ibm852"},
    {"sjis", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"csshiftjis", "shift_jis"},
    {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"gbk", "gb2312"},
    {"csgb2312", "gb2312"},
    {"chinese", "gb2312"},
    {"cn-big5", "big5"},
    {"csbig5", "big5"},
    {"korean", "ks_c_5601-1987"},
    {"ks_c_5601", "ks_c_5601-1987"},
    {"csksc56011987", "ks_c_5601-1987"},
    {"cseuckr", "euc-kr"},
};

// The bytes are held exactly as a query copies them out, with the terminating zero of a string
// included.
struct Value {
    std::string name;
    DWORD type;
    std::string bytes;
};

// Owns its subtree by value. Open handles point at nodes inside these vectors, so the tree must
// not change once it is built.
struct Node {
    std::string name;
    std::vector<Node> children;
    std::vector<Value> values;
};

// Folds only A to Z, whatever the locale. Names of different length are unequal, so "utf" does not
// find "utf-8".
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return low(x) == low(y);
    });
}

Value dword_value(const char* name, DWORD v) {
    std::string b(4, '\0');
    // Low byte first on any host: 1252 is 0x04E4 and becomes E4 04 00 00.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return {name, REG_DWORD, b};
}

// Works from the innermost key outward, because a parent takes its children by value and would not
// see a later change to the local node.
Node build_classes_root() {
    Node charset{"Charset", {}, {}};
    for (const Charset& c : kCharsets)
        charset.children.push_back(
            {c.name,
             {},
             {dword_value("Codepage", c.codepage), dword_value("InternetEncoding", c.internetEncoding)}});
    // The added zero belongs to the value: "iso-8859-1" is stored as 11 bytes.
    for (const auto& [alias, target] : kAliases)
        charset.children.push_back({alias, {}, {{"AliasForCharset", REG_SZ, std::string(target) + '\0'}}});
    // The position after this sort is the index that RegEnumKeyExA takes. Names compare byte by
    // byte, so iso-8859-10 comes before iso-8859-2.
    std::sort(charset.children.begin(), charset.children.end(),
              [](const Node& a, const Node& b) { return a.name < b.name; });
    Node database{"Database", {std::move(charset)}, {}};
    Node mime{"MIME", {std::move(database)}, {}};
    return Node{"", {std::move(mime)}, {}};
}

struct Registry {
    // Guards open and next; the nodes are only read after construction.
    std::mutex lock;
    Node classes_root = build_classes_root();
    // Stands for the three other roots: a valid key without subkeys or values, so that a path
    // below it is missing and the handle is not invalid.
    Node empty_root;
    // The pointers are borrowed from the two trees above, which live as long as the map.
    std::map<HKEY, const Node*> open;
    // Counts up from 1, so a closed handle is not handed out again and closing it twice is
    // noticed.
    HKEY next = 1;
};

Registry& registry() {
    // The language runs this construction once, even when several threads make the first call
    // together.
    static Registry r;
    return r;
}

// The caller holds the lock.
const Node* node_of(Registry& r, HKEY key) {
    // The roots are fixed numbers and need no entry in the map. A null result means a handle that
    // was not opened or is already closed.
    if (key == HKEY_CLASSES_ROOT) return &r.classes_root;
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS) return &r.empty_root;
    auto it = r.open.find(key);
    return it == r.open.end() ? nullptr : it->second;
}

} // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM desired, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    const Node* node = node_of(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    // Tested before the path, so a request to write fails this way even for a missing key.
    // KEY_WRITE contains both bits, KEY_READ neither.
    if (desired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    std::string_view path = subKey ? subKey : "";
    // Takes one component a turn: MIME\Database gives MIME, then Database. An empty component,
    // from a leading, doubled or trailing separator, stays at the same node.
    while (!path.empty()) {
        const size_t sep = path.find('\\');
        const std::string_view part = path.substr(0, sep);
        path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
        if (part.empty()) continue;
        auto it = std::find_if(node->children.begin(), node->children.end(),
                               [&](const Node& n) { return same_name(n.name, part); });
        if (it == node->children.end()) return ERROR_FILE_NOT_FOUND;
        node = &*it;
    }
    // An empty path arrives here with the starting node, so it too gets a new handle that has to
    // be closed. The result is written only on success.
    const HKEY h = r.next++;
    r.open.emplace(h, node);
    *result = h;
    return ERROR_SUCCESS;
}

// The sorted children do not change, so counting the index up from 0 visits each subkey once.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char*, DWORD*, void*) {
    if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    const Node* node = node_of(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (index >= node->children.size()) return ERROR_NO_MORE_ITEMS;
    const std::string& n = node->children[index].name;
    // The room has to hold the zero as well: "big5" needs 5.
    if (n.size() + 1 > *nameLength) return ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), n.size() + 1);
    *nameLength = static_cast<DWORD>(n.size());
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    const Node* node = node_of(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    const std::string_view wanted = valueName ? valueName : "";
    auto it = std::find_if(node->values.begin(), node->values.end(),
                           [&](const Value& v) { return same_name(v.name, wanted); });
    if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = it->type;
    const DWORD size = static_cast<DWORD>(it->bytes.size());
    if (data) {
        // A value is not copied in part. A DWORD asked for with 2 bytes of room leaves the buffer
        // as it was and reports 4.
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, it->bytes.data(), size);
    }
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
}

// Closing a root succeeds and changes nothing, so a caller may close any key it holds without
// telling the kinds apart.
LONG RegCloseKey(HKEY key) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
        key == HKEY_USERS)
        return ERROR_SUCCESS;
    return r.open.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace vcl
