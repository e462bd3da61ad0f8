#include "xmldataset/input_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "platform/streams/stream.h"
#include "xmldataset/io.h"
#include "xmldataset/test_support.h"

namespace {

using namespace Xmlds_dataset;

TEST(InputSources, WhatANameIs) {
    struct Case {
        const char* name;
        bool url, ftp, wildcard;
    };
    const Case cases[] = {
        {"/data/in.xml", false, false, false},
        {"/data/in?.xml", false, false, true},
        {"C:\\data\\*.xml", false, false, true}, // one letter is no scheme
        {"  ftp://host/dir/*.xml", true, true, true},
        {"FTP://host/dir/a.xml", true, false, false}, // only lower case is FTP
        {"http://host/a.xml", true, false, false},
        {"s3://bucket/a.xml", true, false, false},
        {"x://host/a.xml", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_url(c.name), c.url) << c.name;
        EXPECT_EQ(is_ftp_url(c.name), c.ftp) << c.name;
        EXPECT_EQ(has_wildcard(c.name), c.wildcard) << c.name;
    }

    struct Split {
        const char* url;
        const char* prefix;
        const char* pattern;
    };
    const Split splits[] = {
        {"ftp://u:p%40w@h:21/d/e/*.xml", "ftp://u:p%40w@h:21/d/e/", "*.xml"},
        {" ftp://h/d/a%20b.xml", "ftp://h/d/", "a b.xml"},
        {"ftp://u@h", "ftp://u@h/", ""},
        {"ftp://u:p/w@h/d/*.xml", "ftp://u:p/w@h/d/", "*.xml"},
        {"ftp://u:p/w@h", "ftp://u:p/w@h/", ""},
        {"ftp://h/d/", "ftp://h/d/", ""},
    };
    for (const Split& s : splits) {
        const net::FtpLocation l = net::split_ftp_url(s.url);
        EXPECT_EQ(l.prefix, s.prefix) << s.url;
        EXPECT_EQ(l.pattern, s.pattern) << s.url;
    }
    EXPECT_EQ(net::ftp_entry_url({"ftp://h/d/", ""}, "a b#1.xml"), "ftp://h/d/a%20b%231.xml");
}

TEST(InputSources, LocalWildcards) {
    xmltest::TempDir dir;
    for (const char* name : {"a.xml", ".hidden.xml", "ro.xml", "B.XML", "b.txt"}) dir.write(name, "x");
    ::chmod(dir.file("ro.xml").c_str(), 0444);
    ::mkdir(dir.file("sub.xml").c_str(), 0700);
    ::mkfifo(dir.file("pipe.xml").c_str(), 0600); // would block a reader forever

    auto names = [&](const std::string& pattern) {
        TQuorvelXMLDataSet::stream_enumerator_t e(dir.file(pattern));
        std::vector<std::string> out;
        while (const std::string* n = e.next()) {
            EXPECT_EQ(e.currentName, n);
            out.push_back(n->substr(dir.path().size() + 1));
        }
        EXPECT_EQ(e.next(), nullptr); // stays exhausted
        return out;
    };
    // In byte-wise order of the names, whatever order the folder lists.
    EXPECT_EQ(names("*.xml"), (std::vector<std::string>{".hidden.xml", "B.XML", "a.xml", "ro.xml"}));
    EXPECT_EQ(names("?.*"), (std::vector<std::string>{"B.XML", "a.xml", "b.txt"}));
    EXPECT_TRUE(names("none*.xml").empty());
}

TEST(InputSources, StreamsArriveInPiecesOf128Bytes) {
    vcl::TOwned<vcl::TStringStream> stream(vcl::Create<vcl::TStringStream>(std::string(300, 'x')));
    pelinorix::io::adapters::Copying2CopylessSource<128> source(
        new pelinorix::io::adapters::VCLStream2CopyingSource(stream.get(), false), true);
    std::vector<int> pieces;
    const char* data = nullptr;
    int n;
    while ((n = source.read(data)) != 0) {
        pieces.push_back(n);
        EXPECT_EQ(std::string(data, size_t(n)), std::string(size_t(n), 'x'));
    }
    EXPECT_EQ(pieces, (std::vector<int>{128, 128, 44}));
    EXPECT_EQ(source.read(data), 0);
}

using download_test::LoopbackFtpServer;
using download_test::LoopbackHttpServer;

std::string file_row(int n) {
    return "<d><Table><Field name='N' type='Integer'/></Table><Data><row N='" + std::to_string(n) +
           "'/></Data></d>";
}

// Downloads go to a cache of the test's own; loopback never goes through a
// proxy.
class RemoteSources : public xmltest::PackageTest {
protected:
    void SetUp() override {
        setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
        ::mkdir(served.file("data").c_str(), 0700);
        for (int i = 1; i <= 3; ++i) served.write("data/f" + std::to_string(i) + ".xml", file_row(i));
        served.write("data/other.txt", "x");
        ::mkdir(served.file("data/sub.xml").c_str(), 0700);
    }

    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        std::istringstream in(xmltest::read_file(log));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    xmltest::TempDir cache, served;
    const std::string log = served.file("ftp.log");
};

TEST_F(RemoteSources, FtpListsOnceAndFetchesEachFileInItsTurn) {
    LoopbackFtpServer ftp(served.path(), "reader", "p@ss:w/rd", log, true);
    const std::string base =
        "ftp://reader:p%40ss%3Aw%2Frd@127.0.0.1:" + std::to_string(ftp.port()) + "/data/";

    FTPFindEnumerator e(base + "*.XML"); // not the folder sub.xml
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"MLSD "}));
    served.write("data/f4.xml", file_row(4));  // after the listing: not part of it
    served.write("data/f2.xml", file_row(22)); // fetched when its turn comes
    std::vector<std::string> contents;
    for (int i = 1; i <= 3; ++i) {
        const std::string* local = e.next();
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->rfind(cache.path() + "/tessaform/", 0), 0u) << *local;
        contents.push_back(xmltest::read_file(*local));
        EXPECT_EQ(log_lines().size(), size_t(1 + i));
    }
    EXPECT_EQ(e.next(), nullptr);
    // In byte-wise order of the names, whatever order the server lists.
    EXPECT_EQ(contents, (std::vector<std::string>{file_row(1), file_row(22), file_row(3)}));
    struct stat st;
    ASSERT_EQ(stat((cache.path() + "/tessaform").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The dataset reads the series; the names ride in the URL only.
    vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    ds->set_file_name(base + "f?.xml");
    ds->Open();
    std::vector<int> values;
    for (; !ds->Eof(); ds->Next()) values.push_back(ds->FieldByName("N")->AsInteger());
    EXPECT_EQ(values, (std::vector<int>{1, 22, 3, 4}));

    // A wrong password and a stopped server are errors, not empty listings,
    // and no message shows the credentials.
    try {
        FTPFindEnumerator bad("ftp://reader:wrong@127.0.0.1:" + std::to_string(ftp.port()) + "/data/*.xml");
        ADD_FAILURE();
    } catch (const vcl::EOSError& err) {
        EXPECT_EQ(err.Message(), "Authentication is required to access the resource.");
    }
    ftp.stop();
    try {
        FTPFindEnumerator gone(base + "*.xml");
        ADD_FAILURE();
    } catch (const vcl::EOSError& err) {
        EXPECT_EQ(err.Message(), "Cannot connect to the server specified by URL 'ftp://127.0.0.1:" +
                                     std::to_string(ftp.port()) + "/data/'.");
    }
}

TEST_F(RemoteSources, FtpServersWithoutMachineListings) {
    LoopbackFtpServer ftp(served.path(), "reader", "pw", log, false);
    FTPFindEnumerator e("ftp://reader:pw@127.0.0.1:" + std::to_string(ftp.port()) + "/data/f*.xml");
    std::vector<std::string> contents;
    while (const std::string* local = e.next()) contents.push_back(xmltest::read_file(*local));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{file_row(1), file_row(2), file_row(3)}));
    EXPECT_EQ(log_lines().at(0), "MLSD ");
    EXPECT_EQ(log_lines().at(1), "NLST ");
}

TEST_F(RemoteSources, OneUrl) {
    LoopbackHttpServer http(LoopbackHttpServer::Files(served.path()));
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port()) + "/data/";
    vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    ds->set_file_name(base + "f2.xml");
    ds->Open();
    EXPECT_EQ(ds->FieldByName("N")->AsInteger(), 2);
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    ds->Close();

    ds->set_file_name("http://user:secret@127.0.0.1:" + std::to_string(http.port()) + "/data/missing.xml");
    try {
        ds->Open();
        ADD_FAILURE();
    } catch (const vcl::EOSError& err) {
        EXPECT_EQ(err.Message(), "The object '" + base + "missing.xml' is not found on the server.");
    }
    EXPECT_FALSE(ds->Active());
    // Nothing is left half-written in the cache (temporary names have a dot).
    for (const auto& entry : std::filesystem::directory_iterator(cache.path() + "/tessaform"))
        EXPECT_EQ(entry.path().filename().string().find('.'), std::string::npos) << entry.path();
}

} // namespace
