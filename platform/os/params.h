// The process command line. Until SetCommandLine is called the arguments are
// those the process was started with (read from /proc/self/cmdline).
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vcl {

// Replaces the arguments; argv[0] names the program and is not counted.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(std::vector<AnsiString> args);

// The number of arguments after the program name.
int ParamCount();
// ParamStr(0) is the full path of the running program (argv[0] when that
// cannot be read); 1..ParamCount() the arguments; "" for any other index.
AnsiString ParamStr(int index);

} // namespace vcl
