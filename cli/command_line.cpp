#include "cli/command_line.h"

#include "platform/options.h"

namespace plenvik {

void declareOptions(OptionSet& options, headerFlag& headers) {
  options.addText("url", "");
  options.addText("out", "");
  // No worker could ever start with 0, and a negative count means nothing.
  options.addInteger("workers", 16, 1);
  options.addSwitch("force", false);
  options.addSwitch("insecure", false);
  options.addValue("H", headers);
}

CommandLine readCommandLine(std::span<const std::string> args) {
  headerFlag headers;
  OptionSet options;
  declareOptions(options, headers);
  const ParseOutcome outcome = options.parse(args);
  CommandLine line;
  switch (outcome.kind) {
    case ParseOutcome::Kind::kHelp:
      return line;
    case ParseOutcome::Kind::kFailed:
      line.action = CommandLine::Action::kRefuse;
      line.message = outcome.message;
      return line;
    case ParseOutcome::Kind::kParsed:
      break;
  }
  RunSettings& run = line.settings;
  run.manifestURL = outcome.values.text("url");
  run.outDir = outcome.values.text("out");
  // Only an empty text is missing; blanks are a value.
  if (run.manifestURL.empty() || run.outDir.empty()) return line;
  line.action = CommandLine::Action::kRun;
  run.workers = outcome.values.integer("workers");
  run.force = outcome.values.flag("force");
  run.insecure = outcome.values.flag("insecure");
  run.customHeaders = parseHeaders(headers.values());
  return line;
}

}  // namespace plenvik
