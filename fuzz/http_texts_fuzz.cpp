// The texts the HTTP side reads from servers and users, besides URLs: a Retry-After value with a
// Date header, a cookie file, a -trust-host value, and any line printed (which must show no
// URL's password).
//
// Input: the first byte picks the reader (its value modulo 4), the rest is its text; for
// Retry-After the text is "value\ndate".
//
// What must hold:
// - a Retry-After asks for no negative wait; delay-seconds read as their value (past 2^31 s
//   as 2^31 s); a date asks for at most its distance from the answer's Date;
// - the cookie lines taken are lines of the text, without line ends or NUL, of 6 or 7 tab
//   fields; a refusal names a line that the text has;
// - a trusted host is a lower-case host (or "*") without a path, user or blank, and a port of
//   digits;
// - after hidePasswords no URL in the line, as the URL parser reads it, holds a password other
//   than "***", the line is unchanged when it held none, and hiding again changes nothing.
#include <cctype>
#include <chrono>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/civil_time.h"
#include "platform/text.h"
#include "platform/url.h"
#include "transfer/cookie_file.h"
#include "transfer/credentials.h"
#include "transfer/retry.h"

namespace plenvik::fuzz {
namespace {

constexpr double kNow = 1'700'000'000.0;

void checkRetryAfter(std::string_view text) {
  const std::vector<std::string_view> fields = splitFields(text, '\n');
  const std::string_view value = field(fields, 0);
  const std::string_view date = field(fields, 1);
  const std::optional<std::chrono::milliseconds> wait = retryAfterDelay(value, date, kNow);
  if (!wait) return;
  check(wait->count() >= 0, "a negative wait", {value, date});
  const std::string_view bare = trimUnicodeSpace(value);
  if (!bare.empty() && bare.size() <= 9 && bare.find_first_not_of("0123456789") == std::string_view::npos) {
    check(wait->count() == std::stoll(std::string(bare)) * 1000, "delay-seconds misread", {value});
  }
  if (const std::optional<double> until = parseHttpDate(bare)) {
    const double from = parseHttpDate(trimUnicodeSpace(date)).value_or(kNow);
    check(static_cast<double>(wait->count()) <= (*until - from) * 1000 + 1000 || *until <= from,
          "a date asks for more than its distance", {value, date});
  }
}

void checkCookies(std::string_view text) {
  const Result<std::vector<std::string>> cookies = parseCookieFile(text);
  const size_t lines = splitFields(text, '\n').size();
  if (!cookies) {
    const std::string& error = cookies.error().text();
    check(error.starts_with("line "), "a refusal without its line", {error});
    const size_t number = std::stoul(error.substr(5));
    check(number >= 1 && number <= lines, "a refusal names a line the text lacks", {error, text});
    return;
  }
  for (const std::string& line : *cookies) {
    check(text.find(line) != std::string_view::npos, "a cookie line not in the text", {line});
    check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
          "a cookie line with a line end or NUL", {line});
    const size_t fields = splitFields(line, '\t').size();
    check(fields == 6 || fields == 7, "a cookie line without its fields", {line});
  }
}

void checkTrustedHost(std::string_view text) {
  const Result<TrustedHost> host = parseTrustedHost(text);
  if (!host) return;
  check(host->host == "*" || (!host->host.empty() && lowerAscii(host->host) == host->host &&
                              host->host.find_first_of("/?#@ \t") == std::string::npos),
        "a trusted host that is no host", {text, host->host});
  check(host->port.find_first_not_of("0123456789") == std::string::npos,
        "a port that is no number", {text, host->port});
}

void checkHidden(std::string_view text) {
  const std::string shown = hidePasswords(text);
  check(hidePasswords(shown) == shown, "hiding twice changes the line", {text, shown});
  if (text.find('@') == std::string_view::npos) check(shown == text, "a line without @ changed", {text, shown});
  // Every piece of the line that begins with a scheme, read as a URL.
  for (size_t at = shown.find("://"); at != std::string::npos; at = shown.find("://", at + 3)) {
    size_t start = at;
    while (start > 0 && std::isalnum(static_cast<unsigned char>(shown[start - 1]))) --start;
    size_t end = at + 3;
    while (end < shown.size() && static_cast<unsigned char>(shown[end]) > 0x20) ++end;
    const std::optional<Url> url = parseUrl(std::string_view(shown).substr(start, end - start));
    if (!url || !url->hasUser) continue;
    const size_t colon = url->user.find(':');
    if (colon == std::string::npos || colon + 1 == url->user.size()) continue;
    check(std::string_view(url->user).substr(colon + 1) == kHiddenPassword,
          "a password shows", {text, shown});
  }
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik::fuzz;
  if (size == 0) return 0;
  const std::string_view text = asText(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      checkRetryAfter(text);
      break;
    case 1:
      checkCookies(text);
      break;
    case 2:
      checkTrustedHost(text);
      break;
    default:
      checkHidden(text);
      break;
  }
  return 0;
}
