// The command line read into what main should do: start a run with these settings, show the
// usage (help, or -url / -out missing), or refuse the command line with one message.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cli/headers.h"
#include "run/downloader.h"

namespace plenvik {

struct CommandLine {
  enum class Action {
    kRun,     // the settings below are complete
    kUsage,   // show the usage, exit 0
    kRefuse,  // print message on standard error, show the usage, exit 2
  };
  Action action = Action::kUsage;
  std::string message;
  RunSettings settings;  // complete when the action is kRun
};

// Registers the command line's options on `options`; the -H values go to `headers`.
void declareOptions(OptionSet& options, headerFlag& headers);

// args are the process's arguments after the program name. Arguments from the first non-option
// on are ignored.
CommandLine readCommandLine(std::span<const std::string> args);

}  // namespace plenvik
