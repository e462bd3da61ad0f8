#include "platform/os/url_download.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <tuple>

#include "platform/os/download_test_util.h"

namespace {

using download_test::LoopbackHttpServer;
using download_test::TempDir;

// The parts libcurl reads from a URL; ok is false where it reads none, or
// one whose scheme is not the text before "://" ("ab:/cd://x", which no
// download takes for a URL).
struct CurlParts {
    bool ok = false;
    std::string scheme, user, password, host, zone, port, path, query, fragment;
};

CurlParts curl_parts(std::string text) {
    text.erase(0, text.find_first_not_of(' ')); // as a download takes it
    CurlParts parts;
    CURLU* u = curl_url();
    parts.ok = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    const auto get = [u](CURLUPart part, std::string& into) {
        char* value = nullptr;
        if (curl_url_get(u, part, &value, 0) == CURLUE_OK && value) into = value;
        curl_free(value);
    };
    if (parts.ok) {
        get(CURLUPART_SCHEME, parts.scheme);
        parts.ok = strncasecmp(text.c_str(), parts.scheme.c_str(), parts.scheme.size()) == 0 &&
                   text.compare(parts.scheme.size(), 3, "://") == 0;
        get(CURLUPART_USER, parts.user);
        get(CURLUPART_PASSWORD, parts.password);
        get(CURLUPART_HOST, parts.host);
        get(CURLUPART_ZONEID, parts.zone);
        get(CURLUPART_PORT, parts.port);
        get(CURLUPART_PATH, parts.path);
        get(CURLUPART_QUERY, parts.query);
        get(CURLUPART_FRAGMENT, parts.fragment);
    }
    curl_url_cleanup(u);
    return parts;
}

// Every text is fetched from the host libcurl reads, and shown as libcurl
// reads it without its user name and password. A text reads two ways where
// libcurl reads no password and an '@' after its authority, with a host
// after it, may end a user name or password holding '/', '?' or '#': after
// "name:digits" (with a user name before it or not), or after "authority/"
// and a folder holding a ':'. Then the shown text masks the password a
// person may have meant. Credentials in
// these cases hold "cr3t", which never shows.
TEST(URLDownload, StripsCredentials) {
    const struct {
        const char* url;
        const char* shown;
        bool two_ways;
    } cases[] = {
        // An '@' in a folder of the path, with or without credentials.
        {"http://host:8443/remote.php/dav/files/ann@corp.com/r.xml",
         "http://host:8443/remote.php/dav/files/ann@corp.com/r.xml", false},
        {"http://host:8080/reports/sales@2024/t.cube", "http://host:8080/reports/sales@2024/t.cube", false},
        {"https://ann%40corp.com:Secr3t@host/remote.php/dav/files/ann@corp.com/r.xml",
         "https://host/remote.php/dav/files/ann@corp.com/r.xml", false},
        {"https://h:8443/dav/ann@corp.com/d.xml", "https://h:8443/dav/ann@corp.com/d.xml", false},
        {"http://u:1/a/b@h/x", "http://u:1/a/b@h/x", false},
        {"http://corp/ann@corp.com/r.xml", "http://corp/ann@corp.com/r.xml", false},
        {"http://corp/dav/bob:pass@host/x.xml", "http://corp/dav/bob:pass@host/x.xml", false},
        {"http://h:9/reports/sales@2024.cube?v=2", "http://h:9/reports/sales@2024.cube?v=2", false},
        {"http://h:8080/report?user=ann@corp.com", "http://h:8080/report?user=ann@corp.com", false},
        {"http://h:8080/report#ann@corp.com", "http://h:8080/report#ann@corp.com", false},
        // An '@' before a host that runs to the end: the other reading would
        // ask that host for "/", which is no file.
        {"http://host:8080/sales@2024.cube", "http://host:8080/sales@2024.cube", false},
        {"http://host:8080/ann@corp.com.cube", "http://host:8080/ann@corp.com.cube", false},
        {"http://h:9?owner=ann@corp.com", "http://h:9?owner=ann@corp.com", false},
        {"http://h:9#ann@corp.com", "http://h:9#ann@corp.com", false},
        {"http://wiki/User:ann@corp.com", "http://wiki/User:ann@corp.com", false},
        {"http://ann@h:9/sales@2024.cube", "http://h:9/sales@2024.cube", false},
        {"file:///srv/a:b/c@d/e", "file:///srv/a:b/c@d/e", false},
        // Two ways: "name:digits" and an '@' in the first folder, its host
        // ending at '/', '?', '#' or the end.
        {"http://user:2024/Secr3t@host/", "http://user:***@host/", true},
        {"http://bob:2024?Secr3tU5@host/x.xml", "http://bob:***@host/x.xml", true},
        {"http://bob:2024/S#cr3t@host/x.xml#part", "http://bob:***@host/x.xml#part", true},
        {"http://127.0.0.1:1/Secr3tU5@[::1]:9/t.cube", "http://127.0.0.1:***@[::1]:9/t.cube", true},
        {"http://[::1]:9/Secr3t@b/c.cube", "http://[::1]:***@b/c.cube", true},
        {"http://bob:/Secr3t@host/x", "http://bob:***@host/x", true},
        {"http:///bob:2024/Secr3t@host/x", "http:///bob:***@host/x", true},
        {"HTTP://bob:2024/S3cr3t@HOST/t.cube", "HTTP://bob:***@HOST/t.cube", true},
        {"http://h:9/Se@cr3t@c/x", "http://h:***@c/x", true},
        {"http://h:8080/Secr3t@host:1?f=t.cube", "http://h:***@host:1?f=t.cube", true},
        {"http://h:8080/Secr3t@host#part", "http://h:***@host#part", true},
        {"http://h:9/sales@2024.cube?v=2", "http://h:***@2024.cube?v=2", true},
        // Two ways: a user name "authority/folder" (a domain user).
        {"http://corp/bob:Secr3t@127.0.0.1:1/x.xml", "http://corp/bob:***@127.0.0.1:1/x.xml", true},
        {"http://corp/bob:Secr3t@host?f=t.cube", "http://corp/bob:***@host?f=t.cube", true},
        {"ftp://corp/bob:S?cr3t@host/d/*.xml", "ftp://corp/bob:***@host/d/*.xml", true},
        {"http://corp:80/bob:Secr3t@host/x", "http://corp:***@host/x", true},
        {"http://corp/bob:@host/x", "http://corp/bob:***@host/x", true},
        // Two ways after a user name libcurl reads (an e-mail address typed
        // as it stands): "name:digits" or "name:", then '/', '?' or '#'.
        {"https://ann@corp.example:2024/Secr3t@cloud.example.com/remote.php/dav/files/ann@corp.example/"
         "t.cube",
         "https://ann@corp.example:***@cloud.example.com/remote.php/dav/files/ann@corp.example/t.cube", true},
        {"http://ann@host:?Secr3t@other/t.cube", "http://ann@host:***@other/t.cube", true},
        {"http://ann@host:#Secr3t@other/t.cube", "http://ann@host:***@other/t.cube", true},
        {"http://u@h:1/Secr3t@x:2?f=t.cube", "http://u@h:***@x:2?f=t.cube", true},
        {"http://@h:1/Secr3t@x/y", "http://@h:***@x/y", true},
        {"http://ann@[::1]:1/Secr3t@127.0.0.1:2/t.cube", "http://ann@[::1]:***@127.0.0.1:2/t.cube", true},
        // A password libcurl reads ends the user name and password there; a
        // user name it reads, a domain user's folder after it.
        {"http://ann:Secr3t@h:1/pw@x/y", "http://h:1/pw@x/y", false},
        {"http://ann@corp/bob:pw@host/x.xml", "http://corp/bob:pw@host/x.xml", false},
        {"http://ann@corp/bob:pw@host?f=t.cube", "http://corp/bob:pw@host?f=t.cube", false},
        // Credentials libcurl reads.
        {"http://u:Secr3t@h/a", "http://h/a", false},
        {"ftp://u:p%40cr3t@h:21/d/e/*.xml", "ftp://h:21/d/e/*.xml", false},
        {"http:///bob:Secr3t@h/x", "http://h/x", false},
        {"ftp://S3cr3tUser@host/d/*.xml", "ftp://host/d/*.xml", false},
        {"  FTP://bob:S3cr3t@host/", "  FTP://host/", false},
        {"http://u:Secr3t@[::1%25eth0]:8/x", "http://[::1%25eth0]:8/x", false},
        // An '@' of an IPv6 zone id, which libcurl takes for part of the
        // host: shown as libcurl reads the host.
        {"http://u:Secr3t@[::1%25z@[::2]/x", "http://[::1%25z%40[::2]/x", false},
        {"http://u:Secr3t@[fe80::1%25a@b]:8/x?q#f", "http://[fe80::1%25a%40b]:8/x?q#f", false},
        {"http://u:Secr3t@[::1%25z@[:host:1:280]/x", "http://[::1]/x", false},
        // No URL for libcurl (nothing is sent): what may be credentials is
        // left out all the same.
        {"http://bob:Se/cr3tB@127.0.0.1:1/t.cube", "http://127.0.0.1:1/t.cube", false},
        {"http://bob:S#cr3tB@host/t.cube#part", "http://host/t.cube#part", false},
        {"http://bob:S@cr3tB@host/a@b.cube", "http://host/a@b.cube", false},
        {"http://me@example.com:Pa/Secr3tU5@host/x.xml", "http://host/x.xml", false},
        {"http://ann%40corp.com:2024/Secr3t@127.0.0.1:1/t.cube", "http://127.0.0.1:1/t.cube", false},
        {"https://a@b:cr3t@h?q=@", "https://h?q=@", false},
        // A scheme that libcurl ends at a ':' before "://" (it would read the
        // host "cd"): shown by the same rules.
        {"ab:/cd://u:pa@Secr3t@x", "ab:/cd://x", false},
        {"http:/cubes.example.com://bob:S@cr3t@h/x", "http:/cubes.example.com://h/x", false},
        // No URL at all.
        {"/local/u:p@h", "/local/u:p@h", false},
    };
    for (const auto& c : cases) {
        const std::string url = c.url;
        const std::string shown = vcl::StripURLCredentials(url);
        EXPECT_EQ(shown, c.shown) << url;
        EXPECT_EQ(vcl::URLReadsTwoWays(url), c.two_ways) << url;
        EXPECT_EQ(shown.find("cr3t"), std::string::npos) << url;
        const CurlParts read = curl_parts(url);
        if (url.find("://") == std::string::npos) continue;
        if (!read.ok) {
            EXPECT_FALSE(c.two_ways) << url;
            continue;
        }
        // The zone id of an IPv6 host stands before its ']'.
        const std::string host = read.zone.empty() ? read.host : read.host.substr(0, read.host.size() - 1);
        EXPECT_EQ(url.compare(vcl::URLHostStart(url), host.size(), host), 0) << url;
        if (c.two_ways) {
            // libcurl would ask the authority's host, with the host a person
            // may have meant, and the password, in the rest.
            EXPECT_EQ(read.password, "") << url;
            EXPECT_NE((read.path + "?" + read.query + "#" + read.fragment).find('@'), std::string::npos)
                << url;
            continue;
        }
        const CurlParts seen = curl_parts(shown);
        ASSERT_TRUE(seen.ok) << shown;
        EXPECT_EQ(seen.user + seen.password, "") << url;
        EXPECT_EQ(std::tie(seen.host, seen.port, seen.path, seen.query, seen.fragment),
                  std::tie(read.host, read.port, read.path, read.query, read.fragment))
            << url;
        if (!seen.zone.empty()) {
            EXPECT_EQ(vcl::URLDecode(seen.zone), vcl::URLDecode(read.zone)) << url;
        }
    }
}

TEST(URLDownload, PercentCoding) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b.xml", "a%20b.xml"},
        {"p@ss:w/rd", "p%40ss%3Aw%2Frd"},
        {"-._~Az09", "-._~Az09"},
        {"\xC3\xA9%", "%C3%A9%25"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(vcl::URLEncode(plain), encoded) << plain;
        EXPECT_EQ(vcl::URLDecode(encoded), plain) << encoded;
    }
    // Escapes that are not two hex digits stay as written.
    EXPECT_EQ(vcl::URLDecode("100%"), "100%");
    EXPECT_EQ(vcl::URLDecode("%4"), "%4");
    EXPECT_EQ(vcl::URLDecode("%zz%41"), "%zzA");
}

TEST(URLDownload, ErrorTable) {
    const struct {
        int curl;
        long response;
        int32_t message;
    } cases[] = {
        {CURLE_OK, 200, 0},
        {CURLE_COULDNT_CONNECT, 0, vcl::DownloadConnect},
        {CURLE_COULDNT_RESOLVE_HOST, 0, vcl::DownloadConnect},
        {CURLE_URL_MALFORMAT, 0, vcl::DownloadBadURL},
        {CURLE_HTTP_RETURNED_ERROR, 404, vcl::DownloadObject},
        {CURLE_HTTP_RETURNED_ERROR, 401, vcl::DownloadAuth},
        {CURLE_HTTP_RETURNED_ERROR, 403, vcl::DownloadSecurity},
        {CURLE_HTTP_RETURNED_ERROR, 504, vcl::DownloadTimeout},
        {CURLE_HTTP_RETURNED_ERROR, 500, vcl::DownloadRequestFailed},
        {CURLE_FILE_COULDNT_READ_FILE, 0, vcl::DownloadResource},
        {CURLE_REMOTE_FILE_NOT_FOUND, 550, vcl::DownloadObject},
        {CURLE_REMOTE_ACCESS_DENIED, 530, vcl::DownloadAuth},
        {CURLE_LOGIN_DENIED, 530, vcl::DownloadAuth},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, vcl::DownloadProtocol},
        {CURLE_OPERATION_TIMEDOUT, 0, vcl::DownloadTimeout},
        {CURLE_TOO_MANY_REDIRECTS, 0, vcl::DownloadRedirection},
        {CURLE_PEER_FAILED_VERIFICATION, 0, vcl::DownloadSecurity},
        {CURLE_SSL_SHUTDOWN_FAILED, 0, vcl::DownloadSecurity},
        {CURLE_GOT_NOTHING, 0, vcl::DownloadNoData},
        {CURLE_OUT_OF_MEMORY, 0, vcl::DownloadMemory},
        {CURLE_BAD_CONTENT_ENCODING, 0, vcl::DownloadFailed},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::FindDownloadError(c.curl, c.response), c.message) << c.curl;
}

// Downloads into a cache folder of the test's own; loopback never goes
// through a proxy.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
    }
    size_t cached() const {
        const std::string dir = home.path() + "/tessaform";
        if (!std::filesystem::exists(dir)) return 0;
        return size_t(std::distance(std::filesystem::directory_iterator(dir), {}));
    }
    TempDir home;
};

// Every caller gets the same rules: the agent it names, credentials to the
// server only, at most five redirects, never one to a local file.
TEST_F(Download, OneSetOfRules) {
    TempDir files;
    const std::string secret = files.write("secret", "local secret");
    LoopbackHttpServer server([&](const std::string& path, const std::string&) {
        if (path == "/data") return LoopbackHttpServer::Response(200, "payload");
        LoopbackHttpServer::Response r(302);
        if (path.rfind("/hop", 0) == 0) {
            const int left = std::stoi(path.substr(4));
            r.location = left == 0 ? "/data" : "/hop" + std::to_string(left - 1);
        } else {
            r.location = "file://" + secret;
        }
        return r;
    });

    const vcl::TDownloadResult ok =
        vcl::DownloadToUserCache("  " + server.url("/data", "u:pw"), "t-", "Agent/1");
    ASSERT_EQ(ok.Error, 0);
    EXPECT_EQ(download_test::read_file(ok.FileName), "payload");
    EXPECT_EQ(std::filesystem::path(ok.FileName).filename().string().rfind("t-", 0), 0u);
    const std::string request = server.requests().at(0);
    EXPECT_NE(request.find("User-Agent: Agent/1\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Authorization: Basic dTpwdw=="), std::string::npos) << request;
    // The cache name comes from the URL with its user name but not its
    // password: one user, one entry; another user (whose FTP paths start
    // elsewhere) or no user, another.
    EXPECT_EQ(vcl::DownloadToUserCache(server.url("/data", "u:other"), "t-").FileName, ok.FileName);
    const std::string other_user = vcl::DownloadToUserCache(server.url("/data", "v:pw"), "t-").FileName;
    const std::string no_user = vcl::DownloadToUserCache(server.url("/data"), "t-").FileName;
    EXPECT_NE(other_user, ok.FileName);
    EXPECT_NE(no_user, ok.FileName);
    EXPECT_NE(no_user, other_user);

    EXPECT_EQ(vcl::DownloadToUserCache(server.url("/hop4"), "t-").Error, 0); // five redirects
    const vcl::TDownloadResult six = vcl::DownloadToUserCache(server.url("/hop5"), "t-");
    EXPECT_EQ(six.Error, vcl::DownloadRedirection);
    EXPECT_EQ(vcl::DownloadToUserCache(server.url("/to-file"), "t-").Error, vcl::DownloadProtocol);
    EXPECT_EQ(cached(), 4u); // /data of three users and /hop4: the failures left nothing

    const vcl::TDownloadResult refused = vcl::DownloadToUserCache(
        "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closed_port()) + "/", "t-");
    EXPECT_EQ(refused.Error, vcl::DownloadConnect);
    EXPECT_EQ(refused.OSError, ECONNREFUSED);

    // A password typed with a '/' (user "127.0.0.1", or "ann@127.0.0.1",
    // password "<port>/pw") would go to the server in the path: refused
    // before anything is sent, by download and listing alike, and so is a
    // first folder that could be such a password and a host before a query.
    // An '@' in a deeper folder, or before a host that runs to the end, is
    // no password.
    const size_t sent = server.requests().size();
    for (const vcl::TDownloadResult& two_ways :
         {vcl::DownloadToUserCache(server.url("/pw@127.0.0.1/data"), "t-"),
          vcl::DownloadToUserCache(server.url("/pw@127.0.0.1/data", "ann"), "t-"),
          vcl::DownloadToUserCache(server.url("/sales@2024.cube?v=2"), "t-"),
          vcl::ListFTPDirectory(server.url("/pw@127.0.0.1/d/"))}) {
        EXPECT_EQ(two_ways.Error, vcl::DownloadBadURL);
        EXPECT_TRUE(two_ways.Ambiguous);
    }
    // A text libcurl reads no URL from, whose '@' after the authority may end
    // a user name or password holding a '/': refused with what to encode;
    // without such an '@', a bad URL only.
    const std::string port = std::to_string(LoopbackHttpServer::closed_port());
    for (const auto& [url, unencoded] :
         {std::pair<std::string, bool>{"http://ann%40corp.com:2024/pw@127.0.0.1:" + port + "/data", true},
          {"ftp://ann%40corp.com:2024/pw@127.0.0.1:" + port + "/d/", true},
          {"http://127.0.0.1:" + port + "x/data", false}}) {
        const vcl::TDownloadResult bad =
            url.back() == '/' ? vcl::ListFTPDirectory(url) : vcl::DownloadToUserCache(url, "t-");
        EXPECT_EQ(bad.Error, vcl::DownloadBadURL) << url;
        EXPECT_EQ(bad.Unencoded, unencoded) << url;
        EXPECT_FALSE(bad.Ambiguous) << url;
    }
    EXPECT_EQ(server.requests().size(), sent);
    for (const char* path : {"/reports/sales@2024.cube", "/sales@2024.cube"}) {
        vcl::DownloadToUserCache(server.url(path), "t-");
        EXPECT_EQ(server.requests().back().rfind("GET " + std::string(path) + " ", 0), 0u)
            << server.requests().back();
    }
    EXPECT_EQ(server.requests().size(), sent + 2);
}

// A download reads what it wrote, through its handle, after another download
// of the same URL has put a different answer under the cache name.
TEST_F(Download, ReadsItsOwnDownload) {
    int served = 0;
    LoopbackHttpServer server([&](const std::string&, const std::string&) {
        return LoopbackHttpServer::Response(200, "answer " + std::to_string(++served));
    });
    const vcl::TDownloadResult first = vcl::DownloadToUserCache(server.url("/d"), "t-");
    const vcl::TDownloadResult second = vcl::DownloadToUserCache(server.url("/d"), "t-");
    ASSERT_TRUE(first.Handle && second.Handle);
    ASSERT_EQ(first.FileName, second.FileName);
    const auto read_all = [](int fd) {
        std::string text;
        char buffer[64];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
        return text;
    };
    EXPECT_EQ(read_all(first.Handle.Get()), "answer 1");
    EXPECT_EQ(read_all(second.Handle.Get()), "answer 2");
    EXPECT_EQ(download_test::read_file(first.FileName), "answer 2");
}

// Size cap, stop and a failing callback end the transfer with the reason
// told apart, and leave nothing in the cache.
TEST_F(Download, EndsEarlyWithItsReason) {
    LoopbackHttpServer server([](const std::string& path, const std::string&) {
        LoopbackHttpServer::Response r;
        r.endless = path == "/endless";
        r.trickle = !r.endless;
        return r;
    });
    setenv("TESSAFORM_DOWNLOAD_MAX_BYTES", "100000", 1);
    const vcl::TDownloadResult big = vcl::DownloadToUserCache(server.url("/endless"), "t-");
    unsetenv("TESSAFORM_DOWNLOAD_MAX_BYTES");
    EXPECT_EQ(big.Error, vcl::DownloadFailed);
    EXPECT_TRUE(big.OverSize);
    EXPECT_FALSE(big.Stopped);

    const vcl::TDownloadResult stopped =
        vcl::DownloadToUserCache(server.url("/trickle"), "t-", {},
                                 [](uint64_t, uint64_t, uint32_t, const std::string&) { return false; });
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_NE(stopped.Error, 0);
    const vcl::TDownloadResult failed = vcl::DownloadToUserCache(
        server.url("/trickle"), "t-", {}, [](uint64_t, uint64_t, uint32_t, const std::string&) -> bool {
            throw std::runtime_error("callback failed");
        });
    EXPECT_TRUE(failed.Stopped);
    EXPECT_EQ(cached(), 0u);
}

} // namespace
