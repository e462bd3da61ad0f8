/*
 * Checks the wildcard rules on plain strings, then the search itself on a small temporary
 * directory. The fixture builds that directory anew for each test and removes it afterwards, and
 * its find helper runs a whole search and gathers the names in a set. The tests built on it cover
 * attribute filtering, the fields of a found record, the error codes and patterns without a
 * directory part.
 */
#include "platform/os/search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/os/oserror.h"

using namespace vcl;

TEST(Search, WildcardRules) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // The raw byte is written in octal because "\377" ends after three digits, while a hex escape
    // would take the following 'a' as another digit.
    const Case cases[] = {
        {"abc", "a*", true},
        {"cab", "a*", false},
        {"ABC.xml", "*.XML", true}, // case is ignored
        {"data.xml", "d*.x?l", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false}, // '?' is exactly one character
        {"abcd", "a?c", false},
        {"a.b.c", "*.c", true},
        {"readme", "*.*", true}, // "*.*" also takes names without a dot
        {".profile", "*.*", true},
        {"data", "data.*", true},
        {"database", "data.*", false},
        {"x.txt", "*.txt*", true},
        {"aaab", "*a*b", true},
        {"ab", "*a*b*c", false},
        {"", "*", true},
        {"x", "", false},
        {"\xC3\xA9t\xC3\xA9.TXT", "\xC3\x89T\xC3\x89.txt", true}, // été / ÉTÉ: letters beyond ASCII fold too
        {"\xC3\xA9", "?", true},                                  // one character, two bytes
        {"\377a", "?a", true},                                    // a byte that is no character stands alone
        {"\377a", "??a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
}

namespace {

class SearchDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "search_XXXXXX").string();
        // mkdtemp replaces the X's in place, so tmpl holds the real path afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        // The trailing slash lets tests append a pattern or file name directly.
        dir_ = tmpl + "/";
        // Each file contains its own name, which fixes its size: "c.txt" has 5 bytes.
        for (const char* f : {"a.xml", "B.XML", ".hidden.xml", "c.txt", "noext"})
            std::ofstream(dir_ + f) << f;
        std::filesystem::create_directory(dir_ + "d.xml");
        // Takes away the owner's write permission, which is what makes the entry faReadOnly.
        chmod((dir_ + "c.txt").c_str(), 0444);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The names found, sorted (the file system's order is not fixed).
    std::set<std::string> find(const std::string& pattern, int attr, int* first = nullptr) {
        std::set<std::string> names;
        TSearchRec f;
        int r = FindFirst(dir_ + pattern, attr, f);
        if (first) *first = r;
        while (r == 0) {
            // insert reports false for a name already present, so an entry returned twice fails
            // the test instead of vanishing in the set.
            EXPECT_TRUE(names.insert(f.Name).second);
            r = FindNext(f);
        }
        FindClose(f);
        return names;
    }

    std::string dir_;
};

using Names = std::set<std::string>;

} // namespace

TEST_F(SearchDir, AttributesSelectWhatIsFound) {
    const int files = faReadOnly | faHidden | faSysFile | faArchive; // no directories
    EXPECT_EQ(find("*.xml", files), (Names{"a.xml", "B.XML", ".hidden.xml"}));
    // Attribute 0 leaves out the hidden file and the folder d.xml, which both match the pattern.
    EXPECT_EQ(find("*.xml", 0), (Names{"a.xml", "B.XML"}));
    EXPECT_EQ(find("*.XML", faDirectory), (Names{"a.xml", "B.XML", "d.xml"}));
    // c.txt is read-only and still found with attribute 0, since that flag does not exclude
    // entries.
    EXPECT_EQ(find("*.*", 0), (Names{"a.xml", "B.XML", "c.txt", "noext"}));
    EXPECT_EQ(find("*", faAnyFile),
              (Names{".", "..", "a.xml", "B.XML", ".hidden.xml", "c.txt", "noext", "d.xml"}));
}

TEST_F(SearchDir, RecordAndErrors) {
    TSearchRec f;
    ASSERT_EQ(FindFirst(dir_ + "C.TXT", 0, f), 0);
    EXPECT_EQ(f.Name, "c.txt");
    EXPECT_EQ(f.Size, 5);
    EXPECT_EQ(f.Attr & (faReadOnly | faDirectory), faReadOnly);
    EXPECT_NE(f.Time, 0);
    EXPECT_EQ(FindNext(f), ERROR_FILE_NOT_FOUND);
    FindClose(f);

    int first = 0;
    EXPECT_TRUE(find("*.csv", faAnyFile, &first).empty());
    EXPECT_EQ(first, ERROR_FILE_NOT_FOUND);
    // The pattern is appended to dir_, so the missing folder makes opendir fail and its errno
    // comes back as the result. The last error must still hold it after find has closed the
    // search.
    EXPECT_TRUE(find("missing/*.xml", faAnyFile, &first).empty());
    EXPECT_EQ(first, ENOENT);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST_F(SearchDir, RelativePatternsSearchTheCurrentDirectory) {
    // The current directory belongs to the whole process, so it is put back before TearDown
    // deletes the folder.
    const std::string saved = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    TSearchRec f;
    EXPECT_EQ(FindFirst("noext", 0, f), 0);
    EXPECT_EQ(f.Name, "noext");
    FindClose(f);
    std::filesystem::current_path(saved);
}
