// The command-line option parser: options with one or two dashes, values joined by "=" or taken
// from the next argument, boolean switches, integers with automatic base, durations, and value
// objects for options that keep their own values (a repeatable one). Parsing is a function of the arguments:
// it returns the values, the arguments left over, or the one message that refuses the command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace plenvik {

// An option that stores its own values. The parser calls Set once per occurrence, in command-line
// order; an error from Set refuses the command line.
class OptionValue {
 public:
  virtual ~OptionValue() = default;
  virtual Status Set(std::string_view value) = 0;
};

// The values after a successful parse: every registered option, at its default unless given.
class OptionValues {
 public:
  using Setting = std::variant<std::string, int64_t, bool, std::chrono::nanoseconds>;

  // The value of a registered option of that kind; an empty text, 0, false or a zero duration
  // for any other name.
  std::string text(std::string_view name) const;
  int64_t integer(std::string_view name) const;
  bool flag(std::string_view name) const;
  std::chrono::nanoseconds duration(std::string_view name) const;

  void set(std::string_view name, Setting value);

 private:
  std::map<std::string, Setting, std::less<>> settings_;
};

struct ParseOutcome {
  enum class Kind {
    kParsed,  // values and rest are filled
    kHelp,    // -h or -help was given: show the usage, exit 0
    kFailed,  // message refuses the command line: show it, then the usage, exit 2
  };
  Kind kind = Kind::kParsed;
  OptionValues values;
  std::vector<std::string> rest;  // the first non-option argument and everything after it
  std::string message;            // one line, without its line break
};

class OptionSet {
 public:
  // Names are registered without dashes, once each, never beginning with "-" nor holding "=".
  // What users read about the options is the caller's own usage text; the parser keeps no
  // descriptions.
  void addText(std::string name, std::string fallback);
  // atLeast refuses smaller values with "invalid value %q for flag -%s: must be at least %d".
  void addInteger(std::string name, int64_t fallback,
                  std::optional<int64_t> atLeast = std::nullopt);
  void addSwitch(std::string name, bool fallback);
  // A duration as parseFlagDuration reads it; aboveZero refuses 0 and negative values with
  // "invalid value %q for flag -%s: must be above zero".
  void addDuration(std::string name, std::chrono::nanoseconds fallback, bool aboveZero);
  // The parser hands each occurrence to value, which must outlive every call of parse.
  void addValue(std::string name, OptionValue& value);

  // Reads args (the program name not included). Parsing stops at the first argument that is not
  // an option; a "--" there is consumed. Value options receive their values through Set.
  ParseOutcome parse(std::span<const std::string> args) const;

 private:
  enum class Kind { kText, kInteger, kSwitch, kDuration, kValue };
  struct Option {
    Kind kind;
    OptionValues::Setting fallback;
    std::optional<int64_t> atLeast;
    OptionValue* value = nullptr;
    bool aboveZero = false;
  };

  void add(std::string name, Option option);

  std::vector<std::pair<std::string, Option>> options_;  // in registration order
};

// Text to signed 64-bit integer with automatic base: optional sign, then 0x/0X hexadecimal,
// 0o/0O or a leading 0 octal, 0b/0B binary, otherwise decimal; underscores only between digits
// or right after a base prefix. The error's text is "parse error" or "value out of range".
Result<int64_t> parseInteger(std::string_view text);

// A duration as Go's time.ParseDuration reads it: an optional sign, then "0" alone or one or more
// decimal numbers, each with an optional fraction and a unit: "ns", "us", "µs" (U+00B5), "μs"
// (U+03BC), "ms", "s", "m" or "h"; "300ms", "-1.5h", "2h45m". Fractions below a nanosecond are
// dropped. The error's text is "parse error", or "value out of range" beyond int64 nanoseconds.
Result<std::chrono::nanoseconds> parseFlagDuration(std::string_view text);

// "1 t T TRUE true True" and "0 f F FALSE false False"; anything else is "parse error".
Result<bool> parseSwitch(std::string_view text);

// text between double quotes, escaped so that the line shows every byte unambiguously:
// backslash and double quote get a backslash; \a \b \f \n \r \t \v stand for their control
// characters and \xHH for the other ASCII controls, DEL and bytes that are not valid UTF-8;
// invisible Unicode characters (C1 controls, format and line/paragraph separators) become
// \uHHHH; every other character is kept as written.
std::string quoteText(std::string_view text);

}  // namespace plenvik
