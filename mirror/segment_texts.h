// The texts of segment information written for the representations that read them: each text
// once, for the place of the representations that read it; a template that no rewritten
// template can serve is handed back to be written out as a list.
#pragma once

#include <string_view>
#include <vector>

#include "mirror/edit_list.h"
#include "mirror/segment_list.h"
#include "mirror/text_decider.h"

namespace plenvik {

// What one document's segment information becomes.
struct SegmentTextPlan {
  std::vector<RewriteEdit> edits;
  // Representations whose template becomes a list, in document order: lists spend a shared
  // budget, and the first ones in the document are served first.
  std::vector<const Level*> toList;
};

// The document a plan is made for, laid out.
struct SegmentTextSource {
  const Layout& layout;
  std::string_view text;
  const LevelPlaces& places;
};

// The plan for the representations at or below `top` (a whole document, or one of its periods).
SegmentTextPlan planSegmentTexts(const SegmentTextSource& source, const Level& top,
                                 TemplateRecords& templates);

}  // namespace plenvik
