// URLs over arbitrary text, as rule files and dataset files name them: the
// text shown in messages and logs, where its host starts, and whether the
// URL reads two ways. Nothing here may fail. A shown text is never longer
// than the URL, a text without "://" shows as it is, and where the program
// downloads a URL (a scheme and "://" at its start, and it does not read two
// ways) libcurl reads no password from what is shown. (libcurl also reads
// "http:/user:password@host", which the program takes for a file name.)
#include "fuzz/fuzz_target.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/os/url_download.h"

namespace {

// Whether libcurl reads a password from the text.
bool has_password(const std::string& text) {
    CURLU* u = curl_url();
    bool found = false;
    if (u && curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* password = nullptr;
        found = curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK && password && *password;
        curl_free(password);
    }
    curl_url_cleanup(u);
    return found;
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
    if (shown.size() > url.size()) std::abort();
    if (url.find("://") == std::string::npos && (shown != url || host != std::string::npos || two_ways))
        std::abort();
    if (host != std::string::npos && host > url.size()) std::abort();
    if (downloaded(url) && !two_ways && has_password(shown)) std::abort();
    return 0;
}
