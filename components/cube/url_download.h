// Resolving a stored cube's name to a local file: a local path becomes an
// absolute path, a URL is downloaded into the per-user cache.
//
// Downloads follow the rules of vcl::DownloadToUserCache (platform/os/
// url_download.h): the schemes http, https, ftp, ftps and file, redirects to
// network schemes only, TLS peers verified, time-outs, and the size cap and
// total time limit of vcl::DownloadLimits (4 GiB and an hour unless
// TESSAFORM_DOWNLOAD_MAX_BYTES and TESSAFORM_DOWNLOAD_TIMEOUT say otherwise).
// The cache is $XDG_CACHE_HOME/tessaform (else ~/.cache/tessaform), a folder
// of mode 0700 owned by the user; a download is written under a temporary
// file there and renamed over the cache file once complete, so a failed or
// stopped download leaves the previous cache file as it was and nothing
// else. The cache
// file's name comes from a hash of the URL, never from the remote name.
//
// A downloaded file is outside input like any other cube file: it is read
// by the checking reader and never executed.
//
// Every failure is a loading exception (EOLAPLoadingFailed with a message
// 133-145, EOLAPLoadingTerminated 132 for a stop) or, for the path and cache
// folder, vcl::EOSError. URLs in message texts never carry a user name or
// password.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/url_download.h"
#include "platform/os/user_cache.h"

namespace Quorvelcube {

// A download's progress (bytes received, bytes expected, the server's last
// response code, a status text); answering false stops the download. Runs on
// the downloading thread.
using vcl::TDownloadProgress;

// Whether the text starts, after blanks, with a scheme of two or more
// letters and "://".
bool IsURL(const std::string& text);

// The text itself when it is a URL, otherwise its absolute path (resolved
// against the current directory by the text alone; nothing needs to exist).
// An empty text, or a current directory that cannot be read, raises
// vcl::EOSError.
std::string URLToLocalPath(const std::string& text);

// The local file of a path or URL. A local path must name an existing
// regular file (else 136) and comes by name; a URL is downloaded into the
// cache and comes with the downloaded file held open. progress may be
// empty. Raises EOLAPLoadingTerminated when progress answered false,
// EOLAPLoadingFailed with the message of FindDownloadError otherwise (134
// with vcl::AmbiguousURLText, before anything is sent, for a URL that reads
// two ways, and with vcl::UnencodedURLText for a text that reads as no URL
// with an '@' after its authority), and vcl::EOSError when the cache folder
// cannot be used.
vcl::TLocalFile URLDownloadToCache(const std::string& url, const TDownloadProgress& progress);

// The message number (133-145) for a libcurl result code and the server's
// response code, and the URL without "user[:password]@".
using vcl::FindDownloadError;
using vcl::StripURLCredentials;

} // namespace Quorvelcube
