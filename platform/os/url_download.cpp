#include "platform/os/url_download.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/os/user_cache.h"

namespace vcl {

namespace {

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

// A handle with the rules every transfer shares; null when libcurl has no
// memory for one.
CurlHandle make_handle(const std::string& url, const std::string& agent, const TDownloadLimits& limits) {
    global_init();
    CurlHandle h(curl_easy_init());
    if (!h) return h;
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps,file");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Signals would reach whichever thread runs the transfer.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.TimeLimit);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     curl_off_t(std::min<uint64_t>(limits.MaxBytes, INT64_MAX)));
    if (!agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    return h;
}

bool parses_as_url(const std::string& text) {
    CURLU* u = curl_url();
    if (!u) return false;
    const bool parsed = curl_url_set(u, CURLUPART_URL, text.c_str(),
                                     CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) == CURLUE_OK;
    curl_url_cleanup(u);
    return parsed;
}

// A host as it stands between '@' and the path: a name (letters, digits,
// "-._~", percent escapes, bytes of other scripts) or an address in
// brackets, with or without ":port".
bool is_host(const std::string& s, size_t from, size_t to) {
    size_t i = from;
    if (i < to && s[i] == '[') {
        const size_t close = s.find(']', i);
        if (close == std::string::npos || close >= to) return false;
        i = close + 1;
    } else {
        while (i < to &&
               (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '.' || s[i] == '_' ||
                s[i] == '~' || s[i] == '%' || static_cast<unsigned char>(s[i]) >= 0x80))
            ++i;
        if (i == from) return false;
    }
    if (i < to && s[i] == ':')
        for (++i; i < to && std::isdigit(static_cast<unsigned char>(s[i]));) ++i;
    return i == to;
}

// How a URL's user name and password are read. libcurl ends the authority
// at the first '/', '?' or '#' and the user name and password at the first
// '@' before it. Where libcurl reads no password, a person may have meant a
// user name or password that holds a '/', '?' or '#' as it stands, and so an
// '@' further on, when a host follows it:
// - after a host "name:digits" (or "name:"), with or without a user name
//   before it: the password "digits" and what follows up to that '@'
//   ("ann@corp.example:2024/pw@host", an e-mail address as user name);
// - after a '/' ending an authority without credentials, a first folder
//   holding a ':' before that '@': the user name "authority/folder"
//   ("corp/bob:pw@host", a domain user), and the password after that ':'.
// That '@' is the last one up to the next '/' that a host and then a '/'
// follow, or the last one of the first folder's name that a host follows up
// to a '?' or '#' ending that name. Such a text reads two ways. An '@' deeper
// in the path, after a password libcurl reads, or before a host that runs to
// the end of the text (the other reading would ask a host for "/", which is
// no file) ends nothing. Where libcurl reads no URL (nothing is sent), or
// one whose scheme ends before "://" ("ab:/cd://u@h@x", which no download
// takes for a URL), this split alone decides: an '@' of its authority
// counts when a host follows it, an '@' further on when a ':' comes before
// it and a host and then a '/' follow it, and failing any of these the last
// '@' of the text.
struct TURLReading {
    size_t start = std::string::npos;         // after "://"
    size_t host = std::string::npos;          // where the host libcurl reads starts
    size_t authority_end = std::string::npos; // where libcurl's authority ends
    size_t password = std::string::npos;      // reading two ways: where the password a person may mean starts
    size_t password_end = std::string::npos;  // and its '@'
    bool credentials = false;                 // the text up to host is left out of what is shown
    bool parts = false;                       // the host holds an '@' (an IPv6 zone id's)
    bool two_ways() const { return password != std::string::npos; }
};

// The last '@' of url(from, to) that a host follows up to `to`; npos if
// none.
size_t at_before_host(const std::string& url, size_t from, size_t to) {
    if (to <= from + 1) return std::string::npos;
    const size_t at = url.rfind('@', to - 1);
    return at != std::string::npos && at > from && is_host(url, at + 1, to) ? at : std::string::npos;
}

// Where a password that a person may have meant starts and ends (its '@'),
// for a URL whose host libcurl reads from `from` to authority_end, with no
// password before it; npos where none. A domain user counts only where
// domain_user is set (no user name before `from`).
std::pair<size_t, size_t> password_in_path(const std::string& url, size_t from, size_t authority_end,
                                           bool domain_user) {
    constexpr size_t none = std::string::npos;
    if (authority_end >= url.size()) return {none, none};
    const size_t next_slash = url.find('/', authority_end + 1);
    size_t at = next_slash == none ? none : at_before_host(url, authority_end, next_slash);
    // Not up to the end of the text: the other reading would ask that host
    // for "/", which names no file.
    if (at == none)
        if (const size_t folder_end = url.find_first_of("/?#", authority_end + 1); folder_end != none)
            at = at_before_host(url, authority_end, folder_end);
    if (at == none) return {none, none};
    // The port's ':' follows the ']' of an IPv6 address.
    size_t colon = url.find(':', from);
    if (url[from] == '[')
        if (const size_t close = url.find(']', from); close != none && url[close + 1] == ':')
            colon = close + 1;
    if (colon != from && colon < authority_end &&
        std::all_of(url.begin() + colon + 1, url.begin() + authority_end,
                    [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
        return {colon + 1, at};
    if (domain_user && url[authority_end] == '/')
        if (const size_t in_folder = url.find(':', authority_end + 1); in_folder < at)
            return {in_folder + 1, at};
    return {none, none};
}

TURLReading read_url(const std::string& url) {
    TURLReading r;
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return r;
    r.start = r.host = scheme + 3;
    const size_t first = url.find_first_not_of(' ');
    // libcurl ends the scheme at the first ':'; where that is not the one of
    // "://", its reading is not this split, and it counts as none.
    const bool parses = url.find(':', first) == scheme && parses_as_url(url.substr(first));
    // A file URL that libcurl reads holds a path only.
    if (parses && scheme - first == 4 && strncasecmp(url.c_str() + first, "file", 4) == 0) return r;
    size_t from = r.start;
    // libcurl takes a third slash for part of "://".
    if (parses && from < url.size() && url[from] == '/') ++from;
    const size_t authority_end = std::min(url.find_first_of("/?#", from), url.size());
    r.authority_end = authority_end;
    if (parses) {
        r.host = from;
        const size_t at = url.find('@', from);
        if (at < authority_end) {
            r.host = at + 1;
            r.credentials = true;
            // libcurl takes an '@' after the first for part of the host (an
            // IPv6 zone id), where a person would read the last one as the
            // end of the password.
            r.parts = url.find('@', at + 1) < authority_end;
            if (!r.parts && url.find(':', from) > at)
                std::tie(r.password, r.password_end) = password_in_path(url, at + 1, authority_end, false);
        } else {
            std::tie(r.password, r.password_end) = password_in_path(url, from, authority_end, true);
        }
        return r;
    }
    const size_t colon = url.find(':', from);
    size_t host = std::string::npos;
    for (size_t at = url.find('@', from); at != std::string::npos; at = url.find('@', at + 1)) {
        const size_t host_end = std::min(url.find_first_of("/?#", at + 1), url.size());
        const bool before_host = is_host(url, at + 1, host_end);
        if (at < authority_end ? before_host
                               : colon < at && before_host && host_end < url.size() && url[host_end] == '/')
            host = at + 1;
    }
    if (host == std::string::npos) {
        const size_t last = url.rfind('@');
        if (last != std::string::npos && last >= from) host = last + 1;
    }
    if (host != std::string::npos) {
        r.host = host;
        r.credentials = true;
    }
    return r;
}

// The URL shown from its host on, for a URL whose host (an IPv6 address
// whose zone id holds an '@') runs from `host` to authority_end: each '@'
// of it written %40, so that no reader takes the text before it for a
// password, or, where libcurl would then read no URL (it takes zone ids of
// a few characters only), without the zone id (from its '%' to the ']').
// Made of the text as it stands, never of libcurl's parts: those need not
// be this split's.
std::string shown_from_split(const std::string& url, size_t start, size_t host, size_t authority_end) {
    std::string authority;
    for (size_t i = host; i < authority_end; ++i) authority += url[i] == '@' ? "%40" : std::string(1, url[i]);
    const auto shown_with = [&](const std::string& text) {
        return url.substr(0, start) + text + url.substr(authority_end);
    };
    const std::string shown = shown_with(authority);
    if (parses_as_url(shown.substr(shown.find_first_not_of(' ')))) return shown;
    const size_t zone = authority.find('%');
    const size_t close = authority.find(']', zone);
    if (close != std::string::npos) authority.erase(zone, close - zone);
    return shown_with(authority);
}

// Whether libcurl reads no URL from the text, which holds an '@' after the
// first '/', '?' or '#' of what follows "://": most likely a user name or
// password that holds one of those as it stands.
bool unencoded(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const size_t end = url.find_first_of("/?#", scheme + 3);
    return end != std::string::npos && url.find('@', end) != std::string::npos &&
           !parses_as_url(url.substr(std::min(url.find_first_not_of(' '), url.size())));
}

// Whether the URL reads two ways, or not at all with what may be
// credentials in it, and then the result that says so.
bool refuse_two_ways(const std::string& url, TDownloadResult& result) {
    result.Ambiguous = read_url(url).two_ways();
    result.Unencoded = !result.Ambiguous && unencoded(url);
    if (!result.Ambiguous && !result.Unencoded) return false;
    result.Error = DownloadBadURL;
    result.OSError = EINVAL;
    return true;
}

// The cache key of a URL: libcurl's reading of it without the password (the
// user name stays: FTP paths start in each user's home folder), or the text
// as it is where libcurl reads no URL. Only its hash names a file.
std::string cache_key(const std::string& url) {
    std::string key = url;
    CURLU* u = curl_url();
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) key = text;
        curl_free(text);
    }
    curl_url_cleanup(u);
    return key;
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

// Fills in why a transfer that started at `start` failed with rc.
void describe_failure(TDownloadResult& result, CURL* c, CURLcode rc,
                      std::chrono::steady_clock::time_point start, const TDownloadLimits& limits) {
    result.Error = FindDownloadError(rc, response_code(c));
    result.OSError = os_errno(c);
    if (rc == CURLE_FILESIZE_EXCEEDED) {
        result.Error = DownloadFailed;
        result.OverSize = true;
        result.OSError = EFBIG;
    } else if (rc == CURLE_OPERATION_TIMEDOUT && DownloadTimedOut(start, limits.TimeLimit)) {
        result.OverTime = true;
        result.OSError = ETIMEDOUT;
    }
}

// Hands libcurl's progress notices to the caller's callback and remembers
// whether it asked to stop, so a stop reported as some other failure still
// counts as a stop.
struct TProgressCall {
    const TDownloadProgress* FOnProgress = nullptr;
    CURL* FHandle = nullptr;
    bool FAborted = false;

    static int OnProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto* call = static_cast<TProgressCall*>(self);
        if (!call->FOnProgress || !*call->FOnProgress) return 0;
        bool go_on = false;
        try {
            go_on = (*call->FOnProgress)(static_cast<uint64_t>(dlnow < 0 ? 0 : dlnow),
                                         static_cast<uint64_t>(dltotal < 0 ? 0 : dltotal),
                                         static_cast<uint32_t>(response_code(call->FHandle)), std::string());
        } catch (...) {
            // An exception cannot cross libcurl; a callback that fails stops
            // the download.
        }
        call->FAborted = !go_on;
        return go_on ? 0 : 1;
    }
};

constexpr size_t kMaxListingBytes = 16u << 20;

struct Listing {
    std::string text;
    bool too_large = false;

    static size_t Collect(char* data, size_t size, size_t count, void* user) {
        auto* listing = static_cast<Listing*>(user);
        const size_t n = size * count;
        if (listing->text.size() + n > kMaxListingBytes) {
            listing->too_large = true;
            return 0;
        }
        listing->text.append(data, n);
        return n;
    }
};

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

// One listing command on the directory; its result, with the text in
// listing when it succeeded.
TDownloadResult run_listing(const std::string& dirURL, const std::string& agent, bool mlsd, Listing& listing,
                            CURLcode& rc, long& response) {
    TDownloadResult result;
    const TDownloadLimits limits = DownloadLimits();
    CurlHandle h = make_handle(dirURL, agent, limits);
    if (!h) {
        rc = CURLE_OUT_OF_MEMORY;
        result.Error = DownloadMemory;
        return result;
    }
    CURL* c = h.get();
    if (mlsd)
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "MLSD");
    else
        curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Listing::Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &listing);
    const auto start = std::chrono::steady_clock::now();
    rc = curl_easy_perform(c);
    response = response_code(c);
    if (listing.too_large) {
        result.Error = DownloadFailed;
        result.OSError = EFBIG;
    } else if (rc != CURLE_OK) {
        describe_failure(result, c, rc, start, limits);
    }
    return result;
}

} // namespace

int32_t FindDownloadError(int curl_result, long response_code) {
    switch (static_cast<CURLcode>(curl_result)) {
    case CURLE_OK:
        return 0;
    case CURLE_OUT_OF_MEMORY:
        return DownloadMemory;
    case CURLE_URL_MALFORMAT:
        return DownloadBadURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return DownloadConnect;
    case CURLE_FILE_COULDNT_READ_FILE:
        return DownloadResource;
    case CURLE_HTTP_RETURNED_ERROR:
        switch (response_code) {
        case 401:
        case 407:
            return DownloadAuth;
        case 403:
            return DownloadSecurity;
        case 404:
        case 410:
            return DownloadObject;
        case 408:
        case 504:
            return DownloadTimeout;
        default:
            return DownloadRequestFailed;
        }
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
        return DownloadObject;
    case CURLE_GOT_NOTHING:
        return DownloadNoData;
    case CURLE_OPERATION_TIMEDOUT:
        return DownloadTimeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return DownloadProtocol;
    case CURLE_TOO_MANY_REDIRECTS:
        return DownloadRedirection;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
        return DownloadAuth;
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
        return DownloadSecurity;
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
        return DownloadRequestFailed;
    default:
        return DownloadFailed;
    }
}

size_t URLHostStart(const std::string& url) {
    return read_url(url).host;
}

std::string StripURLCredentials(const std::string& url) {
    const TURLReading r = read_url(url);
    if (r.two_ways()) return url.substr(0, r.password) + "***" + url.substr(r.password_end);
    if (!r.credentials) return url;
    if (r.parts) return shown_from_split(url, r.start, r.host, r.authority_end);
    return url.substr(0, r.start) + url.substr(r.host);
}

bool URLReadsTwoWays(const std::string& url) {
    return read_url(url).two_ways();
}

namespace {
const char kEncodingAdvice[] = "a '/', '?', '#' or '@' in a user name or password must be percent-encoded "
                               "(%2F, %3F, %23, %40), and an '@' in the path may be written %40.";
}

std::string AmbiguousURLText(const std::string& url) {
    return "The URL '" + url + "' can be read with two different hosts: " + kEncodingAdvice;
}

std::string UnencodedURLText(const std::string& url) {
    return "The URL '" + url +
           "', shown without its user name and password, is no URL as written: " + kEncodingAdvice;
}

std::string URLDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [](char c) {
        const int ch = std::tolower(static_cast<unsigned char>(c));
        return ch <= '9' ? ch - '0' : ch - 'a' + 10;
    };
    const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string URLEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
    }
    return out;
}

TDownloadResult DownloadToUserCache(const std::string& url, const std::string& prefix,
                                    const std::string& agent, const TDownloadProgress& progress) {
    const std::string target = trim_leading_blanks(url);
    TDownloadResult result;
    if (refuse_two_ways(target, result)) return result;
    TUserCacheFile file(prefix, cache_key(target));
    const TDownloadLimits limits = DownloadLimits();
    CurlHandle h = make_handle(target, agent, limits);
    if (!h) {
        result.Error = DownloadMemory;
        return result;
    }
    CURL* c = h.get();
    TProgressCall call{&progress, c, false};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TUserCacheFile::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &file);
    if (progress) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TProgressCall::OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
    }
    const auto start = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        file.Discard();
        if (rc == CURLE_ABORTED_BY_CALLBACK || call.FAborted) {
            result.Error = FindDownloadError(rc, response_code(c));
            result.Stopped = true;
        } else if (file.OverLimit()) {
            result.Error = DownloadFailed;
            result.OverSize = true;
            result.OSError = EFBIG;
        } else if (rc == CURLE_WRITE_ERROR) {
            result.Error = DownloadFailed;
            result.OSError = file.ErrorCode();
        } else {
            describe_failure(result, c, rc, start, limits);
        }
        return result;
    }
    if (!file.Finish()) {
        result.Error = DownloadFailed;
        result.OSError = errno;
        return result;
    }
    result.FileName = file.Commit(result.Handle);
    return result;
}

TDownloadResult ListFTPDirectory(const std::string& dirURL, const std::string& agent) {
    if (TDownloadResult refused; refuse_two_ways(dirURL, refused)) return refused;
    Listing listing;
    CURLcode rc = CURLE_OK;
    long response = 0;
    TDownloadResult result = run_listing(dirURL, agent, true, listing, rc, response);
    if (result.Error == 0) {
        result.Names = parse_mlsd(listing.text);
    } else if (rc == CURLE_FTP_COULDNT_RETR_FILE && response >= 500 && response <= 504) {
        // A server without MLSD: plain names, which cannot tell files from
        // folders.
        listing = Listing();
        result = run_listing(dirURL, agent, false, listing, rc, response);
        if (result.Error == 0) result.Names = parse_nlst(listing.text);
    }
    return result;
}

} // namespace vcl
