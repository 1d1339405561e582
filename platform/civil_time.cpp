/*
 * Turns an HTTP date into seconds since the epoch: parseHttpDate cuts the fields out at fixed
 * positions with digitsAt, checks them with validCivilTime, and joins the day count of
 * daysFromCivil with the time of day.
 */
#include "platform/civil_time.h"

#include <algorithm>
#include <array>

namespace plenvik {

bool digitsAt(std::string_view text, size_t at, size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the year before, which puts the leap day last.
  // 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080
  // - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool validCivilTime(int month, int day, int hour, int minute, int second) {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 24 && minute <= 59 &&
         second <= 60;
}

std::optional<double> parseHttpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test runs first, so the fixed positions read below lie inside the text.
  if (text.size() != 29 || text[3] != ',' || text.substr(26) != "GMT") return std::nullopt;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  if (month == kMonths.end() || !digitsAt(text, 5, 2, day) || !digitsAt(text, 12, 4, year) ||
      !digitsAt(text, 17, 2, hour) || !digitsAt(text, 20, 2, minute) ||
      !digitsAt(text, 23, 2, second)) {
    return std::nullopt;
  }
  const int m = static_cast<int>(month - kMonths.begin()) + 1;
  if (!validCivilTime(m, day, hour, minute, second)) return std::nullopt;
  return static_cast<double>(daysFromCivil(year, m, day)) * 86400 + hour * 3600.0 +
         minute * 60.0 + second;
}

}  // namespace plenvik
