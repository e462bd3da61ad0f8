// Downloads and FTP listings over libcurl, with one set of rules for every
// caller (the cube's source cache and the XML dataset package):
// - schemes http, https, ftp, ftps and file only; redirects to http, https,
//   ftp and ftps only, at most five, so a server never leads a download to a
//   local file;
// - TLS peers and host names verified;
// - 30 seconds to connect, 60 for a server's answer, and a transfer that
//   moves less than a byte a second for 60 seconds ends;
// - the size cap and total time limit of DownloadLimits() on every transfer
//   (a listing is also capped at 16 MiB);
// - passive FTP and the system's proxy settings (libcurl's defaults);
// - user names and passwords travel in the URL to the server only: every
//   text made here names the URL without them (StripURLCredentials), and a
//   URL that could send them to another host (URLReadsTwoWays) is refused
//   before anything is sent.
// A download lands in the per-user cache through TUserCacheFile: nothing of
// a failed or stopped one stays behind.
//
// Failures are answered, not raised (each caller raises its own exceptions
// with its own texts), except that a cache folder that cannot be used raises
// EOSError as UserCacheDirectory does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/user_cache.h"

namespace vcl {

// The download messages, numbered as the component catalogue numbers them.
enum : int32_t {
    DownloadMemory = 133,        // "Insufficient memory to download '%s'."
    DownloadBadURL = 134,        // "Bad URL '%s' specified."
    DownloadConnect = 135,       // "Cannot connect to the server specified by URL '%s'."
    DownloadResource = 136,      // "The resource '%s' is not found."
    DownloadObject = 137,        // "The object '%s' is not found on the server."
    DownloadNoData = 138,        // "No data is available for '%s'."
    DownloadTimeout = 139,       // "The download was timed out."
    DownloadProtocol = 140,      // "Unknown protocol specified in URL '%s'."
    DownloadRedirection = 141,   // "Redirection failed."
    DownloadAuth = 142,          // "Authentication is required to access the resource."
    DownloadSecurity = 143,      // "A security problem occurred."
    DownloadRequestFailed = 144, // "Request to the server failed."
    DownloadFailed = 145,        // "Data downloading failed."
};

// A download's progress: bytes received, bytes expected (0 while unknown),
// the server's last response code (0 before one) and a status text (empty).
// Answering false, or raising, stops the download. Runs on the downloading
// thread.
using TDownloadProgress = std::function<bool(uint64_t progress, uint64_t progress_max, uint32_t status_code,
                                             const std::string& status_text)>;

// The download message for a libcurl result code and the server's response
// code; 0 for success (result 0). Any result without a row of its own gives
// DownloadFailed.
int32_t FindDownloadError(int curl_result, long response_code);

// The URL as it may be shown: the host libcurl reads, without anything that
// could be a user name or a password. libcurl reads "user[:password]@"
// between "//" and the first '/', '?' or '#', and that is left out; where
// that authority holds another '@' (libcurl takes it for part of an IPv6
// zone id: "http://u:pw@[::1%25z@[::2]/x"), the host and port are shown as
// they stand after the first '@', that '@' written %40
// ("http://[::1%25z%40[::2]/x"), or without the zone id where libcurl would
// read no URL from that (a zone id too long for it).
// A URL that reads two ways (URLReadsTwoWays) shows as written with the
// password a person may have meant masked: "http://user:2024/pw@host/x" and
// "http://corp/bob:pw@host/x" show as "http://user:***@host/x" and
// "http://corp/bob:***@host/x"; a user name libcurl reads stays
// ("http://ann@h:2024/pw@host/x" shows as "http://ann@h:***@host/x"). Any
// other '@' in the path stays ("http://h:9/dav/ann@corp.com/x"). Where
// libcurl reads no URL, or reads its scheme as ending before the first
// "://" ("ab:/cd://u@h@x"), an '@' of the text up to the first '/', '?' or
// '#' after "://" counts when a host follows it, an '@' further on when a
// ':' comes before it and a host and then a '/' follow, and failing any of
// these the last '@' of the text: the text up to it is left out
// ("ab:/cd://x"). A text without "://" is returned as it is.
std::string StripURLCredentials(const std::string& url);
// Where the host libcurl reads starts (after "//", and after a third '/'
// that libcurl takes for part of it, when there are no credentials), or
// for a text whose reading StripURLCredentials makes without libcurl's, the
// host it shows; npos for a text without "://".
size_t URLHostStart(const std::string& url);
// Whether the URL reads two ways: libcurl reads no password, and a user name
// or password holding a '/', '?' or '#' as it stands may end at an '@' after
// libcurl's authority that a host follows: the last '@' before the next '/'
// that a host and then that '/' follow ("http://bob:2024?pw@host/x"), or the
// last '@' of the first folder that a host follows up to a '?' or '#' ending
// that folder ("http://h:8080/pw@host:1?f=t.cube"). It may
// - after a host "name:digits" (or "name:"), with or without a user name
//   before it: the password would be "digits" and what follows up to the
//   '@' ("http://user:2024/pw@host/x", and with an e-mail address as user
//   name "https://ann@corp.example:2024/pw@cloud.example.com/t.cube");
// - after a '/' that ends an authority without credentials, with a ':'
//   between the '/' and the '@': the user name would be "authority/folder",
//   and the password what follows the ':' ("http://corp/bob:pw@host/x", a
//   domain user).
// A person may have meant that host; libcurl would send the request, and
// the password in its path, to the authority's host. Such a URL is never
// downloaded or listed. An '@' in a deeper folder, in the first folder
// without a ':' before it under an authority without a port, or before a
// host that runs to the end of the text (whose other reading asks for no
// file) is path ("http://h:8080/reports/sales@2024/t.cube",
// "http://h/ann@corp.com/x", "http://h:8080/sales@2024.cube").
bool URLReadsTwoWays(const std::string& url);
// "The URL '<url>' can be read with two different hosts: ..." naming the
// percent-encoding that makes it read one way, for a URL as
// StripURLCredentials shows it.
std::string AmbiguousURLText(const std::string& url);
// "The URL '<url>', shown without its user name and password, is no URL as
// written: ..." with the same advice, for a text that libcurl reads no URL
// from and that holds an '@' after the first '/', '?' or '#' after "://"
// ("http://ann%40corp.com:2024/pw@host/t.cube", whose port would be
// "2024/pw@host"), as StripURLCredentials shows it.
std::string UnencodedURLText(const std::string& url);

// Percent-decoding and percent-encoding of one URL component (every byte
// but letters, digits and "-._~" is encoded).
std::string URLDecode(const std::string& text);
std::string URLEncode(const std::string& text);

// How a download or listing ended. Error is 0 on success; otherwise it is a
// download message, and at most one of the flags says more: Stopped (the
// progress callback asked to stop), OverSize (DownloadLimits().MaxBytes was
// reached: DownloadSizeLimitText names it), OverTime (the total time limit
// ran out: DownloadTimeLimitText), Ambiguous (the URL reads two ways and
// nothing was sent: AmbiguousURLText, with DownloadBadURL) or Unencoded (no
// URL, with an '@' that may end credentials: UnencodedURLText, with
// DownloadBadURL). OSError is the system's error code behind
// the failure when one is known (a refused connection, a failed write), else
// 0.
struct TDownloadResult {
    int32_t Error = 0;
    bool Stopped = false;
    bool OverSize = false;
    bool OverTime = false;
    bool Ambiguous = false;
    bool Unencoded = false;
    int OSError = 0;
    std::string FileName;           // the cache file, after a download that succeeded
    TFileHandle Handle;             // that file as this download wrote it, open for reading
    std::vector<std::string> Names; // the entries, after a listing that succeeded
};

// Downloads the URL (leading blanks ignored) into the per-user cache as
// <prefix><hash of the URL with its user name, without its password>,
// replacing an earlier copy only once complete; so two users of one server
// (whose FTP paths start in their own home folders) or two servers never
// share a cache file. Handle reads what this download wrote even when
// another download of the same URL, in this process or another, has
// replaced the cache file since. agent is the User-Agent sent (none when
// empty); progress may be empty. EOSError only for a cache folder that
// cannot be used.
TDownloadResult DownloadToUserCache(const std::string& url, const std::string& prefix,
                                    const std::string& agent = {}, const TDownloadProgress& progress = {});

// The names of the regular files in the FTP directory named by dirURL (which
// ends in '/'), in listing order: from MLSD, or from NLST on a server without
// MLSD (which cannot tell files from folders). Names that are empty, "." or
// "..", or hold '/' or a control character, are left out. A listing beyond
// 16 MiB fails with DownloadFailed.
TDownloadResult ListFTPDirectory(const std::string& dirURL, const std::string& agent = {});

} // namespace vcl
