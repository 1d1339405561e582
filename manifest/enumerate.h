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
#include "manifest/presentation.h"
#include "manifest/selection.h"
#include "manifest/template.h"
#include "platform/error.h"

namespace plenvik {

// References one manifest may yield before enumeration gives up on it.
inline constexpr int64_t kMaxRefsPerManifest = 10'000'000;

// What enumeration learns besides references; owned by the caller, grows across manifests.
struct Findings {
  int64_t reps = 0;
  std::set<std::string> drmSchemes;
  // Timeline entries that repeat up to an end the manifest never gives (the last entry of an
  // open period): nothing of them can be fetched.
  int64_t openRepeats = 0;
};

// Whose reading of a manifest enumeration follows.
enum class Reading {
  // The downloads: the last non-blank BaseURL of a level; a template before a list before the
  // BaseURL file, and beside that whatever players read (a list or a SegmentBase that players
  // prefer, inherited attributes that some players merge and others do not).
  Download,
  // A player reading a saved copy: the first non-blank BaseURL of a level (players take the
  // first of alternatives); a SegmentBase before a list before a template; both readings of
  // inherited segment information; periods resolved to zero left out.
  Player,
};

struct EnumerateOptions {
  int64_t maxRefs = kMaxRefsPerManifest;
  int64_t maxRefBytes = kMaxRefBytesPerManifest;
  Reading reading = Reading::Download;
  // A period's link (its xlink:href) always names a document to be read as a manifest, whatever
  // its name looks like (remote periods are often "*.xml"); when given, those links go here
  // instead of to `collect`, so the caller need not guess from the text.
  const Collect* collectPeriodLink = nullptr;
  // The downloads' reading: only the representations this chooses in each period. Null, or one
  // that keeps all: every representation.
  const TrackSelection* selection = nullptr;
};

// Adds a ContentProtection scheme, "(unknown)" for an empty one.
void noteDRM(std::set<std::string>& schemes, std::string_view schemeIdUri);

// Hands `collect` every reference of `mpd`, in document order, resolved against `manifestURL`
// (the URL asked for, not where redirects led). Fails when the manifest would yield more than
// the options' limits (`findings` may then hold part of this manifest's schemes and count), and
// when the selection leaves a kind of track of some period with nothing.
Status enumerateRefs(const xMPD& mpd, std::string_view manifestURL, Findings& findings,
                     const Collect& collect, const EnumerateOptions& options);
Status enumerateRefs(const xMPD& mpd, std::string_view manifestURL, Findings& findings,
                     const Collect& collect, int64_t maxRefs = kMaxRefsPerManifest,
                     const Collect* collectPeriodLink = nullptr);

}  // namespace plenvik
