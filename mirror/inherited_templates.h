// Templates that representations inherit from their set or period, once some of those
// representations are written out as lists. Readers disagree on which addressing wins when a
// level above holds a template and the representation a list: dash.js, Shaka and GStreamer take
// the list, video.js and VLC the template. A template left above a list is therefore a second
// reading of the representation, one that leads to names the copy does not hold; so it goes, and
// each representation that still reads it gets the template it read written into its own level.
#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

#include "mirror/edit_list.h"
#include "mirror/segment_list.h"
#include "mirror/text_decider.h"

namespace plenvik {

// The document the edits are made for, laid out.
struct InheritedTemplateSource {
  const Layout& layout;
  std::string_view text;
  const LevelPlaces& places;
};

// For the representations at or below `top`: the templates of the periods and sets above a
// representation in `listed` (written out as a list) removed, and each other representation
// below them that players address by template given that template, merged from every level it
// inherits from, with its texts written for its place. A level whose elements' ends are unknown,
// or above a representation that cannot take the template, keeps its templates.
std::vector<RewriteEdit> inheritedTemplateEdits(const InheritedTemplateSource& source,
                                                const Level& top,
                                                const std::unordered_set<const Level*>& listed);

}  // namespace plenvik
