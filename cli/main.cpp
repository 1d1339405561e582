// plenvik: makes an offline, locally playable copy of an MPEG-DASH presentation.
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/process.h"
#include "cli/usage.h"
#include "platform/console.h"
#include "run/downloader.h"

int main(int argc, char** argv) {
  using plenvik::CommandLine;
  plenvik::ignoreBrokenPipe();
  const plenvik::Console console;
  // argc may be 0 when a caller execs us with an empty argument list.
  const std::vector<std::string> args =
      argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();

  CommandLine line = plenvik::readCommandLine(args);
  switch (line.action) {
    case CommandLine::Action::kUsage:
      plenvik::usage(console);
      return 0;
    case CommandLine::Action::kRefuse:
      console.err(line.message + "\n");
      plenvik::usage(console);
      return 2;
    case CommandLine::Action::kRun:
      break;
  }
  plenvik::Downloader downloader(std::move(line.settings));
  return downloader.run();
}
