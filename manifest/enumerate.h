// Reference enumeration: every URL one decoded manifest refers to (nested manifests of periods,
// initialization and media segments, single media files), resolved through the BaseURL cascade,
// together with the DRM schemes it declares and the number of its representations.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/model.h"
#include "manifest/template.h"
#include "platform/error.h"

namespace plenvik {

// References one manifest may yield before enumeration gives up on it.
inline constexpr int64_t kMaxRefsPerManifest = 10'000'000;

// What enumeration learns besides references; owned by the caller, grows across manifests.
struct Findings {
  int64_t reps = 0;
  std::set<std::string> drmSchemes;
};

// The period link that DASH defines as "this period is removed": nothing to fetch.
inline constexpr std::string_view kResolveToZero = "urn:mpeg:dash:resolve-to-zero:2013";

// The last non-blank BaseURL of one level resolved against the parent's base, else the parent's.
std::string effectiveBase(const std::vector<xBaseURL>& baseURLs, std::string_view parentBase);

// Adds a ContentProtection scheme, "(unknown)" for an empty one.
void noteDRM(std::set<std::string>& schemes, std::string_view schemeIdUri);

// Hands `collect` every reference of `mpd`, in document order, resolved against `manifestURL`
// (the URL asked for, not where redirects led). Fails only when the manifest would yield more
// than `maxRefs` references; `findings` may then hold part of this manifest's schemes and count.
//
// A period's link (its xlink:href) always names a document to be read as a manifest, whatever
// its name looks like (remote periods are often "*.xml"); when `collectPeriodLink` is given,
// those links go to it instead of `collect`, so the caller need not guess from the text.
Status enumerateRefs(const xMPD& mpd, std::string_view manifestURL, Findings& findings,
                     const Collect& collect, int64_t maxRefs = kMaxRefsPerManifest,
                     const Collect* collectPeriodLink = nullptr);

}  // namespace plenvik
