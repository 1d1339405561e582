// What the user chose to copy, per kind of track: -video, -audio, -text and -image FILTERs, and the
// representations of one period they keep. Each period chooses by the rules alone, never by ids
// carried from another period.
//
// A FILTER is "all" (the default), "none", or conditions joined by ",", optionally with a choice:
//   height<=N height>=N height=N, the same for width and bandwidth (bandwidth takes k and M:
//   500k, 2.5M), codec=PREFIX, lang=L1|L2 (a BCP 47 prefix: "en" takes "en-US"; ISO 639-2
//   codes stand for their two-letter form: "eng" = "en", "deu" = "ger" = "de"), role=R1|R2,
//   id=ID1|ID2; and best (the highest bandwidth of what matched) or worst (the lowest), chosen
//   once per period for video and images, once per language and role for audio and text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/presentation.h"
#include "platform/error.h"

namespace plenvik {

struct TrackCondition {
  enum class Field { Height, Width, Bandwidth, Codec, Lang, Role, Id } field = Field::Height;
  enum class Compare { AtMost, AtLeast, Equal } compare = Compare::Equal;  // numbers only
  int64_t number = 0;
  std::vector<std::string> texts;  // alternatives, for the text fields
};

struct TrackFilter {
  bool none = false;  // nothing of the kind
  std::vector<TrackCondition> conditions;
  enum class Pick { Every, Best, Worst } pick = Pick::Every;
  std::string text;  // as given, for messages

  // "all": keeps everything, and the copy is the presentation as it is.
  bool keepsAll() const { return !none && conditions.empty() && pick == Pick::Every; }
};

// The FILTER as given, or what is wrong with it.
Result<TrackFilter> parseTrackFilter(std::string_view text);

// A FILTER per kind that can be chosen (video, audio, text, image); sets of another kind are kept.
struct TrackSelection {
  std::array<TrackFilter, 4> filters;  // by TrackKind, Video to Image

  const TrackFilter& of(TrackKind kind) const { return filters[static_cast<size_t>(kind)]; }
  TrackFilter& of(TrackKind kind) { return filters[static_cast<size_t>(kind)]; }
  // Every kind "all": nothing to choose, the copy is the whole presentation.
  bool keepsAll() const;
};

// Which representations of one period are kept, by set and representation index.
using PeriodChoice = std::vector<std::vector<bool>>;

// The choice in one period, or the line that says why it cannot be made: a kind the period has
// that the FILTER leaves with nothing ("no video of height>=2000 in period p0: there are 640x360,
// 480x270, 320x180"). `index` names a period without an id.
Result<PeriodChoice> choosePeriod(const TrackSelection& selection, const PeriodModel& period,
                                  size_t index);

// The choice in every period of a document, in document order; a link's period keeps what it
// has (nothing: its document chooses for itself).
Result<std::vector<PeriodChoice>> choosePresentation(const TrackSelection& selection,
                                                     const Presentation& model);

// Whether a set's language `lang` is what `wanted` asks for (BCP 47 by prefix, ISO 639-2 codes
// as their two-letter form).
bool languageMatches(std::string_view wanted, std::string_view lang);

// A short description of what the FILTER asks, "video best, audio lang=deu, text none", or empty
// when everything is kept.
std::string selectionText(const TrackSelection& selection);

}  // namespace plenvik
