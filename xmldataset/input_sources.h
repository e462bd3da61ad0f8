// The inputs of a series: the enumerator chosen for the dataset's FileName
// yields, one after the other, the names of local files to read.
//
//   - a name that matches "^ *[a-zA-Z][a-zA-Z0-9]+://" is a URL: an FTP URL
//     ("^ *ftp://", lower case only) is listed once, and each match is
//     downloaded when its turn comes; any other URL is downloaded at once;
//   - any other name is a local wildcard pattern, searched with the class
//     library's rules (regular files only, hidden ones included).
// The files of a local search and of an FTP listing are read in byte-wise
// order of their names, so a series reads the same on every file system and
// server (its first file defines the fields).
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/os/search.h"
#include "xmldataset/url_fetch.h"
#include "xmldataset/xml_dataset.h"

class TQuorvelXMLDataSet::stream_enumerator_t {
public:
    class LocalFileNameEnumerator {
    public:
        virtual ~LocalFileNameEnumerator() = default;
        // The next local file name, or null when the source is exhausted;
        // valid until the next call or the enumerator's end.
        virtual const std::string* next() = 0;
        // A read-only stream (owned by the caller) of the file that next()
        // named last, opened by its name; EFOpenError when it cannot be.
        virtual vcl::TStream* open(const std::string& name);
        // What messages call the file next() gave last: its path, or the
        // URL it was fetched from without credentials.
        virtual std::string source() const = 0;
    };

    // Chooses and builds the enumerator; listing, connecting and the
    // download of a single URL raise from here.
    explicit stream_enumerator_t(const std::string& fileName);

    // Moves on and keeps the name in currentName.
    const std::string* next() {
        currentName = enumerator->next();
        return currentName;
    }
    // The stream of the file of currentName.
    vcl::TStream* open() { return enumerator->open(*currentName); }

    std::unique_ptr<LocalFileNameEnumerator> enumerator;
    const std::string* currentName = nullptr;
};

namespace Xmlds_dataset {

using LocalFileNameEnumerator = TQuorvelXMLDataSet::stream_enumerator_t::LocalFileNameEnumerator;

bool is_url(const std::string& name);
bool is_ftp_url(const std::string& name);
bool has_wildcard(const std::string& name);

class FileFindEnumerator : public LocalFileNameEnumerator {
public:
    // Lists the matches at once.
    explicit FileFindEnumerator(const std::string& pattern);
    const std::string* next() override;
    std::string source() const override { return current_; }

private:
    std::deque<std::string> names_; // the matches with their folder, sorted
    std::string current_;
};

// The files of both URL enumerators are downloads, read through the
// descriptors their downloads left open: another run may have put its own
// download under the cache name since.
class FTPFindEnumerator : public LocalFileNameEnumerator {
public:
    explicit FTPFindEnumerator(const std::string& url);
    const std::string* next() override;
    vcl::TStream* open(const std::string& name) override;
    std::string source() const override;

private:
    net::FtpLocation location_;
    std::string url_;
    vcl::TLocalFile current_;
    std::deque<std::string> names_;
};

class OneURLEnumerator : public LocalFileNameEnumerator {
public:
    explicit OneURLEnumerator(const std::string& url);
    const std::string* next() override;
    vcl::TStream* open(const std::string& name) override;
    std::string source() const override;

private:
    std::string url_;
    bool returned_ = false;
    vcl::TLocalFile file_;
};

// The URL pattern is compiled at unit start, the FTP and the wildcard
// patterns on first use (each also on first use when the units were not
// started). release_patterns frees the URL and FTP patterns,
// release_wildcard_pattern the wildcard one.
void compile_url_pattern();
void release_patterns();
void release_wildcard_pattern();

} // namespace Xmlds_dataset
