// The folder of a process's temporary files, files made there without a
// name, and the one way a failure there is told: naming the folder, what
// failed and what the user can do, never as an internal error.
#pragma once

#include <string>

#include "common/system_error.h"

namespace vorn {

// $TMPDIR when it is set and not empty, else /tmp.
std::string temporary_folder();

// "<failure> in the folder \"<folder>\"[ (TMPDIR)]: <system text>. <advice>",
// the advice fitting the error: free space there (a full folder), or set
// TMPDIR to a folder that exists, that the user may write, or that has room.
// `failure` is a sentence's start ("A temporary file cannot be made").
std::string temporary_failure_text(const std::string& failure, const std::string& folder, int err);

// A temporary file or folder that could not be made or written: what() is
// temporary_failure_text's, error() the system's code.
class temporary_error : public posix_error {
public:
    temporary_error(const std::string& failure, const std::string& folder, int err);
};

// A new file without a name in `folder` (O_TMPFILE; where the file system has
// none, one made as "<prefix>XXXXXX" and unlinked at once), open for reading
// and writing, which nothing outlives: closing it frees its space. The caller
// owns the descriptor. temporary_error "A temporary file cannot be made".
int make_unnamed_temporary(const std::string& folder, const char* prefix);

} // namespace vorn
