// What a presentation holds, as a user reads it before copying it: per period its place on the
// timeline, per set what it carries, per representation what tells it apart, with its segment
// count and an estimate of its size. Plain values, made from the model (presentation.h), that
// outlive the decoded records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/presentation.h"
#include "manifest/selection.h"

namespace plenvik {

struct ListedRepresentation {
  std::string id;
  int64_t bandwidth = 0;  // bits a second; 0: not said
  int64_t width = 0;
  int64_t height = 0;
  std::string frameRate;  // as written
  double frames = 0;      // the same as a number; 0: not said
  std::string codecs;
  std::string mimeType;
  std::string addressing;  // "template", "timeline", "list", "segment base", "file", "none"
  std::optional<int64_t> segments;     // media segments (a live window: those available now)
  std::optional<double> mediaSeconds;  // what they cover
  std::optional<uint64_t> estimatedBytes;  // bandwidth times media seconds
  std::vector<std::string> drm;  // ContentProtection schemes
  bool chosen = true;  // copied, by what the user chose
};

struct ListedSet {
  TrackKind kind = TrackKind::Other;
  std::string lang;
  std::vector<std::string> roles;
  std::string mimeType;
  bool trickMode = false;
  std::vector<ListedRepresentation> representations;
};

struct ListedPeriod {
  std::string id;
  double start = 0;
  std::optional<double> duration;
  std::vector<ListedSet> sets;
};

struct Listing {
  std::string manifestURL;
  bool live = false;  // the window as it stood when it was read
  std::optional<double> duration;  // the presentation's, when known
  std::vector<ListedPeriod> periods;
};

// The listing of a model. For a live presentation `now` (seconds since the epoch, the
// manifest's clock) counts the segments available then. `chosen`, by the model's periods,
// marks what a copy would hold (selection.h); without it, everything.
Listing listingOf(const Presentation& model, std::string_view manifestURL,
                  std::optional<double> now = std::nullopt,
                  const std::vector<PeriodChoice>* chosen = nullptr);

// Sums over the representations chosen.
struct ListingTotals {
  size_t periods = 0;
  size_t representations = 0;
  int64_t segments = 0;
  uint64_t estimatedBytes = 0;
  bool estimateComplete = true;  // every chosen representation has an estimate
};
ListingTotals totalsOf(const Listing& listing);

// The name of a well-known content protection system for its scheme ("Widevine" for its
// urn:uuid), or the scheme itself.
std::string drmSystemName(std::string_view scheme);

}  // namespace plenvik
