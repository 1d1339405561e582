#include "serve/listing.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "manifest/decode.h"
#include "serve/request_path.h"

namespace plenvik {
namespace {

using Json = nlohmann::ordered_json;

// Larger manifests are listed by name only: a copy's top manifest of a million segments is
// some hundred megabytes.
constexpr uint64_t kMaxListedManifestBytes = uint64_t{256} << 20;

std::optional<std::string> contentOf(const ServedFile& file) {
  if (file.size() > kMaxListedManifestBytes) return std::nullopt;
  std::string body(static_cast<size_t>(file.size()), '\0');
  size_t have = 0;
  while (have < body.size()) {
    const size_t got = file.readAt(have, body.data() + have, body.size() - have);
    if (got == 0) return std::nullopt;
    have += got;
  }
  return body;
}

// Only the values a document gives: an attribute it leaves out is left out here too.
void putText(Json& object, const char* name, const std::string& value) {
  if (!value.empty()) object[name] = value;
}

Json listingOf(const xMPD& mpd) {
  Json periods = Json::array();
  for (const xPeriod& period : mpd.Periods) {
    Json p = Json::object();
    putText(p, "id", period.ID);
    putText(p, "start", period.Start);
    putText(p, "duration", period.Duration);
    Json sets = Json::array();
    for (const xAdaptationSet& set : period.AdaptationSets) {
      Json s = Json::object();
      putText(s, "contentType", set.ContentType);
      putText(s, "mimeType", set.MimeType);
      Json representations = Json::array();
      for (const xRepresentation& representation : set.Representations) {
        Json r = Json::object();
        putText(r, "id", representation.ID);
        putText(r, "bandwidth", representation.Bandwidth);
        representations.push_back(std::move(r));
      }
      s["representations"] = std::move(representations);
      sets.push_back(std::move(s));
    }
    p["adaptationSets"] = std::move(sets);
    periods.push_back(std::move(p));
  }
  return periods;
}

}  // namespace

std::string manifestListingJson(const ServedDirectory& dir, std::string_view manifest) {
  Json listing = Json::object();
  listing["manifest"] = std::string(manifest);
  std::optional<std::string> body;
  if (isServedLocalPath(manifest)) {
    if (const std::optional<ServedFile> file = dir.openFile(manifest)) body = contentOf(*file);
  }
  xMPD mpd;
  if (!body) {
    listing["error"] = "the manifest cannot be read";
  } else if (const Status failed = decodeMpd(*body, mpd)) {
    listing["error"] = failed->text();
  } else {
    putText(listing, "type", mpd.Type);
    putText(listing, "duration", mpd.MediaPresentationDuration);
    listing["periods"] = listingOf(mpd);
  }
  return listing.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace plenvik
