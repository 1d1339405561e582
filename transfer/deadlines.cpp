#include "transfer/deadlines.h"

#include "transfer/exchange.h"

namespace plenvik {
namespace {

using std::chrono::milliseconds;

// "60 s", or "400 ms" for a span that is not whole seconds.
std::string spanText(milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

}  // namespace

long Deadlines::libcurlTimeoutMs(Clock::time_point now) const {
  if (bound_ != Bound::kWholeExchange) return 0;
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(overall_ - now).count());
}

long Deadlines::libcurlConnectTimeoutMs(const ClientSettings& settings) {
  return static_cast<long>((settings.connectTimeout + settings.tlsHandshakeTimeout).count());
}

// Whether a kept body has stalled: fewer than stallBytes arrived in the last stallTimeout.
// Counting from where the count last moved by a whole stallBytes makes the floor a rate
// (stallBytes per stallTimeout) without libcurl's five-second averaging, so tests can shorten it.
std::optional<std::string> Deadlines::stalled(Hop& hop, Clock::time_point now,
                                              curl_off_t received) const {
  const ClientSettings& s = *settings_;
  if (hop.bytesAtMark < 0 || received - hop.bytesAtMark >= static_cast<curl_off_t>(s.stallBytes)) {
    hop.bytesAtMark = received;
    hop.markedAt = now;
    return std::nullopt;
  }
  if (now - hop.markedAt < s.stallTimeout) return std::nullopt;
  return "transfer stalled: fewer than " + std::to_string(s.stallBytes) + " bytes in " +
         spanText(s.stallTimeout);
}

std::optional<std::string> Deadlines::passed(Hop& hop, Clock::time_point now,
                                             curl_off_t received) const {
  if (hop.phase == Hop::Phase::kKeptBody) return stalled(hop, now, received);
  const ClientSettings& s = *settings_;
  if (bound_ == Bound::kUntilBody && now >= overall_)
    return "timeout: no response body after " + spanText(s.overallTimeout);
  if (hop.phase == Hop::Phase::kDrainedBody) return std::nullopt;
  if (hop.requestSentAt) {
    if (now - *hop.requestSentAt <= s.responseHeaderTimeout) return std::nullopt;
    return "timeout awaiting response headers";
  }
  if (!hop.connectedAt) {
    if (now - hop.started <= s.connectTimeout) return std::nullopt;
    return "connect timeout";
  }
  // Between the TCP connection and the request: the TLS handshake (and a proxy's CONNECT).
  if (now - *hop.connectedAt <= s.tlsHandshakeTimeout) return std::nullopt;
  return "tls handshake timeout";
}

}  // namespace plenvik
