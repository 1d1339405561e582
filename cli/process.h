// Process-wide settings that main makes before anything else runs.
#pragma once

namespace plenvik {

// A reader that goes away (stdout piped into a pager that quits) must not end the run: console
// write errors are ignored, so writes to a closed pipe have to fail instead of killing us.
void ignoreBrokenPipe();

}  // namespace plenvik
