// Where a tool prints its own lines (the one that says what it wrote, and
// any other text about the run) beside an output file.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/os/safe_file.h"

// Never the output itself, so that nothing of the tool's own lands among
// the data: standard error when the output is written through to a stream
// (standard output, a FIFO, a device) or is the file that standard output
// is, unless standard error writes into it too (then nowhere); standard
// output otherwise.
inline std::FILE* StatusStream(const std::string& output) {
    const vcl::TOutputTarget target = vcl::ExamineOutput(output);
    const bool into_out = target.WritesInto(STDOUT_FILENO), into_err = target.WritesInto(STDERR_FILENO);
    if (into_out && into_err) {
        static std::FILE* const nowhere =
            fopencookie(nullptr, "w",
                        {nullptr, [](void*, const char*, size_t n) { return ssize_t(n); }, nullptr, nullptr});
        return nowhere;
    }
    return !into_err && (into_out || target.Kind != vcl::TOutputTarget::File) ? stderr : stdout;
}
