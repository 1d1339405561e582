#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <memory>

#include "cli/process.h"
#include "platform/wide_text.h"

namespace plenvik {

// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails with an error, which
// the console printer ignores. Ctrl-C keeps its default, ending the process at once, as SIGINT
// does on POSIX; a body in flight is left in its ".part" file, never under its final name.
void ignoreBrokenPipe() {}

void returnFreedLargeBlocks() {}

// The arguments as UTF-8, read from the wide command line: the narrow argv holds them in the
// system's code page, where characters outside it are lost.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*, HLOCAL (*)(HLOCAL)> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), ::LocalFree);
  std::vector<std::string> args;
  if (!wide) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(utf8FromWide(wide.get()[i]));
  return args;
}

}  // namespace plenvik
