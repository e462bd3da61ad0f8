/*
 * Checks the character-set branch through its public calls alone. A helper walks the branch as a
 * caller would and returns plain records, which the first test checks for order, unique names,
 * aliases that resolve in one step and code pages that the converters accept. The second test goes
 * through the error codes and the reported sizes. The expectations span two tables, so a charset
 * added to the branch also needs a code page that the converters know.
 */
#include "platform/codepage/charsetdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/codepage/nls.h"
#include "platform/os/oserror.h"

using namespace vcl;

namespace {

// Holds either a target, with alias true, or the two numbers; the other fields keep their
// defaults.
struct Subkey {
    std::string name;
    bool alias = false;
    std::string target;
    DWORD codepage = 0, internet = 0;
};

// Reads the branch the way a loader of the charset table does: enumerate,
// open each subkey, read "AliasForCharset" or the two numbers.
std::vector<Subkey> read_branch() {
    std::vector<Subkey> out;
    HKEY root;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "MIME\\Database\\Charset", 0, KEY_READ, &root), ERROR_SUCCESS);
    // The loop has no bound of its own and ends when the index passes the last subkey.
    for (DWORD i = 0;; ++i) {
        char name[1024];
        // Set anew for each subkey, since the call replaces the room with the length of the name.
        // After "big5" it would be 4, too little for "chinese", which follows.
        DWORD len = sizeof name;
        const LONG r = RegEnumKeyExA(root, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (r == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
        EXPECT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(len, std::strlen(name));
        HKEY key;
        EXPECT_EQ(RegOpenKeyExA(root, name, 0, KEY_READ, &key), ERROR_SUCCESS);
        Subkey s;
        s.name = name;
        char target[1024];
        DWORD size = sizeof target, type = 0;
        if (RegQueryValueExA(key, "AliasForCharset", nullptr, &type, reinterpret_cast<BYTE*>(target),
                             &size) == ERROR_SUCCESS) {
            EXPECT_EQ(type, REG_SZ);
            // The reported size counts the terminating zero, which strlen leaves out.
            EXPECT_EQ(size, std::strlen(target) + 1);
            s.alias = true;
            s.target = target;
        } else {
            // The failed alias query left the room of target in size, but the next buffer is a
            // DWORD. The second query below can use size again, because the first one stores 4
            // there.
            size = 4;
            // The value arrives as little-endian bytes, so copying them straight into a DWORD
            // gives the number on a little-endian host.
            EXPECT_EQ(RegQueryValueExA(key, "Codepage", nullptr, &type, reinterpret_cast<BYTE*>(&s.codepage),
                                       &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(type, REG_DWORD);
            EXPECT_EQ(RegQueryValueExA(key, "InternetEncoding", nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&s.internet), &size),
                      ERROR_SUCCESS);
        }
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        out.push_back(s);
    }
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    return out;
}

} // namespace

TEST(CharsetDb, HoldsTheMimeNamesWithConvertibleCodePages) {
    const std::vector<Subkey> keys = read_branch();
    // A map keeps one entry per name, so it is smaller than the list when a name repeats.
    std::map<std::string, Subkey> by_name;
    for (const Subkey& k : keys) by_name[k.name] = k;
    EXPECT_EQ(by_name.size(), keys.size()) << "duplicate names";
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
                               [](const Subkey& a, const Subkey& b) { return a.name < b.name; }));

    // Every alias names a charset that is no alias itself, so a loader
    // resolves it whatever the order.
    for (const Subkey& k : keys) {
        if (!k.alias) continue;
        ASSERT_TRUE(by_name.count(k.target)) << k.name << " -> " << k.target;
        EXPECT_FALSE(by_name[k.target].alias) << k.name;
    }
    // Every encoding converts here, except UTF-16, which no byte converter takes.
    for (const Subkey& k : keys) {
        if (!k.alias && k.name != "utf-16") {
            EXPECT_TRUE(IsValidCodePage(k.internet)) << k.name;
        }
    }

    // A wrong number in the charset table fails here even when it is a valid code page, which the
    // check above would accept.
    const std::pair<const char*, DWORD> expected[] = {
        {"utf-8", 65001},       {"utf-16", 1200},       {"us-ascii", 20127},    {"iso-8859-1", 28591},
        {"iso-8859-2", 28592},  {"iso-8859-5", 28595},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603},
        {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
        {"windows-1258", 1258}, {"koi8-r", 20866},      {"cp866", 866},         {"shift_jis", 932},
    };
    for (const auto& [name, cp] : expected) {
        ASSERT_TRUE(by_name.count(name)) << name;
        EXPECT_EQ(by_name[name].internet, cp) << name;
    }
    for (int n = 1; n <= 15; ++n) {
        // There is no iso-8859-12 in the table.
        if (n != 12) {
            EXPECT_TRUE(by_name.count("iso-8859-" + std::to_string(n))) << n;
        }
    }
    EXPECT_EQ(by_name["latin1"].target, "iso-8859-1");
}

TEST(CharsetDb, ReadOnlyAndItsErrors) {
    HKEY key;
    // Key names ignore case and repeated separators.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "mime\\DATABASE\\\\charset\\UTF-8", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // With a null buffer the call only reports type and size.
    DWORD size = 0, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "codepage", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    // Two bytes cannot hold a DWORD, so the call must answer with the 4 it needs.
    BYTE small[2];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Codepage", nullptr, nullptr, small, &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegQueryValueExA(key, "AliasForCharset", nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // The key utf-8 has values but no subkeys, so index 0 is already past the end.
    char name[8];
    DWORD len = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The first close removed the handle from the map, so the second finds nothing.
    EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));

    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "MIME\\Database\\Charset\\no-such-set", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // This root is accepted as a key but has nothing below it, so the path is what fails.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "MIME", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // MIME exists, so the error comes from the write access alone.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "MIME", 0, KEY_WRITE, &key),
              static_cast<LONG>(ERROR_ACCESS_DENIED));

    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "MIME\\Database\\Charset", 0, KEY_READ, &key), ERROR_SUCCESS);
    len = 2; // no room for any name with its terminating zero
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_MORE_DATA));
    RegCloseKey(key);
}
