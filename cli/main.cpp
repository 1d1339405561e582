// plenvik: makes an offline, locally playable copy of an MPEG-DASH presentation.
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/process.h"
#include "cli/usage.h"
#include "cli/version.h"
#include "platform/console.h"
#include "run/downloader.h"
#include "serve/server.h"

int main(int argc, char** argv) {
  using plenvik::CommandLine;
  plenvik::ignoreBrokenPipe();
  plenvik::returnFreedLargeBlocks();
  const plenvik::Console console;
  const std::vector<std::string> args = plenvik::commandLineArguments(argc, argv);

  CommandLine line = plenvik::readCommandLine(args);
  switch (line.action) {
    case CommandLine::Action::kUsage:
      plenvik::usage(console);
      return 0;
    case CommandLine::Action::kRefuse:
      console.err(line.message + "\n");
      plenvik::usage(console);
      return 2;
    case CommandLine::Action::kMissing:
      // A command line that cannot run is a failure: a script that forgot an option must not
      // see success.
      plenvik::usage(console);
      console.err(line.message + "\n");
      return 2;
    case CommandLine::Action::kVersion:
      console.out(plenvik::versionText());
      return 0;
    case CommandLine::Action::kServe:
      return plenvik::serveCopy(line.serve);
    case CommandLine::Action::kRun:
      break;
  }
  // The files the options name are read before anything else: one that cannot be used refuses
  // the run as a bad option would, without the help.
  if (const plenvik::Status refused = plenvik::openRunInputs(line.settings)) {
    console.err("plenvik: " + refused->text() + "\n");
    return 2;
  }
  plenvik::Downloader downloader(std::move(line.settings));
  return downloader.run();
}
