#include "components/cube/url_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"
#include "platform/os/paths.h"
#include "platform/os/user_cache.h"

namespace Quorvelcube {

namespace {

[[noreturn]] void raise_download_error(int32_t message, const std::string& target) {
    throw EOLAPLoadingFailed(message, {StripURLCredentials(target)});
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// Hands libcurl's progress notices to the caller's callback and remembers
// whether it asked to stop, so a stop reported as some other failure still
// counts as a stop.
struct TDownloadProgressCall {
    const TDownloadProgress* FOnProgress = nullptr;
    CURL* FHandle = nullptr;
    bool FAborted = false;

    static int OnProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto* call = static_cast<TDownloadProgressCall*>(self);
        if (!call->FOnProgress || !*call->FOnProgress) return 0;
        long response = 0;
        curl_easy_getinfo(call->FHandle, CURLINFO_RESPONSE_CODE, &response);
        bool go_on = false;
        try {
            go_on = (*call->FOnProgress)(static_cast<uint64_t>(dlnow < 0 ? 0 : dlnow),
                                         static_cast<uint64_t>(dltotal < 0 ? 0 : dltotal),
                                         static_cast<uint32_t>(response), std::string());
        } catch (...) {
            // An exception cannot cross libcurl; a callback that fails stops
            // the download.
        }
        call->FAborted = !go_on;
        return go_on ? 0 : 1;
    }
};

std::string trim_leading_blanks(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Downloads target into the cache; returns the cache file's name.
std::string download(const std::string& target, const TDownloadProgress& progress) {
    const std::string url = trim_leading_blanks(target);
    vcl::TUserCacheFile file("cube-", StripURLCredentials(url));

    global_init();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) raise_download_error(ERR_DOWNLOAD_MEMORY, target);
    CURL* c = handle.get();
    TDownloadProgressCall call{&progress, c, false};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Signals would reach whichever thread runs the download.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    const vcl::TDownloadLimits limits = vcl::DownloadLimits();
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.TimeLimit);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     curl_off_t(std::min<uint64_t>(limits.MaxBytes, INT64_MAX)));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &vcl::TUserCacheFile::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &file);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TDownloadProgressCall::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
    const auto start = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        long response = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response);
        file.Discard();
        if (rc == CURLE_ABORTED_BY_CALLBACK || call.FAborted)
            throw EOLAPLoadingTerminated(ERR_DOWNLOAD_TERMINATED);
        const std::string clean = StripURLCredentials(target);
        if (file.OverLimit() || rc == CURLE_FILESIZE_EXCEEDED)
            throw EOLAPLoadingFailed(ERR_DOWNLOAD_FAILED, "%s", {vcl::DownloadSizeLimitText(clean)});
        if (rc == CURLE_OPERATION_TIMEDOUT && vcl::DownloadTimedOut(start, limits.TimeLimit))
            throw EOLAPLoadingFailed(ERR_DOWNLOAD_TIMEOUT, "%s", {vcl::DownloadTimeLimitText(clean)});
        raise_download_error(FindDownloadError(rc, response), target);
    }
    if (!file.Finish()) raise_download_error(ERR_DOWNLOAD_FAILED, target);
    return file.Commit();
}

} // namespace

bool IsURL(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) ++i;
    return i - start >= 2 && text.compare(i, 3, "://") == 0;
}

std::string URLToLocalPath(const std::string& text) {
    if (IsURL(text)) return text;
    const std::string full = vcl::ExpandFileName(text);
    if (full.empty()) vcl::RaiseLastOSError();
    return full;
}

std::string URLDownloadToCache(const std::string& url, const TDownloadProgress& progress) {
    const std::string target = URLToLocalPath(url);
    if (IsURL(target)) return download(target, progress);
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        raise_download_error(ERR_DOWNLOAD_RESOURCE, target);
    return target;
}

int32_t FindDownloadError(int curl_result, long response_code) {
    switch (static_cast<CURLcode>(curl_result)) {
    case CURLE_OK:
        return 0;
    case CURLE_OUT_OF_MEMORY:
        return ERR_DOWNLOAD_MEMORY;
    case CURLE_URL_MALFORMAT:
        return ERR_DOWNLOAD_BADURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return ERR_DOWNLOAD_CONNECT;
    case CURLE_FILE_COULDNT_READ_FILE:
        return ERR_DOWNLOAD_RESOURCE;
    case CURLE_HTTP_RETURNED_ERROR:
        switch (response_code) {
        case 401:
        case 407:
            return ERR_DOWNLOAD_AUTH;
        case 403:
            return ERR_DOWNLOAD_SECURITY;
        case 404:
        case 410:
            return ERR_DOWNLOAD_OBJECT;
        case 408:
        case 504:
            return ERR_DOWNLOAD_TIMEOUT;
        default:
            return ERR_DOWNLOAD_REQFAILED;
        }
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return ERR_DOWNLOAD_OBJECT;
    case CURLE_GOT_NOTHING:
        return ERR_DOWNLOAD_NODATA;
    case CURLE_OPERATION_TIMEDOUT:
        return ERR_DOWNLOAD_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERR_DOWNLOAD_PROTOCOL;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERR_DOWNLOAD_REDIRECTION;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
        return ERR_DOWNLOAD_AUTH;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return ERR_DOWNLOAD_SECURITY;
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
        return ERR_DOWNLOAD_REQFAILED;
    default:
        return ERR_DOWNLOAD_FAILED;
    }
}

std::string StripURLCredentials(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    if (end == start) return url;
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

std::string DownloadCacheDirectory() {
    return vcl::UserCacheDirectory();
}

} // namespace Quorvelcube
