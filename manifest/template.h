// Segment templates: filling the placeholders of one URL pattern, and turning one template record
// into the initialization URL and every media URL of a representation (timeline or fixed
// duration), each resolved against the representation's base URL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/model.h"
#include "platform/error.h"

namespace re2 {
class RE2;
}

namespace plenvik {

// Receives each non-empty reference, in order.
using Collect = std::function<void(std::string&&)>;

// Bytes of reference text one manifest may produce: ten million references of about 200 bytes.
inline constexpr int64_t kMaxRefBytesPerManifest = int64_t{2} << 30;

// How much one manifest may still produce. Counts are checked before anything is produced, so a
// hostile repeat count or period length fails at once; the text is counted as it is produced, so
// long patterns repeated many times cannot exhaust memory either.
struct SegmentBudget {
  std::string manifestURL;  // named in the error
  int64_t limit = 0;        // references
  int64_t used = 0;
  int64_t byteLimit = kMaxRefBytesPerManifest;
  int64_t bytesUsed = 0;

  // Reserves `count` references, or says by how much the manifest would exceed the limit.
  Status take(uint64_t count);
  // Accounts for one produced reference's text.
  Status takeBytes(size_t bytes);
};

// Widths above this many characters are not expanded: the placeholder stays as written.
inline constexpr int64_t kMaxPlaceholderWidth = 4096;

// The identifiers a template's placeholders name ("$Number$", "$Number%05d$") and how each is
// filled: the one table that expansion, the copy's template mapping and the rewriting's checks
// read. "$$" stands for a dollar sign.
enum class TemplateIdentifier { RepresentationID, Number, Bandwidth, Time };
struct TemplateIdentifierInfo {
  TemplateIdentifier identifier;
  std::string_view name;  // as written between the dollar signs
  bool perSegment;        // each segment has its own value (its number, its media time)
  bool takesWidth;        // "%0<width>d" formats it; a formatted RepresentationID stays as written
};
inline constexpr TemplateIdentifierInfo kTemplateIdentifiers[] = {
    {TemplateIdentifier::RepresentationID, "RepresentationID", false, false},
    {TemplateIdentifier::Number, "Number", true, true},
    {TemplateIdentifier::Bandwidth, "Bandwidth", false, true},
    {TemplateIdentifier::Time, "Time", true, true},
};

// A whole placeholder as written, "$Time$" or "$Time%08d$" (a width's text is not checked):
// what it names and whether it has a width. None for any other text, "$$" included.
struct Placeholder {
  const TemplateIdentifierInfo* info = nullptr;
  bool formatted = false;
};
std::optional<Placeholder> placeholderOf(std::string_view text);

// A placeholder with a width, "$Number%05d$": group 1 its name, 2 the width's digits, 3 the
// digits after a ".", if any. Made from kTemplateIdentifiers; the one pattern expansion and the
// copy's template mapping match.
const re2::RE2& formattedPlaceholderPattern();

// Fills "$$", the formatted placeholders ("$Number%05d$"), "$RepresentationID$",
// "$Bandwidth$", "$Number$" and "$Time$", in that order, each step over the previous one's text.
std::string expandTemplate(std::string_view pattern, std::string_view id,
                           std::string_view bandwidth, int64_t number, int64_t time);

// Only the formatted placeholders of `text` (Number, Time and Bandwidth; RepresentationID stays).
std::string expandFmtPlaceholders(std::string_view text, int64_t number, int64_t time,
                                  std::string_view bandwidth);

// A template as one representation reads it. Its fields may come from the templates of several
// levels (DASH inheritance), so they are views into those records, which must outlive it.
struct TemplateView {
  std::string_view Media;
  std::string_view Init;
  std::string_view Duration;
  std::string_view Timescale;
  std::string_view StartNumber;
  const xSegmentTimeline* SegmentTimeline = nullptr;
  std::string_view PresentationTimeOffset;
};

TemplateView viewOf(const xSegmentTemplate& tpl);

// The period a template's segments fill.
struct PeriodSpan {
  // Seconds that a template by duration counts its segments over.
  double seconds = 0;
  // The period's length by the DASH rules (its duration, else up to the next period's start,
  // else to the presentation's end), where a timeline entry that repeats without a count ends;
  // none while the period is open.
  std::optional<double> length;

  PeriodSpan(double counted) : seconds(counted) {  // NOLINT: one length serves both
    if (counted > 0) length = counted;
  }
  PeriodSpan(double counted, std::optional<double> dashLength)
      : seconds(counted), length(dashLength) {}
};

// The number of media segments of a template by duration over a period of `periodSeconds`, or
// none when there is none to produce.
std::optional<int64_t> durationModeCount(double periodSeconds, int64_t segmentDuration,
                                         int64_t timescale);

// Hands `collect` the initialization URL (if any) and then every media URL of one representation,
// resolved against `base`. Fails only when `budget` would be exceeded. A timeline entry that
// repeats up to an end nobody gives yields nothing, and is counted in `openRepeats` when given.
Status expandTemplateRefs(const TemplateView& tpl, std::string_view id, std::string_view bandwidth,
                          std::string_view base, const Collect& collect, const PeriodSpan& period,
                          SegmentBudget& budget, int64_t* openRepeats = nullptr);
Status expandTemplateRefs(const xSegmentTemplate& tpl, std::string_view id,
                          std::string_view bandwidth, std::string_view base, const Collect& collect,
                          const PeriodSpan& period, SegmentBudget& budget);

}  // namespace plenvik
