// Manifest text through decodeMpd and enumerateRefs.
//
// Input: the bytes of one manifest, read as if fetched from a fixed https URL. Enumeration runs
// twice over, once as the downloads read the manifest and once as a player reads the copy.
//
// What must hold, besides no crash, leak or undefined behaviour, and bounded time and memory:
// - a refused document says why;
// - enumeration yields no empty reference and never more than its reference and byte limits;
// - enumeration is a function of the document: a second pass yields the same references;
// - every reference maps to a local path that stays inside the output directory;
// - a live reading of every representation at a few instants yields no more segments than its
//   limit, oldest first, each available at that instant;
// - the static copy written from the document's periods reads back as a manifest.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "manifest/live_timing.h"
#include "mirror/layout.h"
#include "mirror/static_copy.h"

namespace plenvik::fuzz {
namespace {

constexpr std::string_view kManifestURL = "https://cdn.example/vod/a/manifest.mpd";
// Small enough that a hostile repeat count or pattern costs milliseconds, large enough for the
// real manifests among the seeds.
constexpr int64_t kMaxRefs = 20'000;
constexpr int64_t kMaxRefBytes = int64_t{16} << 20;

struct Listing {
  Status status;
  Findings findings;
  std::vector<std::string> refs;
  std::vector<std::string> periodLinks;
  size_t bytes = 0;
};

Listing enumerate(const xMPD& mpd, Reading reading) {
  Listing l;
  const Collect toRefs = [&l](std::string&& ref) {
    l.bytes += ref.size();
    l.refs.push_back(std::move(ref));
  };
  const Collect toLinks = [&l](std::string&& ref) {
    l.bytes += ref.size();
    l.periodLinks.push_back(std::move(ref));
  };
  EnumerateOptions options;
  options.maxRefs = kMaxRefs;
  options.maxRefBytes = kMaxRefBytes;
  options.reading = reading;
  options.collectPeriodLink = &toLinks;
  l.status = enumerateRefs(mpd, kManifestURL, l.findings, toRefs, options);
  return l;
}

void checkListing(const xMPD& mpd, Reading reading) {
  const Listing first = enumerate(mpd, reading);
  if (first.status) check(!first.status->text().empty(), "a failed enumeration without a reason");
  check(first.refs.size() + first.periodLinks.size() <= static_cast<size_t>(kMaxRefs) &&
            first.bytes <= static_cast<size_t>(kMaxRefBytes),
        "enumeration went past its limits");

  const BaseOrigin origin = baseOriginOf(kManifestURL);
  for (const std::vector<std::string>* list : {&first.refs, &first.periodLinks}) {
    for (const std::string& ref : *list) {
      check(!ref.empty(), "an empty reference");
      checkLocalPath(localRootRel(origin, ref), ref);
    }
  }

  const Listing second = enumerate(mpd, reading);
  check(second.refs == first.refs && second.periodLinks == first.periodLinks &&
            second.findings.reps == first.findings.reps &&
            second.findings.drmSchemes == first.findings.drmSchemes &&
            second.status.has_value() == first.status.has_value(),
        "a second enumeration of the same document differs");
}

constexpr int64_t kLiveLimit = 50;

void checkLiveReading(const xMPD& mpd) {
  const LiveTiming live = liveTimingOf(mpd);
  const std::vector<PeriodTiming> periods = periodTimings(mpd);
  for (size_t p = 0; p < mpd.Periods.size(); ++p) {
    const xPeriod& period = mpd.Periods[p];
    for (const xAdaptationSet& set : period.AdaptationSets) {
      for (const xRepresentation& rep : set.Representations) {
        const SegmentInfoLevels levels = segmentInfoOf(period, set, rep);
        for (const bool list : {false, true}) {
          const std::optional<SegmentTiming> timing = segmentTimingOf(levels, list);
          if (!timing) continue;
          for (const double now : {live.availabilityStart + 10, 1.7e9, 1e15}) {
            const std::vector<TimedSegment> got =
                availableSegments(*timing, periods[p], live, now, kLiveLimit);
            check(got.size() <= static_cast<size_t>(kLiveLimit), "a live reading past its limit");
            for (size_t i = 0; i < got.size(); ++i) {
              check(i == 0 || got[i].index > got[i - 1].index || got[i].index < 0,
                    "live segments out of order");
              check(availableFrom(got[i], *timing, periods[p], live) <= now + 1e-6 * std::abs(now),
                    "a live segment taken before it is available");
            }
          }
        }
      }
    }
  }
}

// Every period captured whole with one made-up segment per representation: the writer must
// keep the document well-formed whatever its markup.
void checkStaticCopy(std::string_view body, const xMPD& mpd) {
  const std::vector<std::string_view> markups = periodMarkups(body);
  std::vector<CapturedPeriod> periods;
  for (size_t p = 0; p < markups.size() && p < mpd.Periods.size(); ++p) {
    CapturedPeriod period{std::string(markups[p]), "p", 0, 1, {}};
    const xPeriod& source = mpd.Periods[p];
    for (size_t s = 0; s < source.AdaptationSets.size(); ++s) {
      for (size_t r = 0; r < source.AdaptationSets[s].Representations.size(); ++r) {
        period.tracks.push_back({s, r, false, 1, 0, "https://a/i&<\"", {{0, 1, "https://a/0"}}});
      }
    }
    periods.push_back(std::move(period));
  }
  const std::string copy = writeStaticCopy(body, periods, 1);
  xMPD again;
  if (const Status refused = decodeMpd(copy, again)) {
    fail("the static copy of a manifest does not read back", {refused->text(), copy});
  }
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik;
  using namespace plenvik::fuzz;
  const std::string_view body = asText(data, size);
  // Telling what a document is reads its prolog only, and an MPD root is never refused.
  if (const std::optional<std::string> what = notDashManifest(body)) {
    check(!what->empty(), "a refused document without a reason");
    check(!body.starts_with("<MPD ") && !body.starts_with("<MPD>"), "an MPD refused", {*what});
  }
  xMPD mpd;
  if (const Status refused = decodeMpd(body, mpd)) {
    check(!refused->text().empty(), "a refused manifest without a reason");
    return 0;
  }
  checkListing(mpd, Reading::Download);
  checkListing(mpd, Reading::Player);
  checkLiveReading(mpd);
  checkStaticCopy(body, mpd);
  return 0;
}
