#include "serve/listing.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "manifest/decode.h"
#include "manifest/listing_json.h"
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
    // The copy's manifest names its files relative to itself: no base is needed to list it.
    return listingJson(listingOf(presentationOf(mpd, ""), manifest));
  }
  return listing.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace plenvik
