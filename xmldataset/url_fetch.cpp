/*
 * Lists FTP directories and downloads URLs into the user's cache through the platform's
 * downloader. For a wildcard URL the steps chain: split_ftp_url cuts it into a directory prefix
 * and a name pattern, list_ftp_directory returns the names that match, and ftp_entry_url turns one
 * name back into a URL that download_to_cache can fetch. Both transfers check the Error code of
 * the result and leave failures to raise_download_error, so a caller gets either a usable result
 * or an exception. Nothing is kept between calls.
 */
#include "xmldataset/url_fetch.h"

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/os/search.h"
#include "platform/os/url_download.h"
#include "platform/os/user_cache.h"

namespace Xmlds_dataset::net {

namespace {

// The agent name the component announces to servers.
constexpr const char* kAgent = "TQuorvelXMLDataSet";

// Codes not listed get the general text at the end. Some texts have no %s; for those the URL
// passed along by raise_download_error simply does not appear.
const char* download_text(int32_t message) {
    switch (message) {
    case vcl::DownloadMemory:
        return "Insufficient memory to download '%s'.";
    case vcl::DownloadBadURL:
        return "Bad URL '%s' specified.";
    case vcl::DownloadConnect:
        return "Cannot connect to the server specified by URL '%s'.";
    case vcl::DownloadResource:
        return "The resource '%s' is not found.";
    case vcl::DownloadObject:
        return "The object '%s' is not found on the server.";
    case vcl::DownloadNoData:
        return "No data is available for '%s'.";
    case vcl::DownloadTimeout:
        return "The download was timed out.";
    case vcl::DownloadProtocol:
        return "Unknown protocol specified in URL '%s'.";
    case vcl::DownloadRedirection:
        return "Redirection failed.";
    case vcl::DownloadAuth:
        return "Authentication is required to access the resource.";
    case vcl::DownloadSecurity:
        return "A security problem occurred.";
    case vcl::DownloadRequestFailed:
        return "Request to the server failed.";
    default:
        return "Data downloading failed.";
    }
}

// Strips spaces at the front and nothing else: tabs and trailing blanks stay part of the URL.
std::string trim_leading_blanks(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Raises the class library's OS error for a failed transfer of url.
[[noreturn]] void raise_download_error(const vcl::TDownloadResult& result, const std::string& url) {
    const std::string clean = vcl::StripURLCredentials(url);
    // The flags are tested before the Error code because they name the cause more closely;
    // download_text is the fallback when none is set.
    if (result.Ambiguous) throw vcl::EOSError(vcl::AmbiguousURLText(clean), result.OSError);
    if (result.Unencoded) throw vcl::EOSError(vcl::UnencodedURLText(clean), result.OSError);
    if (result.OverSize) throw vcl::EOSError(vcl::DownloadSizeLimitText(clean), result.OSError);
    if (result.OverTime) throw vcl::EOSError(vcl::DownloadTimeLimitText(clean), result.OSError);
    throw vcl::EOSError(vorn::format_to_string(download_text(result.Error), clean.c_str()), result.OSError);
}

} // namespace

FtpLocation split_ftp_url(const std::string& url) {
    FtpLocation location;
    const std::string trimmed = trim_leading_blanks(url);
    const size_t host = vcl::URLHostStart(trimmed);
    const size_t authorityEnd = host == std::string::npos ? std::string::npos : trimmed.find('/', host);
    if (authorityEnd == std::string::npos) {
        location.prefix = trimmed + "/";
        return location;
    }
    const size_t slash = trimmed.rfind('/');
    location.prefix = trimmed.substr(0, slash + 1);
    location.pattern = vcl::URLDecode(trimmed.substr(slash + 1));
    return location;
}

std::vector<std::string> list_ftp_directory(const FtpLocation& location) {
    vcl::TDownloadResult listing = vcl::ListFTPDirectory(location.prefix, kAgent);
    if (listing.Error != 0) raise_download_error(listing, location.prefix);
    if (location.pattern.empty()) return std::move(listing.Names);
    std::vector<std::string> matched;
    for (std::string& name : listing.Names)
        if (vcl::MatchesWildcard(name, location.pattern)) matched.push_back(std::move(name));
    return matched;
}

std::string ftp_entry_url(const FtpLocation& location, const std::string& name) {
    return location.prefix + vcl::URLEncode(name);
}

vcl::TLocalFile download_to_cache(const std::string& url) {
    const std::string target = trim_leading_blanks(url);
    vcl::TDownloadResult result = vcl::DownloadToUserCache(target, "xml-", kAgent);
    if (result.Error != 0) raise_download_error(result, target);
    return {std::move(result.FileName), std::move(result.Handle)};
}

} // namespace Xmlds_dataset::net
