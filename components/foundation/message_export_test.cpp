/*
 * Checks the exported template by writing a catalogue to a temporary file and reading it back. The
 * fixture registers the built-in catalogue afresh for each test, run exports and splits the file
 * into lines, and body and section_names cut out the parts to compare. The expected record counts
 * are tied to the built-in tables, so adding or removing a message there means changing the
 * numbers here. The tests set the language before exporting, since it decides both the texts and
 * which records exist.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/foundation/builtin_messages.h"
#include "components/foundation/text_messages.h"
#include "components/foundation/thread_locale.h"

namespace Quorvelcube {
namespace {

class ExportTextMessagesTest : public ::testing::Test {
protected:
    // A fresh catalogue, registered while a language without a block is
    // current: without the records that blocks loaded earlier added.
    void SetUp() override {
        SetMessageLanguage("ja");
        LocalizeTextMessage(1);
        UnregisterTextMessages(QuorvelCubeCatalogue);
        RegisterTextMessages(QuorvelCubeCatalogue, QuorvelCubeMessages, QuorvelCubeMessageSource);
    }
    // Language, locale and catalogues are process-wide or thread-wide state that would leak into
    // the next test. Removing "T" or the file is also requested after tests that never made them.
    void TearDown() override {
        SetMessageLanguage("");
        SetThreadLocale(0);
        UnregisterTextMessages("T");
        std::remove(path_.c_str());
    }

    // Exports and returns the file's lines.
    std::vector<std::string> run(const std::string& name, uint32_t sections, int expected_count) {
        // The count is checked without stopping the test, so the lines are still returned for the
        // caller's own checks.
        EXPECT_EQ(ExportTextMessages(name, sections, path_), expected_count);
        std::ifstream in(path_, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The lines after the header and the project lines.
    static std::vector<std::string> body(const std::vector<std::string>& lines) {
        // The header takes 9 lines: five of comment, three PROJECT lines and a blank one. An
        // export without records has exactly these, which gives an empty body.
        return lines.size() > 9 ? std::vector<std::string>(lines.begin() + 9, lines.end())
                                : std::vector<std::string>();
    }

    // A heading is four lines: blank, "#", "# " with the name, "#". The substr drops the "# " in
    // front of the name.
    static std::vector<std::string> section_names(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (size_t i = 0; i + 2 < lines.size(); ++i)
            if (lines[i].empty() && lines[i + 1] == "#") out.push_back(lines[i + 2].substr(2));
        return out;
    }

    // Tests run in parallel processes: one file each.
    std::string path_ = ::testing::TempDir() + "export_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                        std::to_string(getpid()) + ".txt";
};

TEST_F(ExportTextMessagesTest, TermsOfALanguageWithoutABlock) {
    SetMessageLanguage("ja");
    const auto lines = run("QuorvelCube", 1, 21);
    // 9 header lines, 4 heading lines and one line for each of the 21 terms; the first term is
    // therefore at index 13.
    ASSERT_EQ(lines.size(), 9u + 4 + 21);
    EXPECT_EQ(lines[0], "# -*- coding: latin-1 -*-");
    EXPECT_EQ(lines[1], "# Translation of messages for QuorvelCube project.");
    EXPECT_EQ(lines[3], "#");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "PROJECT.DIRECTORY = \"QuorvelCube\"");
    EXPECT_TRUE(lines[6].starts_with("PROJECT.ORGANIZATION = \""));
    EXPECT_EQ(lines[7], "PROJECT.LANGUAGE = \"JA\"");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.begin() + 13),
              (std::vector<std::string>{"", "#", "# Terms", "#"}));
    EXPECT_EQ(lines[13], "TERM[\"Open\"]=\"Open\"");
    EXPECT_EQ(lines[14], "TERM[\"&Open\"]=\"&Open\"");
}

TEST_F(ExportTextMessagesTest, ErrorAndEnumeratedSections) {
    SetMessageLanguage("ja");
    const auto errors = body(run("QuorvelCube", 8, 163));
    EXPECT_EQ(section_names(errors), std::vector<std::string>{"Error messages"});
    // Index 4 is the first record after the heading. The line feed in the message is expected as a
    // backslash and an n, which keeps the record on one line.
    EXPECT_EQ(errors[4], "ID.ERR_INTERNAL=\"Internal error: '%s'\\nPlease report to component's support.\"");
    EXPECT_EQ(errors[5], "ID.ERR_ARG_NULL=\"NULL argument passed to a method.\"");
    // Such a name passes the ERR_ prefix test, so a numbered record with it would show up here
    // unless it were marked mkNoTemplate.
    for (const auto& l : errors) EXPECT_EQ(l.find("ERR_LOC_"), std::string::npos) << l;

    const auto enumerated = body(run("QuorvelCube", 4, 34));
    EXPECT_EQ(enumerated[4], "ID.TXT_C_RECREATE_FIELDS=\"Recreate all fields in the cube?\"");
    for (const auto& l : enumerated) EXPECT_EQ(l.find("TXT_CALC_STATUS"), std::string::npos) << l;
}

TEST_F(ExportTextMessagesTest, RecordsAddedByABlockFollowTheTable) {
    SetMessageLanguage("en");
    // The mask 15 selects all four sections. The first three numbers are the table's own terms,
    // errors and enumerated messages; the last 21 terms and 18 context messages come from the
    // English block and stand behind them, hence the second "Terms" heading.
    const auto all = body(run("QuorvelCube", 15, 21 + 163 + 34 + 21 + 18));
    EXPECT_EQ(section_names(all), (std::vector<std::string>{"Terms", "Error messages", "Enumerated messages",
                                                            "Terms", "Context-specified messages"}));
    EXPECT_EQ(all.back(), "CONTEXT[\"REEditorFrame.ToolBar.btnColor.Hint\"]=\"Text color\"");
    // With terms alone the added terms join the table's in one section.
    EXPECT_EQ(section_names(body(run("QuorvelCube", 1, 42))), std::vector<std::string>{"Terms"});
}

TEST_F(ExportTextMessagesTest, WritesTheCurrentLanguageInLatin1) {
    SetMessageLanguage("de");
    auto lines = run("QuorvelCube", 4, 34);
    EXPECT_EQ(lines[7], "PROJECT.LANGUAGE = \"DE\"");
    // 0xFC is the single Latin-1 byte for the u with diaeresis; in UTF-8 it would take two bytes.
    EXPECT_EQ(lines[13], "ID.TXT_C_RECREATE_FIELDS=\"Alle Felder des W\xFCrfels neu erstellen?\"");
    SetMessageLanguage("ru");
    lines = run("QuorvelCube", 4, 34);
    // Index 21 is the ninth record (9 + 4 + 8). Its five Cyrillic letters have no Latin-1 form and
    // each becomes one question mark.
    EXPECT_EQ(lines[21], "ID.TXT_G_DIM_TOTAL=\"?????\"");
}

TEST_F(ExportTextMessagesTest, EscapesControlBytesAndBackslashes) {
    std::string all;
    // Starts at 1 because a zero byte would end the C string and cut the value short.
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    // The entry with the null name ends the table; the export loop stops there.
    const TQuorvelMessageData table[] = {
        {7001, 0, "TXT_ALL", all.c_str(), nullptr},
        {0, mkTerm, "a\\b\x01", "a\\b\x01", nullptr},
        {-1, 0, nullptr, nullptr, nullptr},
    };
    ASSERT_TRUE(RegisterTextMessages("T", table, nullptr));
    std::string expected =
        "\\x1\\x2\\x3\\x4\\x5\\x6\\a\\b\t\\n\\xB\\f\r\\xE\\xF\\x10\\x11\\x12\\x13\\x14\\x15\\x16"
        "\\x17\\x18\\x19\x1A\x1B\x1C\x1D\x1E\x1F";
    for (int c = 0x20; c < 0x7F; ++c) expected += c == '\\' ? std::string("\\\\") : std::string(1, char(c));
    expected += "\\x7F";

    // Read as bytes: the value holds a raw CR and line feeds are escaped.
    EXPECT_EQ(ExportTextMessages("T", 5, path_), 2);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    EXPECT_NE(text.find("\nTERM[\"a\\\\b\\x1\"]=\"a\\\\b\\x1\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nID.TXT_ALL=\"" + expected + "\"\n"), std::string::npos);
}

TEST_F(ExportTextMessagesTest, UnknownCataloguesAndUnwritableFiles) {
    const auto lines = run("NoSuchCatalogue", 15, 0);
    // An unknown catalogue still gets its header, with the requested name in it.
    EXPECT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[5], "PROJECT.DIRECTORY = \"NoSuchCatalogue\"");
    EXPECT_EQ(ExportTextMessages("QuorvelCube", 15, ::testing::TempDir() + "no/such/dir/x.txt"), 0);
}

} // namespace
} // namespace Quorvelcube
