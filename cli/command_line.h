// The command line read into what main should do: start a run with these settings, show the
// usage (help), show it and say what is missing (-url or -out), or refuse the command line
// with one message.
//
// What refuses it, first to last: what the parser refuses, in command-line order (an unknown
// option, a missing value, a malformed one, -live-from other than window or edge, a -trust-host
// that is no host, -listen other than address:port); then -live-duration together with
// -live-until-end; then -verify together with -force; then -serve together with -url or -out,
// and -listen without -serve; then -list together with -list-json; then, on Windows, a path
// option holding a double quote. Only a command line that passes them all is told that -url or
// -out is missing: a mistake in what was typed is named even then.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/headers.h"
#include "run/downloader.h"
#include "serve/listen_address.h"
#include "serve/server.h"
#include "transfer/credentials.h"

namespace plenvik {

struct CommandLine {
  enum class Action {
    kRun,      // the settings below are complete
    kServe,    // serve `serve.dir` (-serve)
    kUsage,    // show the usage, exit 0
    kVersion,  // print the versions, exit 0
    kRefuse,   // print message on standard error, show the usage, exit 2
    kMissing,  // show the usage, print message on standard error, exit 2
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

// -video, -audio, -text, -image: a FILTER of what of that kind is copied (manifest/selection.h);
// one that does not parse refuses the command line. The last value given counts.
class trackFilterFlag : public OptionValue {
 public:
  Status Set(std::string_view value) override;
  const TrackFilter& filter() const { return filter_; }

 private:
  TrackFilter filter_;
};

// The four of them, by kind.
struct TrackFilterFlags {
  std::array<trackFilterFlag, 4> byKind;  // TrackKind Video to Image
};


// The -trust-host option: repeatable, each value a host, host:port or "*".
class trustHostFlag : public OptionValue {
 public:
  Status Set(std::string_view value) override;
  const std::vector<TrustedHost>& hosts() const { return hosts_; }

 private:
  std::vector<TrustedHost> hosts_;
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
// -live-from value to `liveFrom`, the track FILTERs to `tracks`, the -trust-host values to
// `trusted`, the -listen value to `listen`.
void declareOptions(OptionSet& options, headerFlag& headers, liveFromFlag& liveFrom,
                    TrackFilterFlags& tracks, trustHostFlag& trusted, listenFlag& listen);

// Why a Windows path option's value cannot be a path (empty when it can): a double quote. cmd
// and PowerShell hand a program -out "D:\dir\" as D:\dir" (a backslash before the closing
// quote keeps the quote), which also swallows the options after it.
std::string windowsPathQuoteProblem(std::string_view option, std::string_view value);

// args are the process's arguments after the program name. Arguments from the first non-option
// on are ignored.
CommandLine readCommandLine(std::span<const std::string> args);

}  // namespace plenvik
