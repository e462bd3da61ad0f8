/*
 * Exercises the message catalogue from registration to finalisation: lookups by number, text and
 * context path, language switching, block loading and the built-in translations. The catalogue is
 * shared by the whole process, so the fixture pins English before each test and afterwards
 * restores the language, locale, localisation switch and built-in table. A language is applied
 * lazily, so many tests follow SetMessageLanguage with a lookup that brings the block in or raises
 * its error. Finalising makes later registration fail, which the fixture could not undo, so that
 * test runs in a fresh process.
 */
#include "components/foundation/text_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/test_fresh_process.h"
#include "components/foundation/builtin_messages.h"
#include "components/foundation/foundation_test_util.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/thread_locale.h"

namespace Quorvelcube {
namespace {

using testing::raised;

// Both ids are absent from the built-in table, so they are answered by "T" even while
// "QuorvelCube" is registered ahead of it.
constexpr int32_t TXT_MINE = 9001;
constexpr int32_t ERR_MINE = 9002;

// The context records share their tails, so each shortening of a path can meet a different text.
// The ERR_ARG_NULL record repeats a built-in id to show which catalogue answers.
const TQuorvelMessageData test_table[] = {
    {TXT_MINE, 0, "TXT_MINE", "Mine", nullptr},  {ERR_MINE, 0, "ERR_MINE", "Error mine", nullptr},
    {0, mkTerm, "Zebra", "Zebra", nullptr},      {0, 0, "a.frm.pnl.btn.Caption", "full", nullptr},
    {0, 0, "pnl.btn.Caption", "three", nullptr}, {0, 0, "btn.Caption", "two", nullptr},
    {0, 0, "Caption", "bare", nullptr},          {ERR_ARG_NULL, 0, "ERR_ARG_NULL", "Mine 21", nullptr},
    {-1, 0, nullptr, nullptr, nullptr},
};

// The catalogue follows the test's language, whatever the host's; every test
// leaves the catalogue as it found it.
class TextMessages : public ::testing::Test {
protected:
    // An explicit language takes precedence over the thread locale, so a test that wants the
    // locale to decide must first clear it with SetMessageLanguage("").
    void SetUp() override { SetMessageLanguage("EN"); }
    // "T" is removed before the built-in table is put back, so that "QuorvelCube" is again the
    // first catalogue: it must stand at index 0 and win over duplicate ids. It is registered only
    // when missing, because a taken name makes registration return false.
    void TearDown() override {
        SetMessageLanguage("");
        SetThreadLocale(0);
        EnableTextLocalization(true);
        UnregisterTextMessages("T");
        if (!GetTextMessages(QuorvelCubeCatalogue))
            RegisterTextMessages(QuorvelCubeCatalogue, QuorvelCubeMessages, QuorvelCubeMessageSource);
    }

    // Registers test_table as "T" with one block for FI holding the given bytes.
    void register_with_fi_block(const std::string& block) {
        // The source entry holds only a pointer to the base64 text, so the text lives in a fixture
        // member; a local string would be gone when a later language change loads the block.
        stored_ = testing::base64(block);
        source_[0] = {{'F', 'I', 0, 0}, 0, stored_.c_str()};
        source_[1] = {{0, 0, 0, 0}, 0, nullptr};
        // On failure ASSERT_TRUE leaves only this helper; the calling test runs on.
        ASSERT_TRUE(RegisterTextMessages("T", test_table, source_));
    }

    // These must outlive the registration of "T". TearDown unregisters it before the fixture
    // object and its members are destroyed.
    std::string stored_;
    TInternalLocMsgSource source_[2];
};

TEST_F(TextMessages, LooksUpNumberedMessages) {
    EXPECT_EQ(LocalizeTextMessage(ERR_ATTR_NAME), "Attribute name '%s' is invalid.");
    EXPECT_EQ(LocalizeTextMessage(9999), "Message ID: 9999");
    // Id 0 marks terms and context texts, so it is not found as a number although the table holds
    // such records.
    EXPECT_EQ(LocalizeTextMessage(0), "Message ID: 0");
    // An empty text is a valid answer; the "Message ID" form is only for ids that no table has.
    EXPECT_EQ(LocalizeTextMessage(TXT_CALC_STATUS_CODES - 1), "");
    EXPECT_EQ(LocalizeTextMessage(TXT_CALC_STATUS_CODES), "OK");
    EXPECT_EQ(LocalizeTextMessage(ERR_ARG_NULL), "NULL argument passed to a method.");
    EXPECT_EQ(FormatTextMessage(TXT_C_QUARTER_FORMAT, {3}), "Quarter 3");
}

// The table starts with 21 terms, whose name and text are equal, and numbered messages fill the
// rest. A record added to the table may shift the bounds used here.
TEST_F(TextMessages, TheBuiltInTable) {
    const TQuorvelMessageData* t = QuorvelCubeMessages;
    for (size_t i = 0; i < 21; ++i) {
        EXPECT_EQ(t[i].id, 0);
        EXPECT_EQ(t[i].kind, mkTerm);
        EXPECT_STREQ(t[i].name, t[i].text);
    }
    std::set<int32_t> kept_out;
    std::vector<const char*> named_51;
    for (size_t i = 21; i < QuorvelCubeMessageCount; ++i) {
        EXPECT_GT(t[i].id, 0);
        if (t[i].kind & mkNoTemplate) kept_out.insert(t[i].id);
        // Id 51 occurs twice under different names, so the names are gathered in table order to
        // check which one comes second.
        if (t[i].id == 51) named_51.push_back(t[i].name);
    }
    // Seventeen ids in all: the two block loading errors and the fifteen from 2518 to 2532.
    std::set<int32_t> expected{ERR_LOC_NOMSGSTREAM, ERR_LOC_STREAMCORRUPT};
    for (int32_t id = 2518; id <= 2532; ++id) expected.insert(id);
    EXPECT_EQ(kept_out, expected);
    ASSERT_EQ(named_51.size(), 2u);
    EXPECT_STREQ(named_51[1], "ERR_ATTR_NAMESPACE");
    EXPECT_STREQ(t[QuorvelCubeMessageCount - 1].name, "DT_OVERWRITE_ST_STYLES");
    // QuorvelCubeMessageCount leaves out the end record, so indexing with it still reads a real
    // element.
    EXPECT_EQ(t[QuorvelCubeMessageCount].id, -1);
    EXPECT_EQ(t[QuorvelCubeMessageCount].name, nullptr);
    EXPECT_EQ(GetMessageDirName(0), "QuorvelCube");
}

TEST_F(TextMessages, RussianTranslatesTextsButNotErrorsAndSwitchesBackAtOnce) {
    SetMessageLanguage("");
    // 0x0419 is primary language 25 (0x19) with sub-language 1 in the bits above the low ten.
    SetThreadLocale(0x0419);
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Итоги");
    EXPECT_EQ(GetMessageLanguage(), "RU");
    EXPECT_EQ(FormatTextMessage(TXT_C_QUARTER_FORMAT, {3}), "Квартал 3");
    // The blocks carry no ERR_ entries, so error messages stay English under every language.
    EXPECT_EQ(LocalizeTextMessage(ERR_ARG_NULL), "NULL argument passed to a method.");
    EXPECT_EQ(LocalizeTextMessage(ERR_S_DIM_NOT_FOUND),
              "Dimension '%s' defined in the slice is not found in the cube.");
    EXPECT_EQ(LocalizeTextMessage("&Open", ""), "&Открыть");
    EXPECT_EQ(LocalizeTextMessage("Search", "frmSearchDimValue.pnlBottom.pnlButtons.btnSearch.Caption"),
              "Найти");

    EXPECT_TRUE(EnableTextLocalization(false));
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Totals");
    EXPECT_EQ(LocalizeTextMessage("&Open", ""), "&Open");
    // A context text that only the block has: no built-in text, so the given one.
    EXPECT_EQ(LocalizeTextMessage("Search", "frmSearchDimValue.pnlBottom.pnlButtons.btnSearch.Caption"),
              "Search");
    // The return value is the state before the call, hence false here and true above. The Russian
    // texts come back without setting the language again.
    EXPECT_FALSE(EnableTextLocalization(true));
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Итоги");
}

TEST_F(TextMessages, AnExplicitLanguageOverridesTheLocale) {
    SetThreadLocale(0x0419);
    SetMessageLanguage("de");
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Summen");
    EXPECT_EQ(GetMessageLanguage(), "DE");
    // An unknown code does not keep the German set before; it clears the explicit language, and
    // the Russian locale decides again.
    SetMessageLanguage("xx");
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Итоги");
    SetMessageLanguage("DE");
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Summen");
    SetMessageLanguage("");
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Итоги");
}

// A background thread looks messages up while the main thread switches the
// language (as a cube loading in the background does when a host sets the
// language): every text read is whole and of one of the languages. Run it
// under ThreadSanitizer to see the switching is race-free.
TEST_F(TextMessages, LanguageSwitchesWhileAnotherThreadReads) {
    const std::set<std::string> totals{"Totals", "Summen", "Итоги"};
    std::atomic<bool> stop{false};
    // The reader only counts mismatches; the count is checked after the join, when it can no
    // longer change.
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (!totals.count(LocalizeTextMessage(TXT_G_DIM_TOTAL))) ++bad;
            if (FormatTextMessage(TXT_C_QUARTER_FORMAT, {3}).empty()) ++bad;
        }
    });
    const char* const languages[] = {"de", "ru", "en", ""};
    for (int i = 0; i < 400; ++i) {
        SetMessageLanguage(languages[i % 4]);
        EXPECT_TRUE(totals.count(LocalizeTextMessage(TXT_G_DIM_TOTAL)));
    }
    // The flag has to be set before the join, since the reader loops until it sees it.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(TextMessages, LanguagesWithoutABlockShowTheBuiltInTexts) {
    SetMessageLanguage("");
    SetThreadLocale(0x0411); // Japanese: in the table, no block
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Totals");
    // A language in the table becomes current even without a block, so its code is reported while
    // the texts stay English. An id outside the table leaves the code empty.
    EXPECT_EQ(GetMessageLanguage(), "JA");
    SetThreadLocale(0x0436); // not in the table
    EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Totals");
    EXPECT_EQ(GetMessageLanguage(), "");
}

TEST_F(TextMessages, ThreadLocaleFollowsTheEnvironment) {
    // Clears the three variables for the test and restores them on leaving. A variable that was
    // absent is kept as nullopt, so it is unset again rather than set to an empty string.
    struct EnvGuard {
        std::map<std::string, std::optional<std::string>> saved;
        EnvGuard() {
            for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
                // The value is copied into a string before unsetenv, which may invalidate the
                // pointer getenv returned.
                const char* s = std::getenv(v);
                saved[v] = s ? std::optional<std::string>(s) : std::nullopt;
                unsetenv(v);
            }
        }
        ~EnvGuard() {
            for (auto& [k, v] : saved)
                if (v)
                    setenv(k.c_str(), v->c_str(), 1);
                else
                    unsetenv(k.c_str());
            // Drops the locale cached from the test's variables, so the next read sees the
            // restored environment.
            SetThreadLocale(0);
        }
    } guard;
    SetMessageLanguage("");
    // The steps build on each other, as earlier variables stay set: LC_MESSAGES wins while LANG
    // still says German, then LC_ALL wins over both. The last two steps overwrite LC_ALL.
    const struct {
        const char* var;
        const char* value;
        const char* language;
        const char* text;
    } steps[] = {
        {"LANG", "de_DE.UTF-8", "DE", "Suchbegriff nicht gefunden."},
        {"LC_MESSAGES", "ru_RU.UTF-8", "RU", "Искомое значение не найдено."},
        {"LC_ALL", "C", "EN", "Search key not found."},
        {"LC_ALL", "xx_XX.UTF-8", "EN", "Search key not found."},
        {"LC_ALL", "fr_CA@euro", "FR", "Clé de recherche introuvable."},
    };
    for (const auto& s : steps) {
        setenv(s.var, s.value, 1);
        // Without this reset GetThreadLocale would keep returning the locale cached in the
        // previous step.
        SetThreadLocale(0);
        EXPECT_EQ(LocalizeTextMessage(TXT_G_SEARCH_FINISHED), s.text) << s.var << "=" << s.value;
        EXPECT_EQ(GetMessageLanguage(), s.language);
    }
}

// LANG=de_DE.UTF-8 components_foundation_tests --gtest_filter=*EnvironmentLanguage prints
// the German text, LANG=C the English one (with LC_ALL and LC_MESSAGES unset).
TEST_F(TextMessages, SpeaksTheEnvironmentLanguage) {
    SetMessageLanguage("");
    SetThreadLocale(0);
    const std::string text = LocalizeTextMessage(TXT_G_SEARCH_FINISHED);
    std::cout << "[" << GetMessageLanguage() << "] " << text << std::endl;
    // The expected code is derived from the locale in force, so no particular host language is
    // assumed. GetLangName ignores the sub-language bits.
    EXPECT_EQ(GetMessageLanguage(), GetLangName(GetThreadLocale()));
}

TEST_F(TextMessages, ContextLookupTriesShorterPathsThenTerms) {
    ASSERT_TRUE(RegisterTextMessages("T", test_table, nullptr));
    // For "b.frm.pnl.btn.Caption" the whole path and "frm.pnl.btn.Caption" miss, then
    // "pnl.btn.Caption" gives "three". A context of one component is tried whole, so "Caption"
    // gives "bare", yet "frm.Caption" is never shortened to it.
    const struct {
        const char* text;
        const char* context;
        const char* expected;
    } cases[] = {
        {"x", "a.frm.pnl.btn.Caption", "full"},
        {"x", "b.frm.pnl.btn.Caption", "three"},
        {"x", "frm.other.btn.Caption", "two"},
        {"x", "btn.Caption", "two"},
        {"x", "Caption", "bare"},
        {"x", "frm.Caption", "x"}, // the last key tried keeps two components
        {"x", "", "x"},
        {"Zebra", "frm.lbl.Caption", "Zebra"},
        {"&Open", "", "&Open"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalizeTextMessage(c.text, c.context), c.expected) << c.context;
}

TEST_F(TextMessages, RegistrationRules) {
    const auto null_name = raised([] { RegisterTextMessages(nullptr, test_table, nullptr); });
    EXPECT_EQ(null_name, (testing::Raised{"EOLAPValueError", 21, "NULL argument passed to a method."}));
    EXPECT_EQ(raised([] { UnregisterTextMessages(nullptr); }).code, 21);
    EXPECT_EQ(raised([] { RegisterTextMessages("T", nullptr, nullptr); }).code, 21);

    ASSERT_TRUE(RegisterTextMessages("T", test_table, nullptr));
    EXPECT_FALSE(RegisterTextMessages("T", test_table, nullptr));
    // Catalogue names are case-sensitive, unlike language codes.
    EXPECT_FALSE(UnregisterTextMessages("t"));
    EXPECT_EQ(GetMessageDirName(1), "T");
    EXPECT_EQ(GetMessageDirName(2), "");
    EXPECT_EQ(GetMessageDirName(-1), "");
    EXPECT_EQ(GetTextMessages(""), nullptr);
    EXPECT_EQ(GetTextMessages("nothing"), nullptr);

    // The catalogue registered first wins; without it the other answers.
    EXPECT_EQ(LocalizeTextMessage(ERR_ARG_NULL), "NULL argument passed to a method.");
    // The first catalogue lacks this id, so the search goes on to the next one.
    EXPECT_EQ(LocalizeTextMessage(TXT_MINE), "Mine");
    ASSERT_TRUE(UnregisterTextMessages("QuorvelCube"));
    EXPECT_EQ(LocalizeTextMessage(ERR_ARG_NULL), "Mine 21");
    EXPECT_EQ(LocalizeTextMessage(ERR_ARG_INVALID), "Message ID: 22");
    // The remaining catalogues move up when an earlier one is removed.
    EXPECT_EQ(GetMessageDirName(0), "T");
    ASSERT_TRUE(UnregisterTextMessages("T"));
    // With no catalogue registered there is no fallback to the built-in table; that happens only
    // after finalising.
    EXPECT_EQ(LocalizeTextMessage(ERR_ARG_NULL), "Message ID: 21");
}

TEST_F(TextMessages, BlocksOfARegisteredTable) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, where conversion from a plain literal would stop at
    // the first. The repeated TXT_MINE shows that the last entry wins, NOT_THERE matches no
    // message and is dropped, and Giraffe and frmT.Caption have no record and are added.
    const std::string area = "#TXT_MINE\0Minun\0"s
                             "@Zebra\0Seepra\0"s
                             "#NOT_THERE\0ignored\0"s
                             "@Giraffe\0Kirahvi\0"s
                             ".frmT.Caption\0Otsikko\0"s
                             "#TXT_MINE\0Minun 2\0"s;
    SetMessageLanguage("fi");
    // This lookup makes Finnish current before "T" exists, so the block must be applied by the
    // registration itself.
    LocalizeTextMessage(1);
    // Registered while Finnish is current: the block applies at once.
    register_with_fi_block(testing::gzip(testing::message_block("FI", area, 6)));
    EXPECT_EQ(LocalizeTextMessage(TXT_MINE), "Minun 2");
    EXPECT_EQ(LocalizeTextMessage(ERR_MINE), "Error mine");
    EXPECT_EQ(LocalizeTextMessage("Zebra", ""), "Seepra");
    EXPECT_EQ(LocalizeTextMessage("Giraffe", ""), "Kirahvi");
    EXPECT_EQ(LocalizeTextMessage("Title", "frmT.Caption"), "Otsikko");
    EXPECT_EQ(GetMessageLanguage(), "FI");

    // The pointer is good only until the catalogue changes, so the walk is finished before the
    // language is switched below.
    const TQuorvelMessageData* r = GetTextMessages("T");
    std::vector<std::string> names;
    for (; r->name; ++r) names.push_back(r->name);
    EXPECT_EQ(names, (std::vector<std::string>{"TXT_MINE", "ERR_MINE", "Zebra", "a.frm.pnl.btn.Caption",
                                               "pnl.btn.Caption", "btn.Caption", "Caption", "ERR_ARG_NULL",
                                               "Giraffe", "frmT.Caption"}));
    // The loop stops on the end record, which now follows the two records the block added.
    EXPECT_EQ(r->id, -1);

    // Dropping the language keeps the added records, without translations.
    SetMessageLanguage("en");
    EXPECT_EQ(LocalizeTextMessage(TXT_MINE), "Mine");
    EXPECT_EQ(LocalizeTextMessage("Title", "frmT.Caption"), "Title");
    EXPECT_EQ(LocalizeTextMessage("Giraffe", ""), "Giraffe");
}

TEST_F(TextMessages, DamagedBlocksRaiseLocalizationErrors) {
    using namespace std::string_literals;
    const std::string good = testing::message_block("FI", "#TXT_MINE\0Minun\0"s, 1);
    std::string bad_signature = good;
    bad_signature[0] = 'X';
    std::string truncated_area = good;
    // The header still announces the full size, so reading the area runs out of data three bytes
    // early.
    truncated_area.resize(truncated_area.size() - 3);
    std::string corrupt = testing::gzip(good);
    // A gzip stream ends with four CRC bytes and four length bytes, so the sixth byte from the end
    // belongs to the CRC. The compressed data itself stays intact.
    corrupt[corrupt.size() - 6] ^= 0x55; // the CRC-32

    const std::string corrupt_suffix = ". The stream of localized messages is likely to be corrupt.";
    // The two limits are passed by exactly one: 65536 entries and 16777216 bytes. The first 16
    // bytes of a block are what precedes its size field. An empty message means that only the
    // start of the text is checked.
    const struct {
        const char* what;
        std::string stored;
        int32_t code;
        std::string message;
    } cases[] = {
        {"signature", testing::gzip(bad_signature), 11, "The stream doesn't contain localized messages"},
        {"65536 entries", testing::gzip(testing::message_block("FI", "", 65536)), 12,
         "Improbable number of messages or/end their size" + corrupt_suffix},
        {"area of 16 MiB", testing::gzip(good.substr(0, 16) + testing::le32(16777216)), 12,
         "Improbable number of messages or/end their size" + corrupt_suffix},
        {"short area", testing::gzip(truncated_area), 12,
         "end-of-file condition on a raw stream object" + corrupt_suffix},
        {"short header", testing::gzip(good.substr(0, 10)), 12,
         "end-of-file condition on a raw stream object" + corrupt_suffix},
        {"CRC-32", corrupt, 12, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetMessageLanguage("en");
        // Finnish is still current from the previous round. Without this lookup the registration
        // would load the damaged block and raise there, outside the call that catches the error.
        LocalizeTextMessage(1);
        register_with_fi_block(c.stored);
        SetMessageLanguage("fi");
        const auto r = raised([] { LocalizeTextMessage(TXT_MINE); });
        EXPECT_EQ(r.cls, "EOLAPLocalizationError");
        EXPECT_EQ(r.code, c.code);
        if (!c.message.empty())
            EXPECT_EQ(r.message, c.message);
        else
            EXPECT_TRUE(r.message.starts_with("corrupt gzip data")) << r.message;
        // The language has changed already: the next lookup does not retry,
        // and the catalogue keeps its built-in texts.
        EXPECT_EQ(LocalizeTextMessage(TXT_MINE), "Mine");
        // Frees the name for the next round, which also overwrites the stored text and source that
        // "T" points to.
        ASSERT_TRUE(UnregisterTextMessages("T"));
    }
}

// Every language's block covers the same entries as English and keeps every
// format specifier, in order, and every accelerator.
TEST_F(TextMessages, EveryLanguageKeepsTheFormatSpecifiers) {
    // Matches an optional argument index, flags, width, precision and a closing letter or percent
    // sign, such as "%s", "%1:d", "%-5.2f" or "%%".
    const std::regex spec(R"(%(\d+:)?[-+ #0]*(\d+|\*)?(\.(\d+|\*))?[a-zA-Z%])");
    auto specifiers = [&](const std::string& text) {
        std::vector<std::string> out;
        for (std::sregex_iterator it(text.begin(), text.end(), spec), end; it != end; ++it)
            out.push_back(it->str());
        return out;
    };
    // Entry key -> text, for the entries the loaded block translated.
    auto translated = [] {
        std::map<std::string, std::string> out;
        for (const TQuorvelMessageData* r = GetTextMessages(QuorvelCubeCatalogue); r->name; ++r) {
            // Compares pointers, not words: an untranslated record's current text is the built-in
            // one itself, while a block brings its own copy. Comparing contents would lose English
            // entries that repeat the built-in wording.
            const bool from_block = r->text ? r->current != r->text : r->current != nullptr;
            if (!from_block) continue;
            // Rebuilds the key as the block spells it, since records hold names without the "#",
            // "@" or "." prefix.
            const std::string key = r->id > 0            ? std::string("#") + r->name
                                    : (r->kind & mkTerm) ? std::string("@") + r->name
                                                         : std::string(".") + r->name;
            // Copied into a string, because the record's text does not survive the next language
            // change.
            out[key] = r->current;
        }
        return out;
    };
    // Reads the static table, which no block alters. A term is its own text; a context key gives
    // an empty string.
    auto english_text = [](const std::string& key) -> std::string {
        for (const TQuorvelMessageData* r = QuorvelCubeMessages; r->name; ++r)
            if (r->id > 0 && key == std::string("#") + r->name) return r->text;
        return key[0] == '@' ? key.substr(1) : std::string();
    };

    SetMessageLanguage("EN");
    const std::map<std::string, std::string> english = translated();
    size_t numbered = 0;
    for (const auto& [key, text] : english) {
        if (key[0] != '#') continue;
        ++numbered;
        EXPECT_FALSE(key.starts_with("#ERR_")) << key;
        EXPECT_EQ(text, english_text(key)) << "the English block rewords " << key;
    }
    EXPECT_EQ(numbered, 34u);

    for (const TInternalLocMsgSource* s = QuorvelCubeMessageSource; s->block; ++s) {
        const std::string code(s->code, 2);
        SCOPED_TRACE(code);
        SetMessageLanguage(code);
        // No lookup comes between setting the language and this walk, so it relies on
        // GetTextMessages to apply the language itself.
        const std::map<std::string, std::string> lang = translated();
        std::set<std::string> keys, english_keys;
        for (const auto& e : lang) keys.insert(e.first);
        for (const auto& e : english) english_keys.insert(e.first);
        EXPECT_EQ(keys, english_keys);
        for (const auto& [key, text] : lang) {
            auto en = english.find(key);
            // A key missing from English was already reported by the set comparison above.
            if (en == english.end()) continue;
            // The lists are compared in order, so a translation that swaps two different
            // specifiers fails as well.
            EXPECT_EQ(specifiers(text), specifiers(en->second)) << key << " = " << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '&'),
                      std::count(en->second.begin(), en->second.end(), '&'))
                << key << " = " << text;
        }
    }
}

TEST(LanguageCodes, TableAndLocaleNames) {
    EXPECT_EQ(GetLangName(0x0419), "RU");
    // Only the low ten bits count: 0x0807 & 0x3FF is 7, the same primary language as 0x0407.
    EXPECT_EQ(GetLangName(0x0807), "DE");
    EXPECT_EQ(GetLangName(29), "SW");
    EXPECT_EQ(GetLangName(8), "EL");
    EXPECT_EQ(GetLangName(0), "");
    EXPECT_EQ(GetLangName(0x0436), "");
    EXPECT_EQ(GetLangId("uk"), 34);
    EXPECT_EQ(GetLangId("Es"), 10);
    EXPECT_EQ(GetLangId(""), 0);
    EXPECT_EQ(GetLangId("xx"), 0);
    // The whole code must match; a longer one beginning with "uk" is not accepted.
    EXPECT_EQ(GetLangId("ukr"), 0);

    // The region does not affect the result: "pt_BR" gives sub-language 1 like the rest, so 0x0416
    // is 0x400 plus 22.
    const struct {
        const char* name;
        uint32_t lcid;
    } locales[] = {
        {"ru_RU.UTF-8", 0x0419},
        {"de", 0x0407},
        {"pt_BR.ISO-8859-1", 0x0416},
        {"sv_SE", 0x041D},
        {"nb_NO.UTF-8", 0x0414},
        {"sl_SI@euro", 0x0424},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"C.UTF-8", 0x0409},
        {"xx_XX", 0x0409},
        {"", 0x0409},
        {nullptr, 0x0409},
    };
    for (const auto& l : locales) EXPECT_EQ(LocaleNameToLcid(l.name), l.lcid) << (l.name ? l.name : "null");
}

TEST(TextMessagesFinalized, AnswerInEnglishFromTheBuiltInTable) {
    vorn::run_in_fresh_process([] {
        SetMessageLanguage("ru");
        // Loads a translation first, so that the English answer after finalising shows it is no
        // longer used.
        EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Итоги");
        FinalizeTextMessages();
        EXPECT_EQ(LocalizeTextMessage(ERR_ARG_NULL), "NULL argument passed to a method.");
        EXPECT_EQ(LocalizeTextMessage(TXT_G_DIM_TOTAL), "Totals");
        EXPECT_EQ(LocalizeTextMessage(9999), "Message ID: 9999");
        EXPECT_EQ(LocalizeTextMessage("&Open", "frm.btn.Caption"), "&Open");
        EXPECT_FALSE(RegisterTextMessages("T", test_table, nullptr));
        EXPECT_FALSE(UnregisterTextMessages("QuorvelCube"));
        EXPECT_EQ(GetTextMessages("QuorvelCube"), nullptr);
        EXPECT_EQ(GetMessageDirName(0), "");
        EXPECT_EQ(GetMessageLanguage(), "");
        // Exceptions can still build their message text once the catalogue is finalised.
        EXPECT_EQ(OLAPException(ERR_BAD_ARG, {"x"}).Message(), "Bad argument x.");
    });
}

} // namespace
} // namespace Quorvelcube
