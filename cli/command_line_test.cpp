/*
 * Checks the reading of a command line with a table of argument lists, each paired with the
 * action, message and settings expected from it. A case names only what differs from a plain run
 * with -url A and -out B, and one loop compares the results. Action and message are compared for
 * each case, the serve settings only for kServe and the run settings only for kRun. A second test
 * covers the double quote in a Windows path, first through the helper that words the message and
 * then through the whole reader, where the outcome depends on the platform.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace plenvik {
namespace {

using Action = CommandLine::Action;

// The member defaults are the result of "-url A -out B" with nothing else, so a changed option
// default has to be changed here as well. Each member has an initializer so that a case can name
// just the ones it needs, in the order they are declared here.
struct Case {
  std::vector<std::string> args = {};
  Action action = Action::kRun;
  // Compared for each action, so leaving it empty in a kRun case also asserts that a run carries
  // no message.
  std::string message = {};
  // This and out matter only for kRun; a refused or incomplete command line may leave its paths
  // unset, and the loop does not look at them.
  std::string url = "A";
  std::string out = "B";
  // The parser also reads hexadecimal: --workers=0x20 is expected as 32.
  int64_t workers = 16;
  bool force = false;
  bool verify = false;
  bool insecure = false;
  // Of the values "X: 1", "X:2", "x: 3" and "bad", the second replaces the first, and the one
  // without a colon leaves no entry and does not refuse the command line.
  HeaderMap headers = {};
  // A case without -live-stall or -live-outage expects the limits LiveSettings itself starts with,
  // so those must equal the three minutes that declareOptions registers. Durations are whole
  // milliseconds: 2h45m is 9900 s, hence 9900000.
  LiveSettings live = {};
  int tries = 5;
  std::string cacert = {};
  std::string cookies = {};
  // An absent port leaves the colon at the end, as in "cdn.example:" and "*:". Expected hosts are
  // in lower case and without IPv6 brackets, so [::1]:8080 is written "::1:8080".
  std::vector<std::string> trusted = {};  // host:port as read
  std::string serve = {};   // kServe: the directory
  // Empty stands for an unset address; the reader does not fill in a default itself.
  std::string listen = {};  // kServe: the address as shown, empty for the default
};

using Span = LiveSettings::Span;
using std::chrono::milliseconds;

// Messages that start with "plenvik:" come from readCommandLine's own checks, the others from the
// parser, so the text also shows which stage refused. Cases with two mistakes pin the order:
// "-live-from x" beside both live span options must report the bad value, not the conflict, since
// parsing comes first.
TEST(ReadCommandLineTest, TurnsArgumentsIntoARunTheUsageOrARefusal) {
  // Some cases turn on where parsing stops. A switch takes a value only after "=", so in "-force
  // false -url A -out B" the word "false" is the first non-option, the rest is ignored, and both
  // -url and -out are reported missing. Likewise "extra" keeps the -force behind it from counting.
  // 3000000h is out of range because it is about 1.08e19 nanoseconds, more than a signed 64-bit
  // count holds.
  const Case cases[] = {
      {.args = {"-url", "A", "-out", "B"}},
      {.args = {"-url", " ", "-out", "B"}, .url = " "},
      {.args = {"--url=A", "--out=B", "--workers=0x20", "--force", "--insecure=true"},
       .workers = 32,
       .force = true,
       .insecure = true},
      {.args = {"-url", "A", "-url", "B", "-out", "C"}, .url = "B", .out = "C"},
      {.args = {"-url", "A", "-out", "B", "extra", "-force"}},
      {.args = {"-url", "A", "-out", "B", "-workers", "1"}, .workers = 1},
      {.args = {"-url", "A", "-out", "B", "-verify"}, .verify = true},
      {.args = {"-url", "A", "-H", "X: 1", "-out", "B", "-H", "X:2", "-H", "x: 3", "-H", "bad"},
       .headers = {{"X", "2"}, {"x", "3"}}},
      // Live options.
      {.args = {"-url", "A", "-out", "B", "-live-duration", "90s"},
       .live = {.span = Span::kDuration, .duration = milliseconds(90'000), .asked = true}},
      {.args = {"-url", "A", "-out", "B", "--live-duration=1h30m"},
       .live = {.span = Span::kDuration, .duration = milliseconds(5'400'000), .asked = true}},
      // Rounded up to whole milliseconds.
      {.args = {"-url", "A", "-out", "B", "-live-duration", "1ns"},
       .live = {.span = Span::kDuration, .duration = milliseconds(1), .asked = true}},
      {.args = {"-url", "A", "-out", "B", "-live-duration", "1.0005s"},
       .live = {.span = Span::kDuration, .duration = milliseconds(1001), .asked = true}},
      {.args = {"-url", "A", "-out", "B", "-live-until-end"},
       .live = {.span = Span::kUntilEnd, .asked = true}},
      {.args = {"-url", "A", "-out", "B", "-live-until-end=false"}, .live = {}},
      {.args = {"-url", "A", "-out", "B", "-live-from", "window"},
       .live = {.fromWindow = true, .asked = true}},
      {.args = {"-url", "A", "-out", "B", "-live-from", "edge"}, .live = {.asked = true}},
      {.args = {"-url", "A", "-out", "B", "-live-from=window", "-live-from=edge"},
       .live = {.asked = true}},
      {.args = {"-url", "A", "-out", "B", "-live-stall", "40s", "-live-outage", "1m"},
       .live = {.stallLimit = milliseconds(40'000), .outageLimit = milliseconds(60'000)}},
      {.args = {"-live-until-end", "-live-from", "window", "-url", "A", "-out", "B"},
       .live = {.span = Span::kUntilEnd, .fromWindow = true, .asked = true}},
      {.args = {"-live-duration", "2h45m", "-url", "A", "-live-from=window", "-out", "B",
                "-live-until-end=0"},
       .live = {.span = Span::kDuration,
                .duration = milliseconds(9'900'000),
                .fromWindow = true,
                .asked = true}},
      // Transfer options.
      {.args = {"-url", "A", "-out", "B", "-tries", "1", "-cacert", "ca.pem", "-cookies",
                "c.txt", "-trust-host", "CDN.example", "--trust-host=[::1]:8080", "-trust-host",
                "*"},
       .tries = 1,
       .cacert = "ca.pem",
       .cookies = "c.txt",
       .trusted = {"cdn.example:", "::1:8080", "*:"}},
      // A listing writes nothing: no -out needed.
      {.args = {"--url=A", "-list"}, .out = ""},
      // Serving a copy.
      {.args = {"-serve", "copy"}, .action = Action::kServe, .serve = "copy"},
      {.args = {"--serve=copy", "-listen", "0.0.0.0:9000"},
       .action = Action::kServe,
       .serve = "copy",
       .listen = "0.0.0.0:9000"},
      {.args = {"-listen", "[::1]:0", "-serve", "c", "-workers", "4"},
       .action = Action::kServe,
       .serve = "c",
       .listen = "[::1]:0"},
      // The usage, exit 0: help.
      {.args = {"-url", "A", "-out", "B", "--help"}, .action = Action::kUsage},
      {.args = {"-live-duration", "1m", "-live-until-end", "--help"}, .action = Action::kUsage},
      // The usage and what is missing, exit 2: -url or -out missing or empty.
      {.args = {},
       .action = Action::kMissing,
       .message = "plenvik: -url and -out are missing (the manifest's URL and the directory for "
                  "the copy)"},
      {.args = {"-url", "A"},
       .action = Action::kMissing,
       .message = "plenvik: -out is missing (the directory for the copy)"},
      {.args = {"-out", "B"},
       .action = Action::kMissing,
       .message = "plenvik: -url is missing (the manifest's URL)"},
      {.args = {"-url=", "-out", "B"},
       .action = Action::kMissing,
       .message = "plenvik: -url is missing (the manifest's URL)"},
      {.args = {"-force", "false", "-url", "A", "-out", "B"},
       .action = Action::kMissing,
       .message = "plenvik: -url and -out are missing (the manifest's URL and the directory for "
                  "the copy)"},
      {.args = {"-live-until-end", "-url", "A"},
       .action = Action::kMissing,
       .message = "plenvik: -out is missing (the directory for the copy)"},
      // A listing needs no -out, but a -url.
      {.args = {"-list"},
       .action = Action::kMissing,
       .message = "plenvik: -url is missing (the manifest's URL)"},
      // Refused, exit 2.
      {.args = {"-x"}, .action = Action::kRefuse, .message = "flag provided but not defined: -x"},
      {.args = {"-url", "A", "-out"},
       .action = Action::kRefuse,
       .message = "flag needs an argument: -out"},
      {.args = {"-workers", "abc"},
       .action = Action::kRefuse,
       .message = "invalid value \"abc\" for flag -workers: parse error"},
      {.args = {"-url", "A", "-out", "B", "-workers", "0"},
       .action = Action::kRefuse,
       .message = "invalid value \"0\" for flag -workers: must be at least 1"},
      {.args = {"-workers=-3"},
       .action = Action::kRefuse,
       .message = "invalid value \"-3\" for flag -workers: must be at least 1"},
      {.args = {"-insecure=yes"},
       .action = Action::kRefuse,
       .message = "invalid boolean value \"yes\" for -insecure: parse error"},
      {.args = {"-url", "A", "-out", "B", "-tries", "0"},
       .action = Action::kRefuse,
       .message = "invalid value \"0\" for flag -tries: must be at least 1"},
      {.args = {"-trust-host", "https://cdn.example/", "-url", "A", "-out", "B"},
       .action = Action::kRefuse,
       .message = "invalid value \"https://cdn.example/\" for flag -trust-host: give the host "
                  "name alone, without a scheme or a path"},
      // Live options: bad values come from parsing, in command-line order; the conflict is
      // refused next, before a missing -url or -out shows the usage.
      {.args = {"-url", "A", "-out", "B", "-live-duration", "90"},
       .action = Action::kRefuse,
       .message = "invalid value \"90\" for flag -live-duration: parse error"},
      {.args = {"-url", "A", "-out", "B", "-live-duration", "0s"},
       .action = Action::kRefuse,
       .message = "invalid value \"0s\" for flag -live-duration: must be above zero"},
      {.args = {"-live-duration=-1m"},
       .action = Action::kRefuse,
       .message = "invalid value \"-1m\" for flag -live-duration: must be above zero"},
      {.args = {"-live-duration", "3000000h"},
       .action = Action::kRefuse,
       .message = "invalid value \"3000000h\" for flag -live-duration: value out of range"},
      {.args = {"-url", "A", "-out", "B", "-live-from", "start"},
       .action = Action::kRefuse,
       .message = "invalid value \"start\" for flag -live-from: must be window or edge"},
      {.args = {"-live-from", "Window", "-x"},
       .action = Action::kRefuse,
       .message = "invalid value \"Window\" for flag -live-from: must be window or edge"},
      {.args = {"-live-from=", "-url", "A", "-out", "B"},
       .action = Action::kRefuse,
       .message = "invalid value \"\" for flag -live-from: must be window or edge"},
      {.args = {"-live-until-end=maybe"},
       .action = Action::kRefuse,
       .message = "invalid boolean value \"maybe\" for -live-until-end: parse error"},
      {.args = {"-url", "A", "-out", "B", "-live-duration", "90s", "-live-until-end"},
       .action = Action::kRefuse,
       .message = "plenvik: -live-duration and -live-until-end cannot be used together"},
      {.args = {"-live-until-end", "-live-duration=1s"},
       .action = Action::kRefuse,
       .message = "plenvik: -live-duration and -live-until-end cannot be used together"},
      {.args = {"-url", "A", "-out", "B", "-verify", "-force"},
       .action = Action::kRefuse,
       .message = "plenvik: -verify and -force cannot be used together: -force fetches every "
                  "file again"},
      {.args = {"-serve", "copy", "-listen", "8000"},
       .action = Action::kRefuse,
       .message = "invalid value \"8000\" for flag -listen: must be address:port"},
      {.args = {"-serve", "copy", "-url", "A"},
       .action = Action::kRefuse,
       .message = "plenvik: -serve cannot be used with -url or -out"},
      {.args = {"-out", "B", "-serve", "copy"},
       .action = Action::kRefuse,
       .message = "plenvik: -serve cannot be used with -url or -out"},
      {.args = {"-url", "A", "-out", "B", "-listen", "127.0.0.1:8000"},
       .action = Action::kRefuse,
       .message = "plenvik: -listen needs -serve"},
      {.args = {"-live-until-end", "-live-duration=1s", "-live-from", "x"},
       .action = Action::kRefuse,
       .message = "invalid value \"x\" for flag -live-from: must be window or edge"},
  };
  for (const Case& c : cases) {
    std::string label;
    // Brackets around each argument keep blank and empty ones visible in a failure, as in "[-url][
    // ][-out][B]".
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    // Adds the arguments to failures reported in this iteration; without it, a failed comparison
    // would not say which case it belongs to.
    SCOPED_TRACE(label);
    const CommandLine line = readCommandLine(c.args);
    // EXPECT rather than ASSERT, so that a mismatch does not hide the remaining fields and cases.
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.message, c.message);
    if (c.action == Action::kServe) {
      EXPECT_EQ(line.serve.dir, c.serve);
      // An unset address is compared as empty text, which matches a case that leaves listen out.
      EXPECT_EQ(line.serve.listen ? line.serve.listen->shown() : "", c.listen);
    }
    // The other actions return before the settings are complete. A case with only "-url A" still
    // has the default out of "B", which would not match the empty outDir, so the comparisons below
    // would fail for no reason.
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(line.settings.manifestURL, c.url);
    EXPECT_EQ(line.settings.outDir, c.out);
    EXPECT_EQ(line.settings.workers, c.workers);
    EXPECT_EQ(line.settings.force, c.force);
    EXPECT_EQ(line.settings.verify, c.verify);
    EXPECT_EQ(line.settings.insecure, c.insecure);
    EXPECT_EQ(line.settings.customHeaders, c.headers);
    // The live settings are compared field by field, so a field added to LiveSettings goes
    // unchecked until it gets a line here.
    EXPECT_EQ(line.settings.live.span, c.live.span);
    EXPECT_EQ(line.settings.live.duration, c.live.duration);
    EXPECT_EQ(line.settings.live.fromWindow, c.live.fromWindow);
    EXPECT_EQ(line.settings.live.asked, c.live.asked);
    EXPECT_EQ(line.settings.live.stallLimit, c.live.stallLimit);
    EXPECT_EQ(line.settings.live.outageLimit, c.live.outageLimit);
    EXPECT_EQ(line.settings.attempts, c.tries);
    EXPECT_EQ(line.settings.caBundleFile, c.cacert);
    EXPECT_EQ(line.settings.cookieFile, c.cookies);
    std::vector<std::string> trusted;
    // Flattened to text so that the table can hold plain strings; the order is kept, so the hosts
    // must come out as they were typed.
    for (const TrustedHost& t : line.settings.trustedHosts) trusted.push_back(t.host + ":" + t.port);
    EXPECT_EQ(trusted, c.trusted);
  }
}

// cmd and PowerShell pass -out "D:\dir\" on as D:\dir" with the rest of the line behind it:
// a double quote, which no Windows path holds, refuses the command line there, saying how to
// write it.
TEST(ReadCommandLineTest, AQuoteInAWindowsPathIsRefusedWithHowToWriteIt) {
  // An empty result means there is no problem; backslashes alone do not count as one.
  EXPECT_EQ(windowsPathQuoteProblem("out", "D:\\copies"), "");
  // The full wording is pinned here. The path shown has lost the backslash before the quote, and
  // the advice gives both ways to write it: without a trailing backslash, or with it doubled.
  EXPECT_EQ(windowsPathQuoteProblem("out", "D:\\copies\\\" -workers 4"),
            "plenvik: -out holds a double quote (\"), which no Windows path can: a backslash "
            "right before a closing quote keeps the quote in the value, so -out \"D:\\copies\\\" "
            "takes the quote and what follows into the path; write -out \"D:\\copies\" or -out "
            "\"D:\\copies\\\\\"");
  // Nothing comes before the quote here, so the message has to fall back to the sample path. Only
  // that part is searched for, as the rest is pinned above.
  EXPECT_NE(windowsPathQuoteProblem("cookies", "\"").find("-cookies \"D:\\dir\""), std::string::npos);
  // The last argument is a single string: its "-workers 4" is part of the path and not an option.
  // No backslash precedes the quote, as a quote alone is enough to refuse the path on Windows.
  const std::vector<std::string> args{"-url", "A", "-out", "D:\\copies\" -workers 4"};
  const CommandLine line = readCommandLine(args);
#ifdef _WIN32
  EXPECT_EQ(line.action, Action::kRefuse);
  // Compares with the helper's own result: this checks that the reader passes the right option
  // name and value, and a change of wording touches only the literal above.
  EXPECT_EQ(line.message, windowsPathQuoteProblem("out", args[3]));
#else
  EXPECT_EQ(line.action, Action::kRun);  // a POSIX path may hold one
  // The value must arrive unchanged, with the quote and the text after it.
  EXPECT_EQ(line.settings.outDir, args[3]);
#endif
}

}  // namespace
}  // namespace plenvik
