// The option parser and the command line, with fuzzed argument lists.
//
// Input: the arguments, separated by NUL bytes (which no real argument can hold).
//
// What must hold:
// - a command line that starts a run has a URL, an output directory unless it only lists, at
//   least one worker and one attempt, header names that are non-empty, trimmed and free of
//   colons, and trusted hosts that are hosts; a refusal (and a missing -url or -out) says why;
// - what is left after the options is a tail of the arguments, and once parsing has stopped
//   nothing appended behind it changes a value;
// - two dashes read as one, and a value joined by "=" reads as the next argument;
// - parseInteger agrees with the C library's conversion for plain decimal and hexadecimal
//   texts, ignores underscores between digits, and reads back its own decimal output;
// - quoteText shows every byte: its output has no control character and reads back to the input.
// - parseFlagDuration reads its own output back ("<n>ns"), a sign only negates, two unsigned
//   durations written one after the other read as their sum (or out of range past int64), and
//   a duration option above zero is never kept at zero or below.
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "fuzz/fuzz_support.h"
#include "platform/options.h"
#include "platform/text.h"

namespace plenvik::fuzz {
namespace {

// The parse of `args` by the command line's option set.
struct Parse {
  ParseOutcome outcome;
  std::vector<std::string> headers;
  bool liveFromWindow = false;
  std::vector<std::string> tracks;  // each kind's FILTER as given
  std::vector<std::string> trusted;  // each -trust-host as read, host:port
};

Parse parseLikeTheCommandLine(std::span<const std::string> args) {
  headerFlag headers;
  liveFromFlag liveFrom;
  TrackFilterFlags tracks;
  trustHostFlag trusted;
  listenFlag listen;
  OptionSet options;
  declareOptions(options, headers, liveFrom, tracks, trusted, listen);
  Parse p{options.parse(args), {}, false, {}, {}};
  p.headers = headers.values();
  p.liveFromWindow = liveFrom.fromWindow();
  for (const trackFilterFlag& flag : tracks.byKind) p.tracks.push_back(flag.filter().text);
  for (const TrustedHost& t : trusted.hosts()) p.trusted.push_back(t.host + ":" + t.port);
  return p;
}

bool sameValues(const Parse& a, const Parse& b) {
  const OptionValues& x = a.outcome.values;
  const OptionValues& y = b.outcome.values;
  return x.text("url") == y.text("url") && x.text("out") == y.text("out") &&
         x.integer("workers") == y.integer("workers") && x.flag("force") == y.flag("force") &&
         x.flag("insecure") == y.flag("insecure") && a.headers == b.headers &&
         a.tracks == b.tracks && a.trusted == b.trusted &&
         x.integer("tries") == y.integer("tries") && x.text("cacert") == y.text("cacert") &&
         x.text("cookies") == y.text("cookies") &&
         x.duration("live-duration") == y.duration("live-duration") &&
         x.flag("live-until-end") == y.flag("live-until-end") &&
         a.liveFromWindow == b.liveFromWindow;
}

void checkCommandLine(std::span<const std::string> args) {
  const CommandLine line = readCommandLine(args);
  switch (line.action) {
    case CommandLine::Action::kRun:
      check(!line.settings.manifestURL.empty() &&
                (!line.settings.outDir.empty() ||
                 line.settings.listing != RunSettings::Listing::kNone),
            "a run without URL, or a copy without directory");
      check(line.settings.workers >= 1, "a run without workers");
      check(line.settings.attempts >= 1, "a run without attempts");
      for (const TrustedHost& t : line.settings.trustedHosts) {
        check(!t.host.empty() && t.host.find_first_of("/@ ") == std::string::npos &&
                  t.port.find_first_not_of("0123456789") == std::string::npos,
              "a trusted host that is no host", {t.host, t.port});
      }
      check(line.settings.live.span != LiveSettings::Span::kDuration ||
                line.settings.live.duration.count() > 0,
            "a live duration that is not above zero");
      check(line.settings.live.span == LiveSettings::Span::kWindow || line.settings.live.asked,
            "a live span that nobody asked for");
      for (const auto& [name, value] : line.settings.customHeaders) {
        check(!name.empty() && name.find(':') == std::string::npos &&
                  trimUnicodeSpace(name) == name && trimUnicodeSpace(value) == value,
              "a header name or value that parseHeaders should have refused or trimmed",
              {name, value});
      }
      break;
    case CommandLine::Action::kServe:
      check(!line.serve.dir.empty(), "serving without a directory");
      check(
          !line.serve.listen || (line.serve.listen->port >= 0 && line.serve.listen->port <= 65535 &&
                                 !line.serve.listen->host.empty()),
          "a listening address that -listen should have refused");
      break;
    case CommandLine::Action::kRefuse:
    case CommandLine::Action::kMissing:
      check(!line.message.empty(), "a refusal without a message");
      break;
    case CommandLine::Action::kUsage:
    case CommandLine::Action::kVersion:
      break;
  }
}

void checkParse(const std::vector<std::string>& args) {
  const Parse p = parseLikeTheCommandLine(args);
  if (p.outcome.kind == ParseOutcome::Kind::kFailed) {
    check(!p.outcome.message.empty() && p.outcome.rest.empty(), "a refusal without a message");
  }
  if (p.outcome.kind != ParseOutcome::Kind::kParsed) return;
  const std::vector<std::string>& rest = p.outcome.rest;
  check(rest.size() <= args.size() &&
            std::equal(rest.begin(), rest.end(), args.end() - static_cast<long>(rest.size())),
        "what is left is not a tail of the arguments");
  if (rest.empty()) return;

  std::vector<std::string> longer = args;
  longer.push_back("-force");
  const Parse q = parseLikeTheCommandLine(longer);
  check(q.outcome.kind == ParseOutcome::Kind::kParsed && sameValues(p, q) &&
            q.outcome.rest.size() == rest.size() + 1,
        "an argument behind the stop changed the parse", {rest.front()});
}

// Doubling the dash of every argument that has exactly one changes values that are themselves
// dashed, but never what kind of outcome it is, the switches, the count or the stop.
void checkDoubleDashes(const std::vector<std::string>& args) {
  std::vector<std::string> doubled = args;
  for (std::string& a : doubled) {
    if (a.size() >= 2 && a[0] == '-' && a[1] != '-') a.insert(0, "-");
  }
  const Parse p = parseLikeTheCommandLine(args);
  const Parse q = parseLikeTheCommandLine(doubled);
  check(p.outcome.kind == q.outcome.kind, "two dashes read differently from one");
  if (p.outcome.kind != ParseOutcome::Kind::kParsed) return;
  const OptionValues& x = p.outcome.values;
  const OptionValues& y = q.outcome.values;
  check(x.flag("force") == y.flag("force") && x.flag("insecure") == y.flag("insecure") &&
            x.integer("workers") == y.integer("workers") && p.headers.size() == q.headers.size() &&
            p.outcome.rest.size() == q.outcome.rest.size(),
        "two dashes read differently from one");
}

// "-name=value" as the first argument reads as "-name value" for options that take a value.
void checkJoinedValue(const std::vector<std::string>& args) {
  if (args.empty()) return;
  const std::string_view first = args[0];
  const size_t equals = first.find('=');
  if (equals == std::string_view::npos) return;
  std::string_view name = first.substr(0, equals);
  name.remove_prefix(name.starts_with("--") ? 2 : name.starts_with("-") ? 1 : name.size());
  if (name != "url" && name != "out" && name != "workers" && name != "H" &&
      name != "live-duration" && name != "live-from")
    return;
  std::vector<std::string> split = {std::string(first.substr(0, equals)),
                                    std::string(first.substr(equals + 1))};
  split.insert(split.end(), args.begin() + 1, args.end());
  const Parse p = parseLikeTheCommandLine(args);
  const Parse q = parseLikeTheCommandLine(split);
  check(p.outcome.kind == q.outcome.kind && sameValues(p, q) &&
            p.outcome.message == q.outcome.message && p.outcome.rest == q.outcome.rest,
        "a joined value reads differently from a separate one", {first});
}

bool matchesDigits(std::string_view s, std::string_view digits) {
  return !s.empty() && s.find_first_not_of(digits) == std::string_view::npos;
}

void checkInteger(std::string_view text) {
  const Result<int64_t> got = parseInteger(text);
  if (got) {
    const std::string decimal = std::to_string(*got);
    const Result<int64_t> again = parseInteger(decimal);
    check(again && *again == *got, "parseInteger does not read its own decimal output", {text});
  }
  std::string_view magnitude = text;
  const bool negative = magnitude.starts_with('-');
  if (negative || magnitude.starts_with('+')) magnitude.remove_prefix(1);
  // Underscores between digits do not change a value.
  if (got && text.find('_') != std::string_view::npos) {
    std::string bare(text);
    std::erase(bare, '_');
    const Result<int64_t> plain = parseInteger(bare);
    check(plain && *plain == *got, "underscores changed a value", {text});
  }
  int base = 0;
  std::string_view digits;
  if (magnitude.size() > 2 && (magnitude.starts_with("0x") || magnitude.starts_with("0X")) &&
      matchesDigits(magnitude.substr(2), "0123456789abcdefABCDEF")) {
    base = 16;
    digits = magnitude.substr(2);
  } else if ((magnitude == "0" || (!magnitude.starts_with('0'))) &&
             matchesDigits(magnitude, "0123456789")) {
    base = 10;
    digits = magnitude;
  }
  if (base == 0) return;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  constexpr uint64_t kTwo63 = uint64_t{1} << 63;
  const bool fits = ec == std::errc() && (negative ? value <= kTwo63 : value < kTwo63);
  if (!fits) {
    check(!got && got.error().text() == "value out of range", "an out-of-range value was taken",
          {text});
    return;
  }
  const int64_t want = static_cast<int64_t>(negative ? uint64_t{0} - value : value);
  check(got && *got == want, "parseInteger differs from the C library", {text});
}

void checkDuration(std::string_view text) {
  using std::chrono::nanoseconds;
  const Result<nanoseconds> got = parseFlagDuration(text);
  if (got) {
    const Result<nanoseconds> again = parseFlagDuration(std::to_string(got->count()) + "ns");
    check(again && *again == *got, "parseFlagDuration does not read its own output", {text});
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return;
  // A sign only negates; -2^63 ns has no positive counterpart.
  const Result<nanoseconds> plus = parseFlagDuration("+" + std::string(text));
  const Result<nanoseconds> minus = parseFlagDuration("-" + std::string(text));
  check(plus.ok() == got.ok() && (!got || *plus == *got), "a plus sign changed a duration", {text});
  if (got) {
    check(minus && minus->count() == -got->count(), "a minus sign did not negate", {text});
  } else {
    const bool onlyTheLeast = got.error().text() == "value out of range" && minus &&
                              minus->count() == std::numeric_limits<int64_t>::min();
    check(onlyTheLeast || (!minus && minus.error().text() == got.error().text()),
          "a minus sign changed a refusal", {text});
  }
}

// Two unsigned durations one after the other read as their sum.
void checkDurationSum(std::string_view a, std::string_view b) {
  using std::chrono::nanoseconds;
  if (a.empty() || b.empty() || a == "0" || b == "0" || a[0] == '+' || a[0] == '-' ||
      b[0] == '+' || b[0] == '-')
    return;
  const Result<nanoseconds> x = parseFlagDuration(a);
  const Result<nanoseconds> y = parseFlagDuration(b);
  if (!x || !y) return;
  const Result<nanoseconds> both = parseFlagDuration(std::string(a) + std::string(b));
  int64_t sum = 0;
  if (__builtin_add_overflow(x->count(), y->count(), &sum)) {
    check(!both && both.error().text() == "value out of range", "an overflowing sum was taken",
          {a, b});
  } else {
    check(both && both->count() == sum, "two durations do not add up", {a, b});
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}


// Reads quoteText's output back, or reports where it cannot.
void checkQuote(std::string_view text) {
  const std::string quoted = quoteText(text);
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "not quoted",
        {quoted});
  std::string back;
  const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    const auto c = static_cast<unsigned char>(inner[i]);
    check(c >= 0x20 && c != 0x7F, "quoted text holds a control character", {text, quoted});
    check(c != '"', "quoted text holds a bare double quote", {text, quoted});
    if (c != '\\') {
      back += inner[i];
      continue;
    }
    check(i + 1 < inner.size(), "quoted text ends in a backslash", {text, quoted});
    const char e = inner[++i];
    const std::string_view simple = "\\\\\"\"a\ab\bf\fn\nr\rt\tv\v";
    bool done = false;
    for (size_t k = 0; k < simple.size(); k += 2) {
      if (simple[k] == e) back += simple[k + 1], done = true;
    }
    if (done) continue;
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 0;
    check(digits > 0 && i + digits < inner.size(), "unknown escape in quoted text", {text, quoted});
    char32_t code = 0;
    for (size_t k = 1; k <= digits; ++k) {
      const int v = hexValue(inner[i + k]);
      check(v >= 0, "bad hex digit in quoted text", {text, quoted});
      code = code * 16 + static_cast<char32_t>(v);
    }
    i += digits;
    if (e == 'x')
      back += static_cast<char>(code);
    else
      appendUtf8(back, code);
  }
  check(back == text, "quoted text does not read back to the input", {text, quoted, back});
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik;
  using namespace plenvik::fuzz;
  const std::string_view input = asText(data, size);
  std::vector<std::string> args;
  if (!input.empty()) {
    for (const std::string_view a : splitFields(input, '\0')) args.emplace_back(a);
  }
  checkCommandLine(args);
  checkParse(args);
  checkDoubleDashes(args);
  checkJoinedValue(args);
  for (const std::string& a : args) {
    checkInteger(a);
    checkQuote(a);
    checkDuration(a);
  }
  if (args.size() >= 2) checkDurationSum(args[0], args[1]);
  return 0;
}
