#include "cli/command_line.h"

#include <chrono>

#include "platform/options.h"

namespace plenvik {

Status liveFromFlag::Set(std::string_view value) {
  if (value != "window" && value != "edge") return Error("must be window or edge");
  given_ = true;
  fromWindow_ = value == "window";
  return std::nullopt;
}

Status trackSpecFlag::Set(std::string_view value) {
  Result<TrackSpec> spec = parseTrackSpec(value);
  if (!spec) return spec.error();
  spec_ = std::move(*spec);
  return std::nullopt;
}

Status listenFlag::Set(std::string_view value) {
  Result<ListenAddress> parsed = parseListenAddress(value);
  if (!parsed) return parsed.error();
  address_ = std::move(*parsed);
  return std::nullopt;
}

void declareOptions(OptionSet& options, headerFlag& headers, liveFromFlag& liveFrom,
                    TrackSpecFlags& tracks, listenFlag& listen) {
  options.addText("url", "");
  options.addText("out", "");
  // No worker could ever start with 0, and a negative count means nothing.
  options.addInteger("workers", 16, 1);
  options.addSwitch("force", false);
  options.addSwitch("insecure", false);
  options.addValue("H", headers);
  options.addDuration("live-duration", std::chrono::nanoseconds(0), true);
  options.addSwitch("live-until-end", false);
  options.addValue("live-from", liveFrom);
  options.addDuration("live-stall", std::chrono::minutes(3), true);
  options.addDuration("live-outage", std::chrono::minutes(3), true);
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
  TrackSpecFlags tracks;
  listenFlag listen;
  OptionSet options;
  declareOptions(options, headers, liveFrom, tracks, listen);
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
  const OptionValues& values = outcome.values;
  if (values.flag("version")) {
    line.action = CommandLine::Action::kVersion;
    return line;
  }
  const std::chrono::nanoseconds liveDuration = values.duration("live-duration");
  const bool untilEnd = values.flag("live-until-end");
  if (liveDuration.count() > 0 && untilEnd) {
    line.action = CommandLine::Action::kRefuse;
    line.message = "plenvik: -live-duration and -live-until-end cannot be used together";
    return line;
  }
  const std::string serveDir = values.text("serve");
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
    run.selection.specs[kind] = tracks.byKind[kind].spec();
  if (values.flag("list")) run.listing = RunSettings::Listing::kText;
  if (values.flag("list-json")) run.listing = RunSettings::Listing::kJson;
  run.manifestURL = outcome.values.text("url");
  run.outDir = outcome.values.text("out");
  // Only an empty text is missing; blanks are a value. A listing writes nothing: it needs no
  // output directory.
  const bool listing = run.listing != RunSettings::Listing::kNone;
  if (run.manifestURL.empty() || (run.outDir.empty() && !listing)) return line;
  line.action = CommandLine::Action::kRun;
  run.workers = outcome.values.integer("workers");
  run.force = outcome.values.flag("force");
  run.insecure = outcome.values.flag("insecure");
  run.customHeaders = parseHeaders(headers.values());
  return line;
}

}  // namespace plenvik
