// URLs over arbitrary text, as rule files and dataset files name them: the
// text shown in messages and logs, where its host starts, and whether the
// URL reads two ways. Nothing here may fail. A shown text is never longer
// than the URL but for the "***" that masks a password of a URL that reads
// two ways and the "%40" that an '@' of a zone id becomes; but for that
// mask it is made of the URL's own text, in its order, with pieces left out
// (a "%40" standing for an '@'); a text without "://" shows as it is; and
// where the program downloads a URL (a scheme and "://" at its start, and
// it does not read two ways) libcurl reads no password from what is shown,
// and the host and port it reads from what is shown are those it reads from
// the URL, and so is the zone id where one is shown. (libcurl also reads
// "http:/user:password@host", which the program takes for a file name.)
#include "fuzz/fuzz_target.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/os/url_download.h"

namespace {

// What libcurl reads from the text (leading blanks left out, as a download
// takes it): whether it reads a URL, its password, host, zone id
// (percent-decoded) and port.
struct Reading {
    bool url = false;
    std::string password, host, zone, port;
};

Reading read(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    Reading r;
    CURLU* u = curl_url();
    if (u && curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        r.url = true;
        const auto get = [u](CURLUPart part, std::string& into) {
            char* value = nullptr;
            if (curl_url_get(u, part, &value, 0) == CURLUE_OK && value) into = value;
            curl_free(value);
        };
        get(CURLUPART_PASSWORD, r.password);
        get(CURLUPART_HOST, r.host);
        get(CURLUPART_ZONEID, r.zone);
        r.zone = vcl::URLDecode(r.zone);
        get(CURLUPART_PORT, r.port);
    }
    curl_url_cleanup(u);
    return r;
}

// Whether `shown` is `url` with pieces left out, once every "%40" of
// either reads as '@'.
bool taken_from(const std::string& shown, const std::string& url) {
    const auto at_for_escape = [](std::string text) {
        for (size_t at = text.find("%40"); at != std::string::npos; at = text.find("%40", at + 1))
            text.replace(at, 3, "@");
        return text;
    };
    const std::string from = at_for_escape(url);
    size_t i = 0;
    for (const char ch : at_for_escape(shown)) {
        i = from.find(ch, i);
        if (i == std::string::npos) return false;
        ++i;
    }
    return true;
}

// A scheme and "://" after leading blanks: what the program downloads.
bool downloaded(const std::string& text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos || !std::isalpha(static_cast<unsigned char>(text[i]))) return false;
    while (++i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                                 text[i] == '-' || text[i] == '.')) {
    }
    return text.compare(i, 3, "://") == 0;
}

} // namespace

TESSAFORM_FUZZ_TARGET(url_text) {
    using namespace vcl;
    const std::string url(reinterpret_cast<const char*>(data), size);
    if (url.find('\0') != std::string::npos) return 0;
    const std::string shown = StripURLCredentials(url);
    const size_t host = URLHostStart(url);
    const bool two_ways = URLReadsTwoWays(url);
    const size_t ats = static_cast<size_t>(std::count(url.begin(), url.end(), '@'));
    if (shown.size() > url.size() + (two_ways ? 3 : 2 * ats)) std::abort();
    if (two_ways && shown.find("***@") == std::string::npos) std::abort();
    if (!two_ways && !taken_from(shown, url)) std::abort();
    if (url.find("://") == std::string::npos && (shown != url || host != std::string::npos || two_ways))
        std::abort();
    if (host != std::string::npos && host > url.size()) std::abort();
    if (downloaded(url) && !two_ways) {
        const Reading seen = read(shown);
        if (!seen.password.empty()) std::abort();
        // What is shown names the host the download goes to.
        const Reading sent = read(url);
        if (sent.url && (!seen.url || seen.host != sent.host || seen.port != sent.port ||
                         (!seen.zone.empty() && seen.zone != sent.zone)))
            std::abort();
    }
    return 0;
}
