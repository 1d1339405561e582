/*
 * Works out how many seconds to add to the local clock to match the server's. The manifest's
 * timing elements are tried in their order and the first that yields a time wins; an unknown
 * scheme, a failed request or an unreadable date just moves on to the next. The Date header passed
 * in comes after them, then an offset of zero, so the caller gets a usable clock rather than an
 * error.
 */
#include "live/clock.h"

#include <optional>

#include "manifest/live_timing.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// The scheme's kind without its year: "http-xsdate" of "urn:mpeg:dash:utc:http-xsdate:2014".
std::string_view schemeKind(std::string_view scheme) {
  constexpr std::string_view kPrefix = "urn:mpeg:dash:utc:";
  if (!scheme.starts_with(kPrefix)) return {};
  scheme.remove_prefix(kPrefix.size());
  const size_t colon = scheme.find(':');
  return colon == std::string_view::npos ? scheme : scheme.substr(0, colon);
}

// The first URL of a value that may list several, separated by blanks.
std::string firstURL(std::string_view value, std::string_view manifestURL) {
  const std::string trimmed(trimUnicodeSpace(value));
  const size_t blank = trimmed.find_first_of(" \t\r\n");
  // Without a blank the position is npos, and substr keeps the whole text.
  return resolveURL(manifestURL, trimmed.substr(0, blank));
}

// The server's time from one UTCTiming element; its offset from the local clock, measured at
// the middle of the request.
std::optional<double> offsetFrom(Fetcher& client, const xUTCTiming& timing,
                                 std::string_view manifestURL,
                                 const std::function<double()>& localNow) {
  const std::string_view kind = schemeKind(timing.SchemeIDURI);
  if (kind == "direct") {
    const std::optional<double> server = parseDateTime(trimUnicodeSpace(timing.Value));
    if (!server) return std::nullopt;
    return *server - localNow();
  }
  if (kind != "http-xsdate" && kind != "http-iso" && kind != "http-head") return std::nullopt;
  const std::string url = firstURL(timing.Value, manifestURL);
  const double before = localNow();
  std::string date;
  Result<std::string> body = client.fetchBytes(url, &date);
  // Sent at 100 and answered at 102 gives 101; a server time of 105 then means an offset of 4.
  const double middle = (before + localNow()) / 2;
  if (!body) return std::nullopt;
  const std::optional<double> server =
      kind == "http-head" ? parseHttpDate(date) : parseDateTime(trimUnicodeSpace(*body));
  if (!server) return std::nullopt;
  return *server - middle;
}

}  // namespace

LiveClock establishClock(Fetcher& client, const xMPD& mpd, std::string_view manifestURL,
                         std::string_view date, double receivedAt,
                         const std::function<double()>& localNow) {
  for (const xUTCTiming& timing : mpd.UTCTimings) {
    // This tests whether there is an offset, not its value, so 0 counts as an answer.
    if (const std::optional<double> offset = offsetFrom(client, timing, manifestURL, localNow)) {
      std::string source = "UTCTiming " + std::string(schemeKind(timing.SchemeIDURI));
      if (schemeKind(timing.SchemeIDURI) != "direct")
        source += " " + firstURL(timing.Value, manifestURL);
      return {*offset, source};
    }
  }
  // Paired with the arrival time, since the requests above may have taken seconds that would
  // shrink the offset.
  if (const std::optional<double> server = parseHttpDate(date))
    return {*server - receivedAt, "the Date header of the manifest response"};
  return {};
}

}  // namespace plenvik
