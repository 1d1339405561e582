// Calendar times in UTC as seconds since the Unix epoch, and the HTTP date: what the live
// clock reads from a Date header and what a Retry-After may name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plenvik {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day);

// Whether the fields are in their ranges (a leap second and 24:00 allowed).
bool validCivilTime(int month, int day, int hour, int minute, int second);

// `count` decimal digits at `at` of `text` into `out`; false when any is not a digit.
bool digitsAt(std::string_view text, size_t at, size_t count, int& out);

// An HTTP date in the one form servers send, IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), as
// seconds since the epoch.
std::optional<double> parseHttpDate(std::string_view text);

}  // namespace plenvik
