#include "manifest/duration.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace plenvik {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The characters of the plain floating-point form that parseDouble reads.
bool isNumberChar(char c) {
  return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Optional sign, digits with an optional point and fraction (at least one digit), optional
// exponent; nothing else. from_chars alone would also take "inf", "nan" and refuse a plus sign.
bool hasPlainFloatForm(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

bool parseDouble(std::string_view text, double& out) {
  if (!hasPlainFloatForm(text)) return false;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
    return false;
  out = value;
  return true;
}

int64_t toInt(std::string_view text, int64_t fallback) {
  // A whole number written with a zero fraction ("2000000.0", "6."), as encoders write them:
  // players read it as the number (dash.js takes any decimal number, Shaka any whose value is
  // whole). Other fractions stay refused, as players disagree on them (dash.js reads 2.5, Shaka
  // refuses it), and so do exponents and blanks.
  if (const size_t point = text.find('.'); point != std::string_view::npos) {
    if (text.find_first_not_of('0', point + 1) != std::string_view::npos) return fallback;
    text = text.substr(0, point);
    if (text.empty() || !isDigit(text.back())) return fallback;
  }
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars takes a leading minus itself; after a plus only digits may follow.
  if (digits.empty() || (digits.data() != text.data() && !isDigit(digits.front()))) return fallback;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fallback;
  return value;
}

NumberUnit scanNumberUnit(std::string_view text, char unit) {
  // A prefix that holds a character no number takes never converts, so no occurrence of the
  // unit past the first such character can succeed. Stopping there keeps the scan linear: a
  // manifest's "P111...1DDD...D" of 120 KB took 100 s when every "D" reconverted its prefix.
  size_t numberRun = 0;
  while (numberRun < text.size() && isNumberChar(text[numberRun])) ++numberRun;
  for (size_t at = text.find(unit); at != std::string_view::npos && at <= numberRun;
       at = text.find(unit, at + 1)) {
    double value = 0;
    if (parseDouble(text.substr(0, at), value)) return {true, value};
  }
  return {};
}

LeadingNumber scanLeadingNumber(std::string_view text) {
  size_t run = 0;
  size_t points = 0;
  while (run < text.size() && (isDigit(text[run]) || text[run] == '.')) {
    if (text[run] == '.') ++points;
    ++run;
  }
  LeadingNumber failed{0, text, false, 0};
  if (run == 0 || run == text.size() || points > 1 || run == points) return failed;
  double value = 0;
  if (!parseDouble(text.substr(0, run), value)) return failed;
  return {text[run], text.substr(run + 1), true, value};
}

Duration parseDuration(std::string_view text) {
  if (text.empty()) return {};
  bool negative = false;
  if (text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() != 'P') return {};
  text.remove_prefix(1);

  std::string_view datePart = text;
  std::string_view timePart;
  if (const size_t t = text.find('T'); t != std::string_view::npos) {
    datePart = text.substr(0, t);
    timePart = text.substr(t + 1);
  }

  double sum = 0;
  if (!datePart.empty()) {
    if (const NumberUnit days = scanNumberUnit(datePart, 'D'); days.found) sum = days.value * 86400;
  }
  while (!timePart.empty()) {
    const LeadingNumber n = scanLeadingNumber(timePart);
    if (!n.ok) break;
    if (n.unit == 'H')
      sum += n.value * 3600;
    else if (n.unit == 'M')
      sum += n.value * 60;
    else if (n.unit == 'S')
      sum += n.value;
    else
      break;
    timePart = n.rest;
  }
  return {negative ? -sum : sum, true};
}

double periodSeconds(std::string_view periodDuration, double presentationSeconds) {
  const Duration own = parseDuration(periodDuration);
  return own.ok && own.seconds > 0 ? own.seconds : presentationSeconds;
}

}  // namespace plenvik
