// Text files written in full or not at all, for writers that produce their
// output through a standard output stream (record exports, diagnostic
// dumps). The text goes through a buffer into a TSafeFileStream, which the
// call commits only when the writer returned and every byte reached the
// temporary file.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace Quorvelutils {

// Runs write with an output stream whose bytes go to a temporary file
// beside path, then renames that file over path. A throw from write, or a
// stream that failed (the ostream's state is then bad), removes the
// temporary file and leaves a previous file at path as it was. Raises what
// write raises, EWriteError "Stream write error" when the stream failed
// without write raising, and TSafeFileStream's errors.
//
// Flushing the stream does not force a write to the file; the bytes are
// written in large pieces and the rest when write returns, so a writer may
// flush after every line without a system call for each.
void WriteTextFileSafely(const std::string& path, const std::function<void(std::ostream&)>& write);

} // namespace Quorvelutils
