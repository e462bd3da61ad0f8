/*
 * Resolves a stored cube's name to a local file. URLToLocalPath first settles whether the text is
 * a URL or a path; URLDownloadToCache then either downloads it or checks that the path names a
 * regular file. Failures of the download become loading exceptions, and their texts use the target
 * with its credentials stripped.
 */
#include "components/cube/url_download.h"

#include <sys/stat.h>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"
#include "platform/os/paths.h"
#include "platform/os/user_cache.h"

namespace Quorvelcube {

namespace {

// The platform's download messages are the catalogue's.
static_assert(int(ERR_DOWNLOAD_MEMORY) == int(vcl::DownloadMemory) &&
              int(ERR_DOWNLOAD_BADURL) == int(vcl::DownloadBadURL) &&
              int(ERR_DOWNLOAD_CONNECT) == int(vcl::DownloadConnect) &&
              int(ERR_DOWNLOAD_RESOURCE) == int(vcl::DownloadResource) &&
              int(ERR_DOWNLOAD_OBJECT) == int(vcl::DownloadObject) &&
              int(ERR_DOWNLOAD_NODATA) == int(vcl::DownloadNoData) &&
              int(ERR_DOWNLOAD_TIMEOUT) == int(vcl::DownloadTimeout) &&
              int(ERR_DOWNLOAD_PROTOCOL) == int(vcl::DownloadProtocol) &&
              int(ERR_DOWNLOAD_REDIRECTION) == int(vcl::DownloadRedirection) &&
              int(ERR_DOWNLOAD_AUTH) == int(vcl::DownloadAuth) &&
              int(ERR_DOWNLOAD_SECURITY) == int(vcl::DownloadSecurity) &&
              int(ERR_DOWNLOAD_REQFAILED) == int(vcl::DownloadRequestFailed) &&
              int(ERR_DOWNLOAD_FAILED) == int(vcl::DownloadFailed));

[[noreturn]] void raise_download_error(int32_t message, const std::string& target) {
    throw EOLAPLoadingFailed(message, {StripURLCredentials(target)});
}

// Downloads target into the cache; returns the cache file.
vcl::TLocalFile download(const std::string& target, const TDownloadProgress& progress) {
    vcl::TDownloadResult result = vcl::DownloadToUserCache(target, "cube-", {}, progress);
    // Moving the handle out along with the name keeps the downloaded file open for the caller.
    if (result.Error == 0) return {std::move(result.FileName), std::move(result.Handle)};
    // A stop requested through progress has its own exception type, so callers can tell it from a
    // failure. It is tested before the flags that describe failures.
    if (result.Stopped) throw EOLAPLoadingTerminated(ERR_DOWNLOAD_TERMINATED);
    const std::string clean = StripURLCredentials(target);
    // These cases pass a complete text through "%s" in place of the catalogue's wording, but keep
    // a catalogue message number. A failure with no flag set falls through to the plain message
    // for its error.
    if (result.Ambiguous) throw EOLAPLoadingFailed(ERR_DOWNLOAD_BADURL, "%s", {vcl::AmbiguousURLText(clean)});
    if (result.Unencoded) throw EOLAPLoadingFailed(ERR_DOWNLOAD_BADURL, "%s", {vcl::UnencodedURLText(clean)});
    if (result.OverSize)
        throw EOLAPLoadingFailed(ERR_DOWNLOAD_FAILED, "%s", {vcl::DownloadSizeLimitText(clean)});
    if (result.OverTime)
        throw EOLAPLoadingFailed(ERR_DOWNLOAD_TIMEOUT, "%s", {vcl::DownloadTimeLimitText(clean)});
    raise_download_error(result.Error, target);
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
    // An empty result signals failure, and the system's last error must be read before another
    // call can change it.
    if (full.empty()) vcl::RaiseLastOSError();
    return full;
}

vcl::TLocalFile URLDownloadToCache(const std::string& url, const TDownloadProgress& progress) {
    const std::string target = URLToLocalPath(url);
    if (IsURL(target)) return download(target, progress);
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted. A missing file and a
    // directory raise the same error.
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        raise_download_error(ERR_DOWNLOAD_RESOURCE, target);
    // The empty handle tells the caller that nothing is held open and the file has to be opened by
    // name.
    return {target, {}};
}

} // namespace Quorvelcube
