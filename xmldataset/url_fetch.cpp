#include "xmldataset/url_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"
#include "platform/os/search.h"
#include "platform/os/user_cache.h"

namespace Xmlds_dataset::net {

namespace {

// The download messages, numbered as the cube component numbers them.
enum : int {
    download_memory = 133,
    download_bad_url = 134,
    download_connect = 135,
    download_resource = 136,
    download_object = 137,
    download_no_data = 138,
    download_timeout = 139,
    download_protocol = 140,
    download_redirection = 141,
    download_auth = 142,
    download_security = 143,
    download_request_failed = 144,
    download_failed = 145,
};

const char* download_text(int message) {
    switch (message) {
    case download_memory:
        return "Insufficient memory to download '%s'.";
    case download_bad_url:
        return "Bad URL '%s' specified.";
    case download_connect:
        return "Cannot connect to the server specified by URL '%s'.";
    case download_resource:
        return "The resource '%s' is not found.";
    case download_object:
        return "The object '%s' is not found on the server.";
    case download_no_data:
        return "No data is available for '%s'.";
    case download_timeout:
        return "The download was timed out.";
    case download_protocol:
        return "Unknown protocol specified in URL '%s'.";
    case download_redirection:
        return "Redirection failed.";
    case download_auth:
        return "Authentication is required to access the resource.";
    case download_security:
        return "A security problem occurred.";
    case download_request_failed:
        return "Request to the server failed.";
    default:
        return "Data downloading failed.";
    }
}

int download_message(CURLcode rc, long response) {
    switch (rc) {
    case CURLE_OUT_OF_MEMORY:
        return download_memory;
    case CURLE_URL_MALFORMAT:
        return download_bad_url;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return download_connect;
    case CURLE_HTTP_RETURNED_ERROR:
        if (response == 401 || response == 407) return download_auth;
        if (response == 403) return download_security;
        if (response == 404 || response == 410) return download_resource;
        return download_request_failed;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_REMOTE_ACCESS_DENIED:
        return download_resource;
    case CURLE_FTP_COULDNT_RETR_FILE:
        return download_object;
    case CURLE_GOT_NOTHING:
        return download_no_data;
    case CURLE_OPERATION_TIMEDOUT:
        return download_timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return download_protocol;
    case CURLE_TOO_MANY_REDIRECTS:
        return download_redirection;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return download_auth;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return download_security;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return download_request_failed;
    default:
        return download_failed;
    }
}

[[noreturn]] void raise_download_error(int message, const std::string& url, int osError) {
    const std::string clean = strip_credentials(url);
    throw vcl::EOSError(vorn::format_to_string(download_text(message), clean.c_str()), osError);
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

std::string trim_leading_blanks(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Options every transfer shares.
CurlHandle make_handle(const std::string& url) {
    global_init();
    CurlHandle h(curl_easy_init());
    if (!h) raise_download_error(download_memory, url, 0);
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "TQuorvelXMLDataSet");
    return h;
}

long response_code(CURL* c) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

int os_errno(CURL* c) {
    long e = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &e);
    return static_cast<int>(e);
}

// A listing larger than this is refused rather than held in memory.
constexpr size_t kMaxListingBytes = 16u << 20;

struct Listing {
    std::string text;
    bool too_large = false;
};

size_t collect_listing(char* data, size_t size, size_t count, void* user) {
    auto* listing = static_cast<Listing*>(user);
    const size_t n = size * count;
    if (listing->text.size() + n > kMaxListingBytes) {
        listing->too_large = true;
        return 0;
    }
    listing->text.append(data, n);
    return n;
}

// Runs a listing command on the directory URL; the curl result.
CURLcode run_listing(const std::string& dirUrl, bool mlsd, Listing& listing, long& response, int& osError) {
    CurlHandle h = make_handle(dirUrl);
    CURL* c = h.get();
    if (mlsd)
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "MLSD");
    else
        curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect_listing);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &listing);
    const CURLcode rc = curl_easy_perform(c);
    response = response_code(c);
    osError = os_errno(c);
    return rc;
}

bool usable_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7F || ch == '/') return false;
    return true;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// MLSD lines are "fact=value;...; name": only entries of type file count.
std::vector<std::string> parse_mlsd(const std::string& text) {
    std::vector<std::string> names;
    for (const std::string& line : split_lines(text)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::string facts = line.substr(0, space);
        for (char& ch : facts) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const bool file = ("; " + facts).find(";type=file;") != std::string::npos;
        std::string name = line.substr(space + 1);
        if (file && usable_name(name)) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> parse_nlst(const std::string& text) {
    std::vector<std::string> names;
    for (std::string line : split_lines(text)) {
        const size_t slash = line.rfind('/');
        if (slash != std::string::npos) line.erase(0, slash + 1);
        if (usable_name(line)) names.push_back(std::move(line));
    }
    return names;
}

} // namespace

std::string strip_credentials(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

FtpLocation split_ftp_url(const std::string& url) {
    FtpLocation location;
    const std::string trimmed = trim_leading_blanks(url);
    const size_t scheme = trimmed.find("://");
    const size_t authorityEnd =
        scheme == std::string::npos ? std::string::npos : trimmed.find('/', scheme + 3);
    if (authorityEnd == std::string::npos) {
        location.prefix = trimmed + "/";
        return location;
    }
    const size_t slash = trimmed.rfind('/');
    location.prefix = trimmed.substr(0, slash + 1);
    const std::string raw = trimmed.substr(slash + 1);
    if (!raw.empty()) {
        global_init();
        int length = 0;
        char* decoded = curl_easy_unescape(nullptr, raw.c_str(), static_cast<int>(raw.size()), &length);
        if (!decoded) raise_download_error(download_memory, url, 0);
        location.pattern.assign(decoded, static_cast<size_t>(length));
        curl_free(decoded);
    }
    return location;
}

std::vector<std::string> list_ftp_directory(const FtpLocation& location) {
    Listing listing;
    long response = 0;
    int osError = 0;
    CURLcode rc = run_listing(location.prefix, true, listing, response, osError);
    std::vector<std::string> names;
    if (rc == CURLE_OK) {
        names = parse_mlsd(listing.text);
    } else if (rc == CURLE_FTP_COULDNT_RETR_FILE && response >= 500 && response <= 504) {
        // A server without MLSD: plain names, which cannot tell files from
        // folders.
        listing = Listing();
        rc = run_listing(location.prefix, false, listing, response, osError);
        if (rc == CURLE_OK) names = parse_nlst(listing.text);
    }
    if (listing.too_large) raise_download_error(download_failed, location.prefix, 0);
    if (rc != CURLE_OK) raise_download_error(download_message(rc, response), location.prefix, osError);
    if (location.pattern.empty()) return names;
    std::vector<std::string> matched;
    for (std::string& name : names)
        if (vcl::MatchesWildcard(name, location.pattern)) matched.push_back(std::move(name));
    return matched;
}

std::string ftp_entry_url(const FtpLocation& location, const std::string& name) {
    global_init();
    char* escaped = curl_easy_escape(nullptr, name.c_str(), static_cast<int>(name.size()));
    if (!escaped) raise_download_error(download_memory, location.prefix, 0);
    std::string url = location.prefix + escaped;
    curl_free(escaped);
    return url;
}

std::string cache_directory() {
    return vcl::UserCacheDirectory();
}

std::string download_to_cache(const std::string& url) {
    const std::string target = trim_leading_blanks(url);
    vcl::TUserCacheFile file("xml-", strip_credentials(target));
    CurlHandle h = make_handle(target);
    CURL* c = h.get();
    const vcl::TDownloadLimits limits = vcl::DownloadLimits();
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.TimeLimit);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     curl_off_t(std::min<uint64_t>(limits.MaxBytes, INT64_MAX)));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &vcl::TUserCacheFile::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &file);
    const auto start = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        const std::string clean = strip_credentials(target);
        if (file.OverLimit() || rc == CURLE_FILESIZE_EXCEEDED) {
            file.Discard();
            throw vcl::EOSError(vcl::DownloadSizeLimitText(clean), EFBIG);
        }
        if (rc == CURLE_OPERATION_TIMEDOUT && vcl::DownloadTimedOut(start, limits.TimeLimit)) {
            file.Discard();
            throw vcl::EOSError(vcl::DownloadTimeLimitText(clean), ETIMEDOUT);
        }
        const int message =
            rc == CURLE_WRITE_ERROR ? download_failed : download_message(rc, response_code(c));
        const int e = rc == CURLE_WRITE_ERROR ? errno : os_errno(c);
        file.Discard();
        raise_download_error(message, target, e);
    }
    if (!file.Finish()) raise_download_error(download_failed, target, errno);
    return file.Commit();
}

} // namespace Xmlds_dataset::net
