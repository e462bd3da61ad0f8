// FTP listings and URL downloads for the XML dataset component, through the
// platform's downloader (platform/os/url_download.h), whose rules they
// follow: schemes http, https, ftp, ftps and file only (redirects to network
// schemes only), TLS peers verified, passive FTP, the system's proxy
// settings, bounded redirects, time-outs and the download size cap and
// total time limit.
//
// Downloads go to the per-user cache ($XDG_CACHE_HOME/tessaform, else
// ~/.cache/tessaform; a folder of mode 0700 owned by the user) under a
// temporary name, renamed over the cache file once complete; the cache
// file's name is made from a hash of the URL, never from the remote name.
//
// Failures raise vcl::EOSError with the download messages ("Cannot connect
// to the server specified by URL '%s'." and the like); URLs in messages
// never carry the user name or password.
#pragma once

#include <string>
#include <vector>

#include "platform/os/user_cache.h"

namespace Xmlds_dataset::net {

// The directory part of an FTP URL (up to and including its last '/') and
// the name pattern after it, percent-decoded ("" when the URL names a
// directory).
struct FtpLocation {
    std::string prefix;
    std::string pattern;
};
FtpLocation split_ftp_url(const std::string& url);

// The names of the regular files in the directory of `location.prefix`
// whose names match the pattern (the class library's wildcard rules; every
// name when the pattern is empty), in listing order. A listing that fails
// raises; one without matches is empty.
std::vector<std::string> list_ftp_directory(const FtpLocation& location);

// The URL of one listed name: the prefix and the name percent-encoded.
std::string ftp_entry_url(const FtpLocation& location, const std::string& name);

// Downloads the URL into the cache; returns the cache file, held open.
vcl::TLocalFile download_to_cache(const std::string& url);

} // namespace Xmlds_dataset::net
