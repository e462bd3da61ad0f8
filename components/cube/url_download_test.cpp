#include "components/cube/url_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "components/cube/cube_test_util.h"
#include "components/cube/source_cache.h"
#include "components/foundation/foundation_test_util.h"
#include "components/foundation/message_ids.h"
#include "components/storage/micro_cube.h"
#include "engine/storage/storage_test_util.h"
#include "platform/os/download_test_util.h"
#include "platform/os/paths.h"
#include "platform/os/user_cache.h"
#include "platform/streams/stream.h"

namespace Quorvelcube {
namespace {

using download_test::LoopbackHttpServer;
using download_test::TempDir;
using testing::raised;
using testing::Raised;

TEST(URLToLocalPath, UrlsStayAndPathsBecomeAbsolute) {
    const std::string cwd = vcl::GetCurrentDir();
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"  http://x/y", "  http://x/y"},   {"ftp://h/a b", "ftp://h/a b"},
        {"file:///tmp/a", "file:///tmp/a"}, {"C:\\x", cwd + "/C:\\x"}, // one letter is a drive, not a scheme
        {"rel/x", cwd + "/rel/x"},          {"/abs/./y/../z", "/abs/z"},
        {"h2://x", cwd + "/h2:/x"}, // schemes are letters only
    };
    for (const auto& c : cases) EXPECT_EQ(URLToLocalPath(c.text), c.expected) << c.text;
    EXPECT_THROW(URLToLocalPath(""), vcl::EOSError);
}

std::string read_all(vcl::TStream* stream) {
    std::string data(static_cast<size_t>(stream->Size()), '\0');
    stream->SetPosition(0);
    stream->ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    return data;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Downloads into a cache folder of the test's own; loopback never goes
// through a proxy.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_CACHE_HOME", "no_proxy", "NO_PROXY"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    std::string cache_dir() const { return home.path() + "/tessaform"; }

    // Loads the source through a file cache; the state and, when loaded,
    // the stream's bytes, else the raised failure.
    struct Outcome {
        uint8_t state;
        std::string data;
        Raised error;
    };
    Outcome load(const std::string& path) {
        vcl::TOwned<TFileDataCache> cache(vcl::Create<TFileDataCache>(nullptr, path));
        Outcome out{cache->Load(0), {}, {}};
        if (out.state == TSourceCache::lsLoaded)
            out.data = read_all(cache->get_source());
        else
            out.error = raised([&] { cache->get_source(); });
        return out;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    TempDir home;
    TempDir files;
};

TEST_F(Download, HttpIntoThePrivateCache) {
    LoopbackHttpServer server([](const std::string& path, const std::string&) {
        if (path == "/a.cube") return LoopbackHttpServer::Response{200, std::string("YM\r\n\0\1", 6)};
        return LoopbackHttpServer::Response{404, "gone"};
    });
    const Outcome ok = load(server.url("/a.cube", "reader:s3cret"));
    EXPECT_EQ(ok.state, TSourceCache::lsLoaded);
    EXPECT_EQ(ok.data, std::string("YM\r\n\0\1", 6));
    // Credentials go to the server, never into the cache's names.
    EXPECT_NE(server.requests().at(0).find("Authorization: Basic cmVhZGVyOnMzY3JldA=="), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(cache_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::vector<std::string> cached = files_in(cache_dir());
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].rfind("cube-", 0), 0u) << cached[0];

    const std::string missing = server.url("/missing.cube", "reader:s3cret");
    const Outcome gone = load(missing);
    EXPECT_EQ(gone.state, TSourceCache::lsFailed);
    EXPECT_EQ(gone.error,
              (Raised{"EOLAPLoadingFailed", ERR_DOWNLOAD_OBJECT,
                      "The object '" + server.url("/missing.cube") + "' is not found on the server."}));
    // A failed download leaves nothing behind and keeps what was cached.
    EXPECT_EQ(files_in(cache_dir()), cached);
}

TEST_F(Download, UnreachableServerNamesTheUrlWithoutCredentials) {
    const int port = LoopbackHttpServer::closed_port();
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(port) + "/a.cube";
    const Outcome out = load(url);
    EXPECT_EQ(out.state, TSourceCache::lsFailed);
    EXPECT_EQ(out.error, (Raised{"EOLAPLoadingFailed", ERR_DOWNLOAD_CONNECT,
                                 "Cannot connect to the server specified by URL 'http://127.0.0.1:" +
                                     std::to_string(port) + "/a.cube'."}));
}

TEST_F(Download, LocalPathsFileUrlsAndRefusedSchemes) {
    const std::string path = files.write("a b.cube", "local bytes");
    EXPECT_EQ(load(path).data, "local bytes");
    EXPECT_EQ(load("file://" + files.path() + "/a%20b.cube").data, "local bytes");
    EXPECT_TRUE(std::filesystem::exists(cache_dir())); // the file URL was copied into the cache

    EXPECT_EQ(load(files.file("none.cube")).error,
              (Raised{"EOLAPLoadingFailed", ERR_DOWNLOAD_RESOURCE,
                      "The resource '" + files.file("none.cube") + "' is not found."}));
    EXPECT_EQ(load(files.path()).error.code, ERR_DOWNLOAD_RESOURCE); // a folder is no cube file
    EXPECT_EQ(load("file://" + files.path() + "/none.cube").error.code, ERR_DOWNLOAD_RESOURCE);
    EXPECT_EQ(load("gopher://127.0.0.1/a").error,
              (Raised{"EOLAPLoadingFailed", ERR_DOWNLOAD_PROTOCOL,
                      "Unknown protocol specified in URL 'gopher://127.0.0.1/a'."}));
}

TEST_F(Download, RedirectsNeverLeadToLocalFiles) {
    const std::string secret = files.write("secret", "local secret");
    LoopbackHttpServer server([&](const std::string& path, const std::string&) {
        LoopbackHttpServer::Response r{302, ""};
        r.location = path == "/loop" ? "/loop" : "file://" + secret;
        return r;
    });
    const Outcome to_file = load(server.url("/to-file"));
    EXPECT_EQ(to_file.state, TSourceCache::lsFailed);
    EXPECT_EQ(to_file.error.code, ERR_DOWNLOAD_PROTOCOL);
    EXPECT_EQ(load(server.url("/loop")).error.code, ERR_DOWNLOAD_REDIRECTION);
}

TEST_F(Download, StopsOnRequest) {
    LoopbackHttpServer server([](const std::string&, const std::string&) {
        LoopbackHttpServer::Response r;
        r.trickle = true;
        return r;
    });
    // A progress callback that answers false ends the download at once.
    int calls = 0;
    EXPECT_EQ(raised([&] {
                  URLDownloadToCache(server.url("/slow"),
                                     [&](uint64_t, uint64_t, uint32_t, const std::string&) {
                                         ++calls;
                                         return false;
                                     });
              }),
              (Raised{"EOLAPLoadingTerminated", ERR_DOWNLOAD_TERMINATED, "Data download aborted."}));
    EXPECT_EQ(calls, 1);

    // TerminateLoading while the server is sending.
    vcl::TOwned<TFileDataCache> cache(vcl::Create<TFileDataCache>(nullptr, server.url("/slow")));
    size_t seen = server.requests().size(); // the stopped download may not have asked
    EXPECT_EQ(cache->Load(TSourceCache::lfReturnAtOnce), TSourceCache::lsLoading);
    server.wait_for_requests(++seen);
    cache->TerminateLoading();
    EXPECT_EQ(cache->get_error_code(), ERR_DOWNLOAD_TERMINATED);
    EXPECT_EQ(cache->get_state(), TSourceCache::lsTerminated);
    EXPECT_EQ(raised([&] { cache->get_source(); }).cls, "EOLAPLoadingTerminated");
    EXPECT_TRUE(files_in(cache_dir()).empty()); // the partial download is gone

    // Freeing a cache while it downloads stops the download and waits for it.
    vcl::TOwned<TFileDataCache> freed(vcl::Create<TFileDataCache>(nullptr, server.url("/slow")));
    freed->Load(TSourceCache::lfReturnAtOnce);
    server.wait_for_requests(++seen);
    freed.reset();
    EXPECT_TRUE(files_in(cache_dir()).empty());
}

// An endless body stops at the size cap, a trickle at the total time limit
// (both set through the environment), an announced body beyond the cap at
// once; nothing is left in the cache.
TEST_F(Download, SizeCapAndTimeLimit) {
    LoopbackHttpServer server([](const std::string& path, const std::string&) {
        LoopbackHttpServer::Response r;
        r.endless = path == "/endless";
        r.trickle = path != "/endless";
        r.trickle_ms = 200;
        return r;
    });
    struct Setting {
        const char* name;
        const char* value;
        ~Setting() { unsetenv(name); }
    };
    {
        Setting cap{"TESSAFORM_DOWNLOAD_MAX_BYTES", "1000000"};
        setenv(cap.name, cap.value, 1);
        EXPECT_EQ(vcl::DownloadLimits().MaxBytes, 1000000u);
        const std::string message =
            "The download of '" + server.url("/endless") +
            "' exceeds the size limit of 1000000 bytes (TESSAFORM_DOWNLOAD_MAX_BYTES).";
        EXPECT_EQ(raised([&] { URLDownloadToCache(server.url("/endless", "u:p"), nullptr); }),
                  (Raised{"EOLAPLoadingFailed", ERR_DOWNLOAD_FAILED, message}));
        EXPECT_EQ(raised([&] { URLDownloadToCache(server.url("/announced"), nullptr); }).message,
                  "The download of '" + server.url("/announced") +
                      "' exceeds the size limit of 1000000 bytes (TESSAFORM_DOWNLOAD_MAX_BYTES).");
    }
    {
        Setting limit{"TESSAFORM_DOWNLOAD_TIMEOUT", "1"};
        setenv(limit.name, limit.value, 1);
        EXPECT_EQ(
            raised([&] { URLDownloadToCache(server.url("/trickle"), nullptr); }),
            (Raised{"EOLAPLoadingFailed", ERR_DOWNLOAD_TIMEOUT,
                    "The download of '" + server.url("/trickle") +
                        "' took longer than the time limit of 1 seconds (TESSAFORM_DOWNLOAD_TIMEOUT)."}));
    }
    EXPECT_TRUE(files_in(cache_dir()).empty());

    for (const char* bad : {"", "0", "-5", "12x", "99999999999999999999999"}) {
        setenv("TESSAFORM_DOWNLOAD_MAX_BYTES", bad, 1);
        setenv("TESSAFORM_DOWNLOAD_TIMEOUT", bad, 1);
        EXPECT_EQ(vcl::DownloadLimits().MaxBytes, vcl::DefaultDownloadMaxBytes) << bad;
        EXPECT_EQ(vcl::DownloadLimits().TimeLimit, vcl::DefaultDownloadTimeLimit) << bad;
    }
    unsetenv("TESSAFORM_DOWNLOAD_MAX_BYTES");
    unsetenv("TESSAFORM_DOWNLOAD_TIMEOUT");
}

// A cube file named by a URL is downloaded in the background, then read on
// this thread by the container from the cache's stream; a damaged download
// meets the reader's checks.
TEST_F(Download, CubeFileByUrlLoadsIntoAContainer) {
    vcl::TComponent owner;
    TQuorvelCube* cube = vcl::Create<TQuorvelCube>(&owner);
    cube->SetName("Cube");
    testing::open_sales(cube);
    vcl::TStringStream saved;
    Quorvelutils::TQuorvelMicroCube(&owner, cube).SaveCube(&saved);
    std::string damaged = saved.DataString();
    damaged.resize(damaged.size() / 2);
    LoopbackHttpServer server([&](const std::string& path, const std::string&) {
        return LoopbackHttpServer::Response{200, path == "/a.cube" ? saved.DataString() : damaged};
    });

    for (const char* path : {"/a.cube", "/half.cube"}) {
        SCOPED_TRACE(path);
        vcl::TOwned<TFileDataCache> cache(vcl::Create<TFileDataCache>(nullptr, server.url(path)));
        EXPECT_EQ(cache->Load(TSourceCache::lfReturnAtOnce), TSourceCache::lsLoading);
        Quorvelutils::TQuorvelMicroCube loader(nullptr);
        if (std::string(path) == "/a.cube") {
            loader.LoadCube(cache->get_source());
            ASSERT_NE(loader.cube(), nullptr);
            EXPECT_TRUE(loader.cube()->get_active());
            PXOLAP::testing::expect_same_cube(*cube->cube_ptr().cube(), *loader.cube()->cube_ptr().cube());
        } else {
            EXPECT_NE(raised([&] { loader.LoadCube(cache->get_source()); }).message, "");
        }
    }
}

} // namespace
} // namespace Quorvelcube
