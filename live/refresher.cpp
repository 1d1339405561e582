/*
 * Reads a live manifest again and again, each time yielding its decoded form, its body and the
 * markup of its periods, with remote periods spliced in. A read fetches the current address,
 * decodes the body, follows any Location to set the next address, then resolves links against the
 * base of this response. The address, the base and the cache of remote periods carry over between
 * reads.
 */
#include "live/refresher.h"

#include <algorithm>
#include <utility>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "manifest/presentation.h"
#include "mirror/static_copy.h"
#include "manifest/xml_scan.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// A remote period's document from its root element on.
std::string rootMarkup(std::string_view document) {
  XmlScanner scan(document);
  XmlItem item;
  while (scan.next(item)) {
    // Starting at the first start tag skips an XML declaration or comments before the root.
    if (item.kind == XmlToken::StartTag) return std::string(document.substr(item.whole.begin));
  }
  return {};
}

}  // namespace

ManifestSource::ManifestSource(Fetcher& client, const Console& console, std::string url,
                               std::string base)
    : client_(client), console_(console), url_(std::move(url)), base_(std::move(base)) {
  if (base_.empty()) base_ = url_;
}

Result<ManifestReading> ManifestSource::accept(std::string body) {
  ManifestReading reading;
  // A true status is an error. Returning here leaves the address for the next read unchanged.
  if (Status bad = decodeMpd(body, reading.mpd))
    return Error::wrap("failed to parse MPD " + url_, *bad);
  reading.body = std::move(body);
  // The next read goes where Location says; this one's references resolve where it came from.
  if (!reading.mpd.Locations.empty()) {
    const std::string moved(trimUnicodeSpace(reading.mpd.Locations.front().Text));
    if (!moved.empty()) url_ = resolveURL(base_, moved);
  }
  for (const std::string_view markup : periodMarkups(reading.body)) reading.markups.emplace_back(markup);
  splice(reading);
  return reading;
}

Result<ManifestReading> ManifestSource::read() {
  std::string date;
  std::string base;
  Result<std::string> again = client_.fetchBytes(url_, &date, &base);
  if (!again) return Error::wrap("failed to read manifest " + url_ + " again", again.error());
  // The new base has to be in place before accept, which resolves Location and remote links
  // against it. If decoding fails the old one returns, so base and address still belong to the
  // same good manifest.
  const std::string was = base_;
  base_ = std::move(base);
  Result<ManifestReading> reading = accept(std::move(*again));
  if (!reading) base_ = was;
  return reading;
}

void ManifestSource::splice(ManifestReading& reading) {
  const LinkedPeriodsOf linked = [&](const std::string& link) -> std::optional<LinkedPeriods> {
    // Each link is fetched once for the life of this object. A failed one keeps its empty entry,
    // so later refreshes neither ask again nor repeat the warning.
    auto [it, added] = remote_.try_emplace(link);
    if (added) {
      Result<std::string> body = client_.fetchBytes(link);
      xMPD decoded;
      if (body && !decodeMpd(*body, decoded) && !decoded.Periods.empty()) {
        it->second = std::move(*body);
      } else {
        console_.err("  ⚠ remote period " + link + " cannot be read: left out of the copy\n");
      }
    }
    if (it->second.empty()) return std::nullopt;
    LinkedPeriods found;
    // The cache holds text, so every call decodes afresh and can move the periods out.
    xMPD decoded;
    if (decodeMpd(it->second, decoded) || decoded.Periods.empty()) return std::nullopt;
    found.periods = std::move(decoded.Periods);
    // Each markup with the declarations its document has around it; a document whose root is
    // the period is that markup whole.
    const std::vector<std::string_view> markups = periodMarkups(it->second);
    for (size_t k = 0; k < found.periods.size(); ++k)
      found.markups.emplace_back(k < markups.size() ? std::string(markups[k]) : rootMarkup(it->second));
    return found;
  };
  splicePeriods(reading.mpd.Periods, &reading.markups, firstBase(reading.mpd.BaseURLs, base_),
                linked);
}

}  // namespace plenvik
