/*
 * Copies a presentation model into plain listing values, sums them, and names protection schemes.
 * listingOf walks periods, sets and representations and has listed() fill one entry at a time,
 * with segment counts taken either from the live window at a given clock time or from the model.
 * The size estimate is derived from those counts' media seconds, so it comes last. totalsOf works
 * later on the finished listing alone, and schemes are stored as written, to be named only on
 * request.
 */
#include "manifest/listing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "manifest/duration.h"
#include "platform/text.h"

namespace plenvik {
namespace {

// Segments of one representation a live listing counts at most: a window of over five hours of
// two-second segments.
constexpr int64_t kLiveWindowLimit = 10'000;

struct KnownSystem {
  std::string_view uuid;  // lower case, as it follows "urn:uuid:"
  std::string_view name;
};
// Searched from the top by the id alone, so several ids may share one name, as the two ClearKey
// rows do.
constexpr std::array kKnownSystems = {
    KnownSystem{"edef8ba9-79d6-4ace-a3c8-27dcd51d21ed", "Widevine"},
    KnownSystem{"9a04f079-9840-4286-ab92-e65be0885f95", "PlayReady"},
    KnownSystem{"94ce86fb-07ff-4f43-adb8-93d2fa968ca2", "FairPlay"},
    KnownSystem{"e2719d58-a985-b3c9-781a-b030af78d30e", "ClearKey"},
    KnownSystem{"1077efec-c0b2-4d02-ace3-3c1e52e2fb4b", "ClearKey"},
    KnownSystem{"5e629af5-38da-4063-8977-97ffbd9902d4", "Marlin"},
    KnownSystem{"f239e769-efa3-4850-9c16-a903c6932efb", "Primetime"},
};

// Follows the players' reading, so a timeline inherited from any merged level counts. A
// SegmentTimeline without S entries is still reported as "template".
std::string addressingName(const RepresentationModel& rep) {
  switch (rep.player) {
    case Addressing::Template: {
      const TemplateView tpl = mergedTemplate(rep.levels);
      return tpl.SegmentTimeline && !tpl.SegmentTimeline->S.empty() ? "timeline" : "template";
    }
    case Addressing::List:
      return "list";
    case Addressing::Base:
      return "segment base";
    case Addressing::File:
      return "file";
    case Addressing::None:
      break;
  }
  return "none";
}

// The segments of a live representation available at `now`, and what they cover.
void countLive(const LiveTiming& live, const PeriodModel& period, const RepresentationModel& rep,
               double now, ListedRepresentation& out) {
  // Without a template or list there is at most one file to count. mediaSeconds stays empty, so
  // such a live representation gets no size estimate.
  if (rep.player != Addressing::Template && rep.player != Addressing::List) {
    out.segments = rep.player == Addressing::None ? 0 : 1;
    return;
  }
  const std::optional<SegmentTiming> timing =
      segmentTimingOf(rep.levels, rep.player == Addressing::List);
  // Leaves both count and seconds empty, meaning unknown; an empty window further down gives 0 for
  // both.
  if (!timing) return;
  const std::vector<TimedSegment> available =
      availableSegments(*timing, period.timing, live, now, kLiveWindowLimit);
  out.segments = static_cast<int64_t>(available.size());
  // Durations are in timescale units: three segments of 180000 at a timescale of 90000 add up to 6
  // s.
  double seconds = 0;
  for (const TimedSegment& s : available)
    seconds += static_cast<double>(s.duration) / static_cast<double>(timing->timescale);
  out.mediaSeconds = seconds;
}

ListedRepresentation listed(const PeriodModel& period, const RepresentationModel& rep,
                            const LiveTiming* live, std::optional<double> now) {
  ListedRepresentation out;
  out.id = std::string(rep.id());
  out.bandwidth = rep.bandwidth;
  out.width = rep.width;
  out.height = rep.height;
  out.frameRate = std::string(rep.frameRate);
  out.frames = rep.frames();
  out.codecs = std::string(trimUnicodeSpace(rep.codecs));
  out.mimeType = std::string(trimUnicodeSpace(rep.mimeType));
  out.addressing = addressingName(rep);
  // A live presentation listed without a clock takes the same path as a static one.
  if (live && now) {
    countLive(*live, period, rep, *now, out);
  } else {
    out.segments = segmentCountOf(period, rep);
    out.mediaSeconds = mediaSecondsOf(period, rep);
  }
  // Bits become bytes: 2000000 bits a second over 90 s gives 22500000 bytes. With no bandwidth or
  // no media time the estimate stays empty instead of 0, which totalsOf relies on to tell that its
  // sum is partial.
  if (out.bandwidth > 0 && out.mediaSeconds && *out.mediaSeconds > 0) {
    out.estimatedBytes = static_cast<uint64_t>(
        std::llround(static_cast<double>(out.bandwidth) * *out.mediaSeconds / 8));
  }
  for (const std::string_view scheme : rep.drm) out.drm.emplace_back(scheme);
  return out;
}

}  // namespace

Listing listingOf(const Presentation& model, std::string_view manifestURL,
                  std::optional<double> now, const std::vector<PeriodChoice>* chosen) {
  Listing listing;
  listing.manifestURL = std::string(manifestURL);
  listing.live = model.dynamic;
  const LiveTiming live = liveTimingOf(*model.record);
  // Text that is no duration, such as an empty one, leaves the field unset, while "P1Y" parses as
  // 0 s and is stored as 0.
  if (const Duration whole = parseDuration(model.record->MediaPresentationDuration); whole.ok)
    listing.duration = whole.seconds;
  for (size_t p = 0; p < model.periods.size(); ++p) {
    const PeriodModel& period = model.periods[p];
    // A link whose document was not spliced in has nothing to list.
    if (period.links() || period.resolvesToZero()) continue;
    // The reference stays valid because nothing else is appended to the periods until the next
    // pass; the same holds for the sets and representations below.
    ListedPeriod& out = listing.periods.emplace_back();
    out.id = std::string(period.id());
    out.start = period.timing.start;
    out.duration = period.length();
    for (size_t s = 0; s < period.sets.size(); ++s) {
      const AdaptationSetModel& set = period.sets[s];
      ListedSet& listedSet = out.sets.emplace_back();
      listedSet.kind = set.kind;
      listedSet.lang = std::string(set.lang);
      for (const std::string_view role : set.roles) listedSet.roles.emplace_back(role);
      listedSet.mimeType = std::string(trimUnicodeSpace(set.record->MimeType));
      listedSet.trickMode = set.trickMode;
      for (size_t r = 0; r < set.representations.size(); ++r) {
        // A null `live` makes listed() ignore `now` for a static presentation.
        ListedRepresentation& rep = listedSet.representations.emplace_back(
            listed(period, set.representations[r], model.dynamic ? &live : nullptr, now));
        // Indexed by the model's positions, not the listing's, which fall behind once a period is
        // skipped. `chosen` therefore needs an entry for each period, set and representation of
        // the model; no bounds are checked here.
        if (chosen) rep.chosen = (*chosen)[p][s][r];
      }
    }
  }
  return listing;
}

ListingTotals totalsOf(const Listing& listing) {
  ListingTotals totals;
  // Counts the listed periods even where nothing in them is chosen.
  totals.periods = listing.periods.size();
  for (const ListedPeriod& period : listing.periods) {
    for (const ListedSet& set : period.sets) {
      for (const ListedRepresentation& rep : set.representations) {
        if (!rep.chosen) continue;
        ++totals.representations;
        // An unknown count adds 0 without any mark, whereas a missing size estimate clears
        // estimateComplete.
        totals.segments += rep.segments.value_or(0);
        if (rep.estimatedBytes)
          totals.estimatedBytes += *rep.estimatedBytes;
        else
          totals.estimateComplete = false;
      }
    }
  }
  return totals;
}

// Ignores letter case and surrounding space. An id that is not in the table gives back the whole
// trimmed scheme, prefix included.
std::string drmSystemName(std::string_view scheme) {
  const std::string_view trimmed = trimUnicodeSpace(scheme);
  if (trimmed.empty()) return "(unknown)";
  if (equalsIgnoringAsciiCase(trimmed, "urn:mpeg:dash:mp4protection:2011"))
    return "common encryption";
  constexpr std::string_view kUuid = "urn:uuid:";
  if (startsWithIgnoringAsciiCase(trimmed, kUuid)) {
    const std::string_view uuid = trimmed.substr(kUuid.size());
    // The rest of the text must equal the id in full, so anything after the id prevents a match.
    for (const KnownSystem& system : kKnownSystems) {
      if (equalsIgnoringAsciiCase(uuid, system.uuid)) return std::string(system.name);
    }
  }
  return std::string(trimmed);
}

}  // namespace plenvik
