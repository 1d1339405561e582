/*
 * Turns command-line arguments into typed values. parse stores the default of every registered
 * option, then walks the arguments from the left, looks up each name and hands its text to the
 * reader for that kind. The readers report a short reason as an error, and parse wraps it with the
 * quoted input into one message. They keep no state between calls; the one effect outside the
 * returned outcome is on value objects, whose Set calls are not undone when a later argument
 * fails.
 */
#include "platform/options.h"

#include <cassert>
#include <limits>
#include <utility>

#include "platform/format.h"
#include "platform/text.h"

namespace plenvik {
namespace {

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";


bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexLetter(char c) { return asciiLower(c) >= 'a' && asciiLower(c) <= 'f'; }

// Underscores separate digits: each one must follow a digit (or a base prefix) and be followed
// by one. text has no sign.
bool underscoresBetweenDigits(std::string_view text) {
  char last = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  bool hex = false;
  // A base prefix counts as a digit, so an underscore may follow it directly: "0x_ff" passes.
  if (text.size() >= 2 && text[0] == '0') {
    const char prefix = asciiLower(text[1]);
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      i = 2;
      last = '0';
      hex = prefix == 'x';
    }
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Letters are digits only after 0x; the caller has already refused digits too large for the
    // base.
    if (isDecimalDigit(c) || (hex && isHexLetter(c))) {
      last = '0';
    } else if (c == '_') {
      if (last != '0') return false;
      last = '_';
    } else {
      if (last == '_') return false;
      last = '!';
    }
  }
  return last != '_';
}

// The magnitude of an unsigned integer text with automatic base; saturation is reported as a
// range error as soon as it happens, before any later character is looked at.
Result<uint64_t> parseMagnitude(std::string_view text) {
  // A lone sign ends here too, because parseInteger takes it off and passes on an empty text.
  if (text.empty()) return Error(std::string(kParseError));
  // Kept with its prefix for the underscore check: in "0x_ff" the remaining "_ff" alone would look
  // like a leading underscore.
  const std::string_view whole = text;
  unsigned base = 10;
  if (text[0] == '0') {
    // A prefix needs something after it. "0x" alone goes to the octal branch, where the letter x
    // becomes digit 33 and is refused.
    const char prefix = text.size() >= 3 ? asciiLower(text[1]) : '\0';
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
      text.remove_prefix(2);
    } else {
      base = 8;
      // Dropping the 0 of "0" leaves an empty text, so the loop does not run and the result is 0;
      // "017" leaves "17", which is 1 * 8 + 7 = 15.
      text.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The smallest n whose product with base no longer fits 64 bits. For base 10 it is
  // 1844674407370955162, and ten times that is 18446744073709551620, above the maximum of
  // 18446744073709551615.
  const uint64_t cutoff = kMax / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (const char c : text) {
    unsigned digit = 0;
    if (c == '_') {
      // An underscore adds nothing to the value, and its place is judged after the loop. "0x_"
      // therefore reads as 0 here and is refused there.
      underscores = true;
      continue;
    } else if (isDecimalDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (asciiLower(c) >= 'a' && asciiLower(c) <= 'z') {
      // Letters up to z get the values 10 to 35, so one test against base refuses them all where
      // they do not belong: g is 16 and fails in hexadecimal.
      digit = static_cast<unsigned>(asciiLower(c) - 'a' + 10);
    } else {
      return Error(std::string(kParseError));
    }
    if (digit >= base) return Error(std::string(kParseError));
    if (n >= cutoff) return Error(std::string(kRangeError));
    n *= base;
    const uint64_t next = n + digit;
    // The product fits but the sum may wrap. With "18446744073709551616" n is 18446744073709551610
    // before the last digit, and adding 6 wraps to 0, which is below n.
    if (next < n) return Error(std::string(kRangeError));
    n = next;
  }
  if (underscores && !underscoresBetweenDigits(whole)) return Error(std::string(kParseError));
  return n;
}

// The nanoseconds of a duration unit, or 0 for a text that is none.
uint64_t unitNanoseconds(std::string_view unit) {
  // Matching is exact, so "S" is no unit. The two micro signs look alike but differ in their
  // bytes, hence both entries.
  static constexpr std::pair<std::string_view, uint64_t> kUnits[] = {
      {"ns", 1},
      {"us", 1'000},
      {"\xC2\xB5s", 1'000},  // U+00B5 MICRO SIGN
      {"\xCE\xBCs", 1'000},  // U+03BC GREEK SMALL LETTER MU
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60'000'000'000},
      {"h", 3'600'000'000'000},
  };
  for (const auto& [name, nanoseconds] : kUnits) {
    if (unit == name) return nanoseconds;
  }
  return 0;
}

// Characters that print as nothing or as a plain blank, which would hide what was typed.
bool isInvisible(char32_t c) {
  // The highest value listed is 0xFFFB, so the four hex digits that quoteText writes are enough. A
  // character above 0xFFFF added here would lose its upper digits there.
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x61C || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// An empty result means that there is no short escape, and quoteText then writes \xHH.
std::string_view controlEscape(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return {};
  }
}

}  // namespace

// get_if gives null when the variant holds another kind, so a wrong accessor falls back like an
// unknown name and does not throw. The three accessors below work the same way.
std::string OptionValues::text(std::string_view name) const {
  const auto found = settings_.find(name);
  if (found == settings_.end()) return {};
  const auto* text = std::get_if<std::string>(&found->second);
  return text ? *text : std::string();
}

int64_t OptionValues::integer(std::string_view name) const {
  const auto found = settings_.find(name);
  if (found == settings_.end()) return 0;
  const auto* number = std::get_if<int64_t>(&found->second);
  return number ? *number : 0;
}

bool OptionValues::flag(std::string_view name) const {
  const auto found = settings_.find(name);
  if (found == settings_.end()) return false;
  const auto* on = std::get_if<bool>(&found->second);
  return on ? *on : false;
}

std::chrono::nanoseconds OptionValues::duration(std::string_view name) const {
  const auto found = settings_.find(name);
  if (found == settings_.end()) return std::chrono::nanoseconds(0);
  const auto* span = std::get_if<std::chrono::nanoseconds>(&found->second);
  return span ? *span : std::chrono::nanoseconds(0);
}

// Replaces an existing value, which is how a given option overrides its default and a later
// occurrence an earlier one. The map compares string views directly, so a key string is built only
// for a new name.
void OptionValues::set(std::string_view name, Setting value) {
  const auto found = settings_.find(name);
  if (found != settings_.end()) {
    found->second = std::move(value);
  } else {
    settings_.emplace(std::string(name), std::move(value));
  }
}

void OptionSet::add(std::string name, Option option) {
  // parse could never match such names: it strips the dashes, refuses a third one and cuts the
  // name at "=". The check runs only in builds with assertions enabled.
  assert(!name.empty() && name[0] != '-' && name.find('=') == std::string::npos);
  options_.emplace_back(std::move(name), std::move(option));
}

void OptionSet::addText(std::string name, std::string fallback) {
  add(std::move(name), Option{Kind::kText, std::move(fallback), {}});
}

// The bound applies to values given on the command line; parse stores the fallback without
// checking it.
void OptionSet::addInteger(std::string name, int64_t fallback, std::optional<int64_t> atLeast) {
  add(std::move(name), Option{Kind::kInteger, fallback, atLeast});
}

void OptionSet::addSwitch(std::string name, bool fallback) {
  add(std::move(name), Option{Kind::kSwitch, fallback, {}});
}

// As the fallback is not held to the bound, a fallback of 0 with aboveZero set lets the caller
// recognise an option that was not given.
void OptionSet::addDuration(std::string name, std::chrono::nanoseconds fallback,
                            bool aboveZero) {
  Option option{Kind::kDuration, fallback, {}};
  option.aboveZero = aboveZero;
  add(std::move(name), std::move(option));
}

// Only the address is kept. OptionValues holds an empty text under this name, whatever is given,
// because the values go to the object alone.
void OptionSet::addValue(std::string name, OptionValue& value) {
  add(std::move(name), Option{Kind::kValue, std::string(), {}, &value});
}

ParseOutcome OptionSet::parse(std::span<const std::string> args) const {
  ParseOutcome outcome;
  for (const auto& [name, option] : options_) outcome.values.set(name, option.fallback);
  // Clears what was gathered so far, so that a failed outcome carries nothing but its message.
  const auto fail = [&outcome](std::string message) {
    outcome.kind = ParseOutcome::Kind::kFailed;
    outcome.message = std::move(message);
    outcome.values = {};
    outcome.rest.clear();
    return outcome;
  };

  // Index of the first argument not yet consumed; whatever lies from here on when the loop ends
  // becomes rest.
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // An empty argument and a lone "-" are not options, so they stop the parsing and stay in rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++next;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Refuses "--=", "-=s" and "---s". From here on the name has at least one character before any
    // "=".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    // Consumed before the value is looked for, so next already points at the argument that may
    // hold it.
    ++next;

    std::optional<std::string> value;
    // Only the first "=" splits: "--s=a=b" gives the name s and the value a=b. "-s=" gives an
    // empty value, which is not the same as none and keeps the next argument untouched.
    if (const size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }

    const Option* option = nullptr;
    for (const auto& [known, candidate] : options_) {
      if (known == name) option = &candidate;
    }
    if (option == nullptr) {
      // Asked only after the lookup, so a registered option named h or help takes precedence. A
      // value joined by "=" is ignored.
      if (name == "h" || name == "help") {
        outcome.kind = ParseOutcome::Kind::kHelp;
        outcome.values = {};
        return outcome;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }

    if (option->kind == Kind::kSwitch) {
      // A switch does not look at the next argument: in "-b false" the word false is left over and
      // ends the parsing.
      if (!value) {
        outcome.values.set(name, true);
        continue;
      }
      const Result<bool> on = parseSwitch(*value);
      if (!on) {
        return fail("invalid boolean value " + quoteText(*value) + " for -" + std::string(name) +
                    ": " + on.error().text());
      }
      outcome.values.set(name, *on);
      continue;
    }

    if (!value) {
      if (next == args.size()) return fail("flag needs an argument: -" + std::string(name));
      // Taken whatever it looks like, so "-n -5" gives -5 and "-s --" gives the text "--".
      value = args[next++];
    }
    const auto invalid = [&](std::string_view reason) {
      return fail("invalid value " + quoteText(*value) + " for flag -" + std::string(name) + ": " +
                  std::string(reason));
    };
    switch (option->kind) {
      case Kind::kText:
        outcome.values.set(name, *value);
        break;
      case Kind::kInteger: {
        const Result<int64_t> number = parseInteger(*value);
        if (!number) return invalid(number.error().text());
        if (option->atLeast && *number < *option->atLeast) {
          // int64_t is not long long on every platform, and %lld needs exactly that type.
          return invalid(format("must be at least %lld", static_cast<long long>(*option->atLeast)));
        }
        outcome.values.set(name, *number);
        break;
      }
      case Kind::kDuration: {
        const Result<std::chrono::nanoseconds> span = parseFlagDuration(*value);
        if (!span) return invalid(span.error().text());
        // Text such as "0h0m" is a valid duration of 0, so the reader accepts it and the refusal
        // has to come from here.
        if (option->aboveZero && span->count() <= 0) return invalid("must be above zero");
        outcome.values.set(name, *span);
        break;
      }
      case Kind::kValue:
        // A Status that tests true holds an error, the reverse of a Result, which tests true on
        // success.
        if (Status refused = option->value->Set(*value)) return invalid(refused->text());
        break;
      // Switches were dealt with above and never get here; the case keeps the list of kinds
      // complete.
      case Kind::kSwitch:
        break;
    }
  }
  outcome.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return outcome;
}

// Takes off one sign and reads the rest unsigned, since the magnitude of INT64_MIN does not fit
// int64_t. A second sign, as in "+-1", reaches parseMagnitude and is a parse error there.
Result<int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const Result<uint64_t> magnitude = parseMagnitude(text);
  if (!magnitude) return magnitude.error();
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  // The negative side reaches one further: 2^63 is allowed after a minus, while 2^63 - 1 is the
  // most without one.
  if (negative ? *magnitude > kLimit : *magnitude >= kLimit) {
    return Error(std::string(kRangeError));
  }
  // Unsigned negation wraps modulo 2^64, so -2^63 comes out as INT64_MIN.
  return static_cast<int64_t>(negative ? uint64_t{0} - *magnitude : *magnitude);
}

// Go's time.ParseDuration, step for step; its one error is split into a parse error and, where
// a number or the sum passes 2^63 nanoseconds, a range error.
Result<std::chrono::nanoseconds> parseFlagDuration(std::string_view text) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The one number that needs no unit. "00" does not match, goes on into the loop and fails there
  // for want of a unit.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return Error(std::string(kParseError));
  // The magnitude summed so far, never above 2^63; each round adds one number with its unit.
  uint64_t total = 0;
  while (!text.empty()) {
    if (text[0] != '.' && !isDecimalDigit(text[0])) return Error(std::string(kParseError));
    // The whole part; past 2^63 it is out of range.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < text.size() && isDecimalDigit(text[i]); ++i) {
      // Checked before multiplying, so the product cannot wrap. At the limit of 922337203685477580
      // it is at most 9223372036854775809 with the digit added, which the next check refuses.
      if (whole > kLimit / 10) return Error(std::string(kRangeError));
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
      if (whole > kLimit) return Error(std::string(kRangeError));
    }
    const bool hasWhole = i > 0;
    text.remove_prefix(i);
    // The fraction: its digits as an integer over `scale`; digits that would overflow it are
    // read but ignored.
    uint64_t fraction = 0;
    double scale = 1;
    bool hasFraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < text.size() && isDecimalDigit(text[i]); ++i) {
        if (overflow) continue;
        // Once a digit no longer fits, neither fraction nor scale moves again, so their quotient
        // stays the same fraction with its tail cut off.
        if (fraction > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t next = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      hasFraction = i > 0;
      text.remove_prefix(i);
    }
    if (!hasWhole && !hasFraction) return Error(std::string(kParseError));  // "." alone
    // The unit: everything up to the next number.
    for (i = 0; i < text.size() && text[i] != '.' && !isDecimalDigit(text[i]); ++i) {
    }
    const uint64_t unit = unitNanoseconds(text.substr(0, i));
    if (unit == 0) return Error(std::string(kParseError));  // missing or unknown
    text.remove_prefix(i);
    // For hours the limit is 2562047, so "3000000h" is refused before the product could pass 2^63.
    if (whole > kLimit / unit) return Error(std::string(kRangeError));
    whole *= unit;
    if (fraction > 0) {
      // For "1.5h" fraction is 5 and scale 10: 5 * (3.6e12 / 10) adds 1.8e12 to the 3.6e12 of the
      // whole hour. The cast drops what is below a nanosecond.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit) / scale));
      if (whole > kLimit) return Error(std::string(kRangeError));
    }
    // Compared by subtraction because both sides may be 2^63, and their sum would wrap to 0.
    if (whole > kLimit - total) return Error(std::string(kRangeError));
    total += whole;
  }
  // Comes before the last check because a total of exactly 2^63 is valid only when negative, where
  // it becomes INT64_MIN.
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t{0} - total));
  if (total > kLimit - 1) return Error(std::string(kRangeError));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

Result<bool> parseSwitch(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (const std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return Error(std::string(kParseError));
}

// Each round writes one ASCII byte, one UTF-8 character or one invalid byte and removes just that
// from the front, so the loop always advances.
std::string quoteText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  quoted.reserve(text.size() + 2);
  while (!text.empty()) {
    // Plain char may be signed; bytes from 0x80 up would then be negative, pass as ASCII and give
    // negative indexes into kHex.
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      if (c == '\\' || c == '"') {
        quoted += '\\';
        quoted += static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7F) {
        quoted += static_cast<char>(c);
      } else if (const std::string_view escape = controlEscape(c); !escape.empty()) {
        quoted += escape;
      } else {
        quoted += "\\x";
        quoted += kHex[c >> 4];
        quoted += kHex[c & 0xF];
      }
      text.remove_prefix(1);
      continue;
    }
    uint32_t code = 0;
    const size_t length = utf8At(text, 0, code);
    // Length 0 means no valid character starts here. Only this one byte is escaped, and reading
    // resumes at the next.
    if (length == 0) {
      quoted += "\\x";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xF];
      text.remove_prefix(1);
    } else if (isInvisible(code)) {
      quoted += "\\u";
      // Highest digit first: U+202E gives 2, 0, 2, e.
      for (int shift = 12; shift >= 0; shift -= 4) quoted += kHex[(code >> shift) & 0xF];
      text.remove_prefix(length);
    } else {
      quoted += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace plenvik
