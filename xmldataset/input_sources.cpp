/*
 * Turns a file name, wildcard pattern or URL into a sequence of local files to read.
 * stream_enumerator_t picks one of three enumerators from the form of the name; then next() moves
 * to a file, open() gives its stream and source() names it for messages, so a successful next()
 * has to come before the other two. The patterns that decide the choice sit in one shared static,
 * compiled when first needed and again after a release.
 */
#include "xmldataset/input_sources.h"

#include <algorithm>
#include <vector>

#include "common/regex/pregexp.h"
#include "platform/os/paths.h"
#include "platform/streams/stream.h"
#include "platform/os/url_download.h"

namespace Xmlds_dataset {

namespace {

struct Patterns {
    PRegexp url;
    PRegexp ftp;
    PRegexp wildcard;
};

Patterns& patterns() {
    static Patterns p;
    return p;
}

// The pattern text counts only while the handle is empty, so each handle must be used with one and
// the same text.
bool matches(PRegexp& handle, const char* pattern, const std::string& text) {
    if (!handle) handle = vorn::reg_pattern::compile(pattern);
    return regexec(handle.pattern(), text.c_str(), 0, nullptr) != 0;
}

// Regular files, hidden and read-only ones included; no directories, and no
// devices, pipes or sockets, which cannot be read as documents.
constexpr int kSearchAttributes = vcl::faReadOnly | vcl::faHidden | vcl::faArchive;

// A download as the enumerator holds it: through its descriptor the first
// time, by its name after that.
vcl::TStream* open_download(vcl::TLocalFile& file, const std::string& name) {
    // Release gives the descriptor to the stream and leaves Handle empty, which sends a second
    // call for the same file to the line below.
    if (file.Handle) return vcl::Create<vcl::TFileStream>(file.Handle.Release(), name);
    return vcl::Create<vcl::TFileStream>(name, vcl::fmOpenRead | vcl::fmShareDenyWrite);
}

} // namespace

// The pattern text has to stay the same as in is_url: whichever runs first fills the shared
// handle.
void compile_url_pattern() {
    if (!patterns().url) patterns().url = vorn::reg_pattern::compile("^ *[a-zA-Z][a-zA-Z0-9]+://");
}

// The scheme needs two characters or more, so a single drive letter and its colon still count as a
// local path.
bool is_url(const std::string& name) {
    return matches(patterns().url, "^ *[a-zA-Z][a-zA-Z0-9]+://", name);
}

// Upper-case "FTP" fails here but passes is_url, so such a name is fetched as a single URL and not
// listed.
bool is_ftp_url(const std::string& name) {
    return matches(patterns().ftp, "^ *ftp://", name);
}

bool has_wildcard(const std::string& name) {
    return matches(patterns().wildcard, "[*?]+", name);
}

void release_patterns() {
    patterns().url = PRegexp();
    patterns().ftp = PRegexp();
}

void release_wildcard_pattern() {
    patterns().wildcard = PRegexp();
}

// ---- FileFindEnumerator ----

FileFindEnumerator::FileFindEnumerator(const std::string& pattern) {
    const std::string directory = vcl::ExtractFilePath(pattern);
    vcl::TSearchRec search;
    std::vector<std::string> names;
    // Finding no match is no error here: the list stays empty and the first next() answers null.
    if (vcl::FindFirst(pattern, kSearchAttributes, search) == 0) {
        do names.push_back(directory + search.Name);
        while (vcl::FindNext(search) == 0);
    }
    vcl::FindClose(search);
    std::sort(names.begin(), names.end());
    names_.assign(names.begin(), names.end());
}

const std::string* FileFindEnumerator::next() {
    if (names_.empty()) return nullptr;
    // The name moves into a member because the caller gets a pointer to it. At the end current_ is
    // left alone, so source() still names the last file.
    current_ = std::move(names_.front());
    names_.pop_front();
    return &current_;
}

// ---- FTPFindEnumerator ----

FTPFindEnumerator::FTPFindEnumerator(const std::string& url) : location_(net::split_ftp_url(url)) {
    std::vector<std::string> names = net::list_ftp_directory(location_);
    std::sort(names.begin(), names.end());
    names_.assign(names.begin(), names.end());
}

const std::string* FTPFindEnumerator::next() {
    if (names_.empty()) return nullptr;
    // The URL is set and the name removed before the download. If that raises, source() already
    // names the failed file, and another next() goes on to the one after it.
    url_ = net::ftp_entry_url(location_, names_.front());
    names_.pop_front();
    current_ = net::download_to_cache(url_);
    return &current_.FileName;
}

vcl::TStream* FTPFindEnumerator::open(const std::string& name) {
    return open_download(current_, name);
}

std::string FTPFindEnumerator::source() const {
    return vcl::StripURLCredentials(url_);
}

// ---- OneURLEnumerator ----

OneURLEnumerator::OneURLEnumerator(const std::string& url) : url_(url), file_(net::download_to_cache(url)) {}

std::string OneURLEnumerator::source() const {
    // The stored URL may hold a user name and password, which must not reach messages.
    return vcl::StripURLCredentials(url_);
}

// The download was made in the constructor, so this only hands out its name, once.
const std::string* OneURLEnumerator::next() {
    if (returned_) return nullptr;
    returned_ = true;
    return &file_.FileName;
}

vcl::TStream* OneURLEnumerator::open(const std::string& name) {
    return open_download(file_, name);
}

} // namespace Xmlds_dataset

// Serves local searches as it stands; both URL enumerators override it to read through the
// descriptor.
vcl::TStream*
TQuorvelXMLDataSet::stream_enumerator_t::LocalFileNameEnumerator::open(const std::string& name) {
    return vcl::Create<vcl::TFileStream>(name, vcl::fmOpenRead | vcl::fmShareDenyWrite);
}

TQuorvelXMLDataSet::stream_enumerator_t::stream_enumerator_t(const std::string& fileName) {
    using namespace Xmlds_dataset;
    if (is_url(fileName)) {
        if (is_ftp_url(fileName))
            enumerator = std::make_unique<FTPFindEnumerator>(fileName);
        else
            enumerator = std::make_unique<OneURLEnumerator>(fileName);
    } else {
        // A plain name without wildcards comes here too, so a missing file gives an empty series
        // instead of an open error.
        enumerator = std::make_unique<FileFindEnumerator>(fileName);
    }
}
