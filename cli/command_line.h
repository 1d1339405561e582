// The command line read into what main should do: start a run with these settings, show the
// usage (help, or -url / -out missing), or refuse the command line with one message.
//
// What refuses it, first to last: what the parser refuses, in command-line order (an unknown
// option, a missing value, a malformed one, -live-from other than window or edge, -listen other
// than address:port); then -live-duration together with -live-until-end; then -serve together
// with -url or -out, and -listen without -serve; then -list together with -list-json. Only a
// command line that passes all of them shows the usage for a missing -url or -out: a mistake
// in what was typed is named even then.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "cli/headers.h"
#include "run/downloader.h"
#include "serve/listen_address.h"
#include "serve/server.h"

namespace plenvik {

struct CommandLine {
  enum class Action {
    kRun,      // the settings below are complete
    kServe,    // serve `serve.dir` (-serve)
    kUsage,    // show the usage, exit 0
    kVersion,  // print the versions, exit 0
    kRefuse,   // print message on standard error, show the usage, exit 2
  };
  Action action = Action::kUsage;
  std::string message;
  RunSettings settings;  // complete when the action is kRun
  ServeSettings serve;   // complete when the action is kServe
};

// The -live-from option: "edge" (the default) or "window"; any other value refuses the command
// line. The last value given counts.
class liveFromFlag : public OptionValue {
 public:
  Status Set(std::string_view value) override;
  bool given() const { return given_; }
  bool fromWindow() const { return fromWindow_; }

 private:
  bool given_ = false;
  bool fromWindow_ = false;
};

// -video, -audio, -text, -image: a SPEC of what of that kind is copied (manifest/selection.h);
// one that does not parse refuses the command line. The last value given counts.
class trackSpecFlag : public OptionValue {
 public:
  Status Set(std::string_view value) override;
  const TrackSpec& spec() const { return spec_; }

 private:
  TrackSpec spec_;
};

// The four of them, by kind.
struct TrackSpecFlags {
  std::array<trackSpecFlag, 4> byKind;  // TrackKind Video to Image
};

// The -listen option: an address and port as parseListenAddress reads them; the last value
// given counts.
class listenFlag : public OptionValue {
 public:
  Status Set(std::string_view value) override;
  const std::optional<ListenAddress>& address() const { return address_; }

 private:
  std::optional<ListenAddress> address_;
};

// Registers the command line's options on `options`; the -H values go to `headers`, the
// -live-from value to `liveFrom`, the track SPECs to `tracks`, the -listen value to `listen`.
void declareOptions(OptionSet& options, headerFlag& headers, liveFromFlag& liveFrom,
                    TrackSpecFlags& tracks, listenFlag& listen);

// args are the process's arguments after the program name. Arguments from the first non-option
// on are ignored.
CommandLine readCommandLine(std::span<const std::string> args);

}  // namespace plenvik
