/*
 * Works on file names mostly as plain text and asks the system only for the current directory and
 * for whether something exists. The splitting functions share one helper that finds where the last
 * component starts, so directory, name and extension agree on that border. The current directory
 * belongs to the whole process, so changing it affects relative names in other threads too.
 */
#include "platform/os/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"

namespace vcl {

namespace {

bool current_dir(std::string& out) {
    std::vector<char> buf(256);
    // Doubles the buffer only on ERANGE, which means the path did not fit: 256, 512, 1024 bytes.
    // Any other errno is left for the caller to report.
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            out = buf.data();
            return true;
        }
        if (errno != ERANGE) return false;
        buf.resize(buf.size() * 2);
    }
}

size_t name_start(const AnsiString& name) {
    const size_t slash = name.rfind(PathDelim);
    return slash == AnsiString::npos ? 0 : slash + 1;
}

} // namespace

AnsiString GetCurrentDir() {
    std::string dir;
    if (!current_dir(dir)) RaiseLastOSError();
    return dir;
}

bool SetCurrentDir(const AnsiString& dir) {
    if (chdir(dir.c_str()) == 0) return true;
    SetLastError(errno);
    return false;
}

bool IsRelativePath(const AnsiString& path) {
    return path.empty() || path[0] != PathDelim;
}

AnsiString ExpandFileName(const AnsiString& name) {
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    std::string full;
    if (IsRelativePath(name)) {
        if (!current_dir(full)) {
            SetLastError(errno);
            return {};
        }
        full += PathDelim;
    }
    full += name;

    // For "/x/./y//z/" the parts become x, y, z and out "/x/y/z", with the closing '/' added
    // because full ends in one. A ".." with no part left to remove is dropped, so "/../.." ends as
    // "/".
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t j = full.find(PathDelim, i);
        if (j == std::string::npos) j = full.size();
        const std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += PathDelim + p;
    if (out.empty() || full.back() == PathDelim) out += PathDelim;
    return out;
}

AnsiString ExtractFilePath(const AnsiString& name) {
    return name.substr(0, name_start(name));
}

AnsiString ExtractFileDir(const AnsiString& name) {
    const size_t start = name_start(name);
    if (start == 0) return {};
    // The name sits directly under the root, as in "/top": cutting the '/' would leave nothing.
    if (start == 1) return name.substr(0, 1);
    return name.substr(0, start - 1);
}

AnsiString ExtractFileName(const AnsiString& name) {
    return name.substr(name_start(name));
}

AnsiString ExtractFileExt(const AnsiString& name) {
    const size_t start = name_start(name);
    const size_t dot = name.rfind('.');
    // A dot before the last component belongs to a directory: in "dir.d/noext" the dot is at 3 and
    // the component starts at 6.
    if (dot == AnsiString::npos || dot < start) return {};
    return name.substr(dot);
}

AnsiString ChangeFileExt(const AnsiString& name, const AnsiString& extension) {
    const size_t start = name_start(name);
    const size_t dot = name.rfind('.');
    if (dot == AnsiString::npos || dot < start) return name + extension;
    return name.substr(0, dot) + extension;
}

AnsiString IncludeTrailingPathDelimiter(const AnsiString& path) {
    if (!path.empty() && path.back() == PathDelim) return path;
    return path + PathDelim;
}

AnsiString ExcludeTrailingPathDelimiter(const AnsiString& path) {
    if (path.size() > 1 && path.back() == PathDelim) return path.substr(0, path.size() - 1);
    return path;
}

bool FileExists(const AnsiString& name) {
    struct stat st;
    // Anything that is not a directory counts, devices and sockets included; a dangling link fails
    // in stat.
    return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const AnsiString& name) {
    struct stat st;
    return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace vcl
