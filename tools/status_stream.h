// Where a tool prints its own lines (the one that says what it wrote, and
// any other text about the run) beside an output file.
#pragma once

#include <cstdio>
#include <string>

#include "platform/os/safe_file.h"

// Standard error when the output is written through to a stream (standard
// output, a FIFO, a device or a socket), so that nothing of the tool's own
// lands among the data; standard output otherwise.
inline std::FILE* StatusStream(const std::string& output) {
    return vcl::WritesThroughToAStream(output) ? stderr : stdout;
}
