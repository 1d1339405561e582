// One picture of a decoded manifest: its periods, adaptation sets and representations, each with
// what DASH inheritance gives it (segment information from every level, the BaseURL cascade as
// the downloads and as players read it, the addressing each reading chooses) and what a user
// tells representations apart by (kind, language, roles, codecs, size, frame rate, bandwidth,
// content protection). Enumeration, the live capture, the listing and the size estimate all
// read a manifest through it. It holds views into the decoded records, which must outlive it,
// and nothing per segment: segments stay as their addressing describes them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/live_timing.h"
#include "manifest/model.h"
#include "manifest/segment_info.h"
#include "manifest/template.h"

namespace plenvik {

// The period link that DASH defines as "this period is removed": nothing to fetch.
inline constexpr std::string_view kResolveToZero = "urn:mpeg:dash:resolve-to-zero:2013";

// The last non-blank BaseURL of one level resolved against the parent's base, else the parent's:
// the downloads' reading.
std::string effectiveBase(const std::vector<xBaseURL>& baseURLs, std::string_view parentBase);
// The same with the first non-blank BaseURL, as players choose among alternatives.
std::string firstBase(const std::vector<xBaseURL>& baseURLs, std::string_view parentBase);

// What a set holds, as a user chooses among them.
enum class TrackKind { Video, Audio, Text, Image, Other };

// "video", "audio", "text", "image", "other".
std::string_view kindName(TrackKind kind);

// From the set's contentType, else the mimeType, else the codecs of the set or of its first
// representation, else a subtitle or caption role.
TrackKind trackKindOf(const xAdaptationSet& set);

struct RepresentationModel {
  const xRepresentation* record = nullptr;
  SegmentInfoLevels levels;
  bool hasBaseURL = false;  // the representation or its set has a BaseURL that can name a file
  std::string base;         // the downloads' reading: the last non-blank BaseURL of each level
  std::string playerBase;   // players': the first non-blank BaseURL of each level
  Addressing own = Addressing::None;     // the tool's own reading (ownChoice)
  Addressing player = Addressing::None;  // players' (playerChoice)

  // The representation's own value, else its set's.
  std::string_view codecs;
  std::string_view mimeType;
  std::string_view frameRate;  // as written: "25", "30000/1001"
  int64_t width = 0;           // 0: not said
  int64_t height = 0;
  int64_t bandwidth = 0;  // bits a second; 0: not said
  std::vector<std::string_view> drm;  // ContentProtection schemes of its period, set and itself

  std::string_view id() const { return record->ID; }
  // The frame rate as a number; 0 when not said or not readable.
  double frames() const;
};

struct AdaptationSetModel {
  const xAdaptationSet* record = nullptr;
  TrackKind kind = TrackKind::Other;
  std::string_view lang;
  std::vector<std::string_view> roles;  // Role values, in document order
  // A set of trick-play or thumbnail tiles that players show but do not play.
  bool trickMode = false;
  std::vector<RepresentationModel> representations;
};

struct PeriodModel {
  const xPeriod* record = nullptr;
  PeriodTiming timing;  // by the DASH rules, on the presentation's timeline
  // The seconds a template by duration counts its segments over, and the length where an open
  // timeline entry ends (template.h).
  PeriodSpan span{0};
  std::string base;        // the downloads' reading
  std::string playerBase;  // players'
  std::vector<AdaptationSetModel> sets;

  std::string_view id() const { return record->ID; }
  // Seconds, where the DASH rules give the period an end.
  std::optional<double> length() const;
  // A link to a remote period (its xlink:href), "resolve to zero" aside.
  bool links() const;
  bool resolvesToZero() const;
};

struct Presentation {
  const xMPD* record = nullptr;
  bool dynamic = false;
  std::string base;        // the root's, against the manifest's URL: the downloads' reading
  std::string playerBase;  // players'
  std::vector<PeriodModel> periods;
};

// The model of `mpd`, its relative references resolved against `manifestURL` (where the
// manifest was read from).
Presentation presentationOf(const xMPD& mpd, std::string_view manifestURL);

// How many media segments one representation's addressing names in its period, without
// expanding them: a timeline's entries summed, a list's entries, a template by duration over the
// period's length, one for a file; none when that cannot be known (an open repeat, no length).
std::optional<int64_t> segmentCountOf(const PeriodModel& period, const RepresentationModel& rep);

// The seconds of media the representation's segments cover, where that is known: the
// timeline's sum, else the period's length.
std::optional<double> mediaSecondsOf(const PeriodModel& period, const RepresentationModel& rep);

// A remote period in place of its link: the link's id, start and duration go to the period where
// it sets none of its own, so that it keeps its place on the presentation's timeline. The one
// rule for records (live captures, the listing) and for texts (mirror/remote_periods).
inline constexpr std::string_view kLinkCarriedAttributes[] = {"id", "start", "duration"};
void carryLinkAttributes(const xPeriod& link, xPeriod& period);

// The periods a link leads to, decoded, with each one's markup when the caller keeps markups.
struct LinkedPeriods {
  std::vector<xPeriod> periods;
  std::vector<std::string> markups;  // in step with `periods`, or empty
};
// What a link resolved against the root's base leads to; none when it cannot be read.
using LinkedPeriodsOf = std::function<std::optional<LinkedPeriods>(const std::string& link)>;

// Remote periods spliced in where their links stand, as players read them once the links are
// resolved: every period of the linked document, each carrying what the link carries; a link
// that resolves to zero, or whose document cannot be read, leaves nothing. `markups`, when
// given, holds each period's markup and is kept in step. Links are resolved against `rootBase`
// (the players' base of the manifest's root).
void splicePeriods(std::vector<xPeriod>& periods, std::vector<std::string>* markups,
                   std::string_view rootBase, const LinkedPeriodsOf& linked);

}  // namespace plenvik
