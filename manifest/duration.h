// Conversions of manifest texts: DASH durations (the days and time parts of ISO 8601) into
// seconds, and integers with a fallback. None of them reports an error; callers get a flag or
// their fallback.
#pragma once

#include <cstdint>
#include <string_view>

namespace plenvik {

struct Duration {
  double seconds = 0;  // zero unless `ok`
  bool ok = false;     // the text was taken as a duration
};

// "PT1H30M" -> 5400 s; only days (D) count in the date part, only H, M and S in the time part.
Duration parseDuration(std::string_view text);

// A period's length for counting its segments: its own duration when that is a duration above
// zero, else the presentation's (`presentationSeconds`).
double periodSeconds(std::string_view periodDuration, double presentationSeconds);

// The whole text as a base-10 signed 64-bit integer (optional sign, digits, and a fraction of
// zeros only: "42", "+42", "42.0", "42."), else `fallback`.
int64_t toInt(std::string_view text, int64_t fallback);

struct NumberUnit {
  bool found = false;
  double value = 0;
};

// The number standing in front of the first occurrence of `unit` whose prefix converts.
NumberUnit scanNumberUnit(std::string_view text, char unit);

struct LeadingNumber {
  char unit = 0;          // the character right after the number
  std::string_view rest;  // the text after the unit; the whole text on failure
  bool ok = false;
  double value = 0;
};

// A leading run of digits and decimal points followed by a unit character.
LeadingNumber scanLeadingNumber(std::string_view text);

// The whole text as a double in plain floating-point notation (no inf, nan or hex), within range.
bool parseDouble(std::string_view text, double& out);

}  // namespace plenvik
