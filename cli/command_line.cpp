/*
 * Turns the argument list into one CommandLine. The flag objects check and store their own values
 * while the parser runs; after that a fixed chain of checks either returns early with an action
 * and message or goes on to fill RunSettings. The order of the checks decides which message a
 * command line with several mistakes gets, so moving one changes what the user sees. The flag
 * objects are read again after the parse, which is why they live beside the OptionSet in the
 * caller and are only passed in for registration.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/options.h"

namespace plenvik {

// The comparison is exact, so "Window" is refused. given_ is set for "edge" too: fromWindow_ alone
// could not tell an explicit "edge" from an absent option, and readCommandLine needs that
// difference for live.asked.
Status liveFromFlag::Set(std::string_view value) {
  if (value != "window" && value != "edge") return Error("must be window or edge");
  given_ = true;
  fromWindow_ = value == "window";
  return std::nullopt;
}

// A new value replaces the whole filter rather than adding to it, and one that does not parse
// returns before filter_ is touched.
Status trackFilterFlag::Set(std::string_view value) {
  Result<TrackFilter> filter = parseTrackFilter(value);
  if (!filter) return filter.error();
  filter_ = std::move(*filter);
  return std::nullopt;
}


// Unlike the other flags here, this one appends, so repeated options add up in command-line order.
Status trustHostFlag::Set(std::string_view value) {
  Result<TrustedHost> host = parseTrustedHost(value);
  if (!host) return host.error();
  hosts_.push_back(std::move(*host));
  return std::nullopt;
}

// For the value D:\copies\" -workers 4 the quote is at index 10; the text before it is D:\copies\,
// which loses its last backslash and is shown as D:\copies in the advice.
std::string windowsPathQuoteProblem(std::string_view option, std::string_view value) {
  const size_t quote = value.find('"');
  if (quote == std::string_view::npos) return {};
  // What the user meant, as far as it shows: the value up to the quote, without the
  // backslashes that ended it.
  std::string_view meant = value.substr(0, quote);
  while (meant.ends_with('\\')) meant.remove_suffix(1);
  // Nothing is left when the value starts with the quote or has only backslashes before it; a
  // sample path then keeps the advice readable.
  const std::string shown = meant.empty() ? "D:\\dir" : std::string(meant);
  const std::string name = "-" + std::string(option);
  return "plenvik: " + name + " holds a double quote (\"), which no Windows path can: a "
         "backslash right before a closing quote keeps the quote in the value, so " + name +
         " \"" + shown + "\\\" takes the quote and what follows into the path; write " + name +
         " \"" + shown + "\" or " + name + " \"" + shown + "\\\\\"";
}

// address_ stays unset until a value has parsed, so readCommandLine can take an unset address to
// mean that -listen was not given.
Status listenFlag::Set(std::string_view value) {
  Result<ListenAddress> parsed = parseListenAddress(value);
  if (!parsed) return parsed.error();
  address_ = std::move(*parsed);
  return std::nullopt;
}

void declareOptions(OptionSet& options, headerFlag& headers, liveFromFlag& liveFrom,
                    TrackFilterFlags& tracks, trustHostFlag& trusted, listenFlag& listen) {
  options.addText("url", "");
  options.addText("out", "");
  // No worker could ever start with 0, and a negative count means nothing.
  options.addInteger("workers", 16, 1);
  // At least one try, as 0 would mean never asking for a file at all.
  options.addInteger("tries", 5, 1);
  options.addSwitch("force", false);
  options.addSwitch("verify", false);
  options.addSwitch("insecure", false);
  options.addText("cacert", "");
  options.addValue("H", headers);
  options.addValue("trust-host", trusted);
  options.addText("cookies", "");
  // The parser refuses a given duration that is not above zero, so the default of 0 can only mean
  // that the option was absent; readCommandLine relies on this.
  options.addDuration("live-duration", std::chrono::nanoseconds(0), true);
  options.addSwitch("live-until-end", false);
  options.addValue("live-from", liveFrom);
  options.addDuration("live-stall", std::chrono::minutes(3), true);
  options.addDuration("live-outage", std::chrono::minutes(3), true);
  // The slot is the numeric value of the TrackKind, and readCommandLine copies the filters by the
  // same index, so the enum, byKind and selection.filters have to agree in order.
  options.addValue("video", tracks.byKind[static_cast<size_t>(TrackKind::Video)]);
  options.addValue("audio", tracks.byKind[static_cast<size_t>(TrackKind::Audio)]);
  options.addValue("text", tracks.byKind[static_cast<size_t>(TrackKind::Text)]);
  options.addValue("image", tracks.byKind[static_cast<size_t>(TrackKind::Image)]);
  options.addSwitch("list", false);
  options.addSwitch("list-json", false);
  options.addSwitch("version", false);
  options.addText("serve", "");
  options.addValue("listen", listen);
}

CommandLine readCommandLine(std::span<const std::string> args) {
  headerFlag headers;
  liveFromFlag liveFrom;
  TrackFilterFlags tracks;
  trustHostFlag trusted;
  listenFlag listen;
  OptionSet options;
  declareOptions(options, headers, liveFrom, tracks, trusted, listen);
  const ParseOutcome outcome = options.parse(args);
  CommandLine line;
  switch (outcome.kind) {
    case ParseOutcome::Kind::kHelp:
      // The action is still its initial kUsage. Help therefore wins over the conflicts checked
      // below.
      return line;
    case ParseOutcome::Kind::kFailed:
      line.action = CommandLine::Action::kRefuse;
      line.message = outcome.message;
      return line;
    case ParseOutcome::Kind::kParsed:
      break;
  }
  const OptionValues& values = outcome.values;
  // Ahead of the conflict checks, so -version answers even beside options that exclude each other.
  if (values.flag("version")) {
    line.action = CommandLine::Action::kVersion;
    return line;
  }
  const std::chrono::nanoseconds liveDuration = values.duration("live-duration");
  const bool untilEnd = values.flag("live-until-end");
  // Tests the switch's value, not its presence: -live-until-end=false may stand beside
  // -live-duration.
  if (liveDuration.count() > 0 && untilEnd) {
    line.action = CommandLine::Action::kRefuse;
    line.message = "plenvik: -live-duration and -live-until-end cannot be used together";
    return line;
  }
  if (values.flag("verify") && values.flag("force")) {
    line.action = CommandLine::Action::kRefuse;
    line.message = "plenvik: -verify and -force cannot be used together: -force fetches every file again";
    return line;
  }
  const std::string serveDir = values.text("serve");
  // Empty text counts as not given, so "-url=" beside -serve passes.
  if (!serveDir.empty() && (!values.text("url").empty() || !values.text("out").empty())) {
    line.action = CommandLine::Action::kRefuse;
    line.message = "plenvik: -serve cannot be used with -url or -out";
    return line;
  }
  if (serveDir.empty() && listen.address()) {
    line.action = CommandLine::Action::kRefuse;
    line.message = "plenvik: -listen needs -serve";
    return line;
  }
  // Leaves before the run settings are filled: options such as -workers are accepted beside -serve
  // but have no effect on it.
  if (!serveDir.empty()) {
    line.action = CommandLine::Action::kServe;
    line.serve.dir = serveDir;
    line.serve.listen = listen.address();
    return line;
  }
  RunSettings& run = line.settings;
  LiveSettings& live = run.live;
  if (liveDuration.count() > 0) {
    live.span = LiveSettings::Span::kDuration;
    // Rounds up, because cutting 1ns down to milliseconds would give a span of 0; 1.0005s becomes
    // 1001 ms.
    live.duration = std::chrono::ceil<std::chrono::milliseconds>(liveDuration);
  } else if (untilEnd) {
    live.span = LiveSettings::Span::kUntilEnd;
  }
  live.fromWindow = liveFrom.fromWindow();
  live.stallLimit = std::chrono::ceil<std::chrono::milliseconds>(values.duration("live-stall"));
  live.outageLimit = std::chrono::ceil<std::chrono::milliseconds>(values.duration("live-outage"));
  // "-live-until-end=false" asks nothing; "-live-from edge" asks for the default explicitly.
  live.asked = liveDuration.count() > 0 || untilEnd || liveFrom.given();
  if (values.flag("list") && values.flag("list-json")) {
    line.action = CommandLine::Action::kRefuse;
    line.message = "plenvik: -list and -list-json cannot be used together";
    return line;
  }
  for (size_t kind = 0; kind < tracks.byKind.size(); ++kind)
    run.selection.filters[kind] = tracks.byKind[kind].filter();
  if (values.flag("list")) run.listing = RunSettings::Listing::kText;
  if (values.flag("list-json")) run.listing = RunSettings::Listing::kJson;
  run.manifestURL = values.text("url");
  run.outDir = values.text("out");
  run.caBundleFile = values.text("cacert");
  run.cookieFile = values.text("cookies");
#ifdef _WIN32
  // The views point into run's own strings, which the loop leaves unchanged. The first path with a
  // quote, in this order, gives the message.
  for (const auto& [option, value] : {std::pair<std::string_view, std::string_view>{"out", run.outDir},
                                      {"cacert", run.caBundleFile},
                                      {"cookies", run.cookieFile}}) {
    if (std::string problem = windowsPathQuoteProblem(option, value); !problem.empty()) {
      line.action = CommandLine::Action::kRefuse;
      line.message = std::move(problem);
      return line;
    }
  }
#endif
  // Only an empty text is missing; blanks are a value. A listing writes nothing: it needs no
  // output directory.
  const bool listing = run.listing != RunSettings::Listing::kNone;
  const bool noUrl = run.manifestURL.empty();
  const bool noOut = run.outDir.empty() && !listing;
  if (noUrl || noOut) {
    line.action = CommandLine::Action::kMissing;
    line.message = noUrl && noOut ? "plenvik: -url and -out are missing (the manifest's URL and "
                                    "the directory for the copy)"
                   : noUrl        ? "plenvik: -url is missing (the manifest's URL)"
                                  : "plenvik: -out is missing (the directory for the copy)";
    return line;
  }
  // Set only once the checks have passed; an earlier return leaves the settings partly filled, so
  // they count only with this action.
  line.action = CommandLine::Action::kRun;
  run.workers = values.integer("workers");
  // The cap comes before the narrowing to int: -tries 5000000000 gives 1000000 instead of a value
  // that does not fit.
  run.attempts = static_cast<int>(std::min<int64_t>(values.integer("tries"), 1'000'000));
  run.force = values.flag("force");
  run.verify = values.flag("verify");
  run.insecure = values.flag("insecure");
  run.customHeaders = parseHeaders(headers.values());
  run.trustedHosts = trusted.hosts();
  return line;
}

}  // namespace plenvik
