// Process-wide settings that main makes before anything else runs.
#pragma once

#include <string>
#include <vector>

namespace plenvik {

// A reader that goes away (stdout piped into a pager that quits) must not end the run: console
// write errors are ignored, so writes to a closed pipe have to fail instead of killing us.
void ignoreBrokenPipe();

// Blocks of a megabyte or more go back to the system when they are freed. glibc otherwise
// raises that bound to the largest block freed so far, and the later blocks of a large run (a
// manifest's body, its rewritten text) stay with the process once freed: 20 MB of a
// million-segment discovery's peak. Windows' heap already gives such blocks back.
void returnFreedLargeBlocks();

// The program's arguments after its name, as UTF-8 text. argc may be 0 when a caller execs
// us with an empty argument list.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace plenvik
