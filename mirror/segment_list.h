// A representation's template written out as an explicit segment list, naming each file it
// leads to in the copy: for templates no rewritten template can serve.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "manifest/segment_info.h"
#include "manifest/template.h"
#include "mirror/edit_list.h"
#include "mirror/text_decider.h"

namespace plenvik {

// The template records of a document's levels with their timelines read from the text, each
// read once however many representations use it (a timeline may hold a million entries).
class TemplateRecords {
 public:
  explicit TemplateRecords(std::string_view text) : text_(text) {}

  // The templates a representation reads, period first, timelines filled.
  SegmentInfoLevels of(const Level& rep);

 private:
  const xSegmentTemplate* read(const Level& level);

  std::string_view text_;
  std::unordered_map<const Level*, xSegmentTemplate> read_;
};

// What a representation's segment list is made from.
struct ListSource {
  const Layout& layout;
  std::string_view text;  // the document the representation stands in
  const Level& rep;
  const LevelPlace& place;  // the representation's
};

// The edits that write the representation's template out as a list and remove its own
// templates, spending `budget` on the segments listed. Nothing, and nothing spent, when the
// element's end is unknown or the budget does not hold them all: the template then stays.
std::optional<std::vector<RewriteEdit>> segmentListFor(const ListSource& source,
                                                       TemplateRecords& templates,
                                                       SegmentBudget& budget);

// The SegmentTimeline elements of the nearest of a representation's levels (`chain`, period
// first) whose template has one, as written in `text`; empty when none has.
std::string timelineText(std::string_view text, const std::array<const Level*, 3>& chain);

// A period's own duration when usable, else the presentation's, as enumeration counts.
double periodSecondsOf(const Level& rep);
// The span of `rep`'s period as enumeration reads it: those seconds, and its DASH length.
PeriodSpan periodSpanOf(const Level& rep);

}  // namespace plenvik
