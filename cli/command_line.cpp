#include "cli/command_line.h"

#include "platform/options.h"

namespace plenvik {

CommandLine readCommandLine(std::span<const std::string> args) {
  headerFlag headers;
  OptionSet options;
  options.addText("url", "", "manifest MPD URL (http/https, supports cross-domain refs)");
  options.addText("out", "", "local output directory");
  // No worker could ever start with 0, and a negative count means nothing.
  options.addInteger("workers", 16, "concurrent downloads", 1);
  options.addSwitch("force", false, "re-download existing files");
  options.addSwitch("insecure", false, "skip TLS certificate verification");
  options.addValue("H", headers,
                   "custom request header \"Key: Value\" (repeatable; e.g. Referer, Origin)");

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
  line.manifestURL = outcome.values.text("url");
  line.outDir = outcome.values.text("out");
  // Only an empty text is missing; blanks are a value.
  if (line.manifestURL.empty() || line.outDir.empty()) return line;
  line.action = CommandLine::Action::kRun;
  line.workers = outcome.values.integer("workers");
  line.force = outcome.values.flag("force");
  line.insecure = outcome.values.flag("insecure");
  line.customHeaders = parseHeaders(headers.values());
  return line;
}

}  // namespace plenvik
