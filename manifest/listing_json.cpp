/*
 * Turns a listing into indented JSON text ending in a newline. The tree grows from the inside out:
 * protection entries move into their representation, representations into their set, sets into
 * their period, and periods into the document. What the listing does not know becomes null instead
 * of being dropped, so entries of one kind share the same keys, in the order written here.
 */
#include "manifest/listing_json.h"

#include <nlohmann/json.hpp>

namespace plenvik {
namespace {

nlohmann::ordered_json textOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// A known zero stays 0: an empty live window shows 0 segments, an unknown count shows null.
template <typename T>
nlohmann::ordered_json valueOrNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Zero stands for "not said" in these fields, so it becomes null, as does a negative number.
nlohmann::ordered_json positiveOrNull(int64_t value) {
  return value > 0 ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string listingJson(const Listing& listing) {
  nlohmann::ordered_json periods = nlohmann::ordered_json::array();
  for (const ListedPeriod& period : listing.periods) {
    nlohmann::ordered_json sets = nlohmann::ordered_json::array();
    for (const ListedSet& set : period.sets) {
      nlohmann::ordered_json reps = nlohmann::ordered_json::array();
      for (const ListedRepresentation& rep : set.representations) {
        // Starting from array() makes an unprotected representation show [], where a
        // default-constructed value would show null.
        nlohmann::ordered_json drm = nlohmann::ordered_json::array();
        for (const std::string& scheme : rep.drm)
          drm.push_back({{"scheme", scheme}, {"system", drmSystemName(scheme)}});
        // The braces build an object because each element is a pair that begins with a string; a
        // single element of another shape would turn the whole into an array.
        reps.push_back({
            {"id", rep.id},
            {"bandwidth", positiveOrNull(rep.bandwidth)},
            {"width", positiveOrNull(rep.width)},
            {"height", positiveOrNull(rep.height)},
            {"frameRate", rep.frames > 0 ? nlohmann::ordered_json(rep.frames) : nlohmann::ordered_json(nullptr)},
            {"codecs", textOrNull(rep.codecs)},
            {"mimeType", textOrNull(rep.mimeType)},
            {"addressing", rep.addressing},
            {"segments", valueOrNull(rep.segments)},
            {"mediaDuration", valueOrNull(rep.mediaSeconds)},
            {"estimatedSize", valueOrNull(rep.estimatedBytes)},
            {"drm", std::move(drm)},
            {"chosen", rep.chosen},
        });
      }
      sets.push_back({
          {"kind", std::string(kindName(set.kind))},
          {"lang", textOrNull(set.lang)},
          {"roles", set.roles},
          {"mimeType", textOrNull(set.mimeType)},
          {"trickMode", set.trickMode},
          {"representations", std::move(reps)},
      });
    }
    periods.push_back({
        {"id", textOrNull(period.id)},
        {"start", period.start},
        {"duration", valueOrNull(period.duration)},
        {"adaptationSets", std::move(sets)},
    });
  }
  // The summed size is written as a number even when some estimates are missing, so it has to be
  // read together with estimateComplete.
  const ListingTotals totals = totalsOf(listing);
  const nlohmann::ordered_json document = {
      {"manifest", listing.manifestURL},
      {"live", listing.live},
      {"duration", valueOrNull(listing.duration)},
      {"periods", std::move(periods)},
      {"totals",
       {{"periods", totals.periods},
        {"representations", totals.representations},
        {"segments", totals.segments},
        {"estimatedSize", totals.estimatedBytes},
        {"estimateComplete", totals.estimateComplete}}},
  };
  // Texts from a manifest need not be UTF-8: a byte that is not is replaced, not refused.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace plenvik
