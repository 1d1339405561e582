// What each element is to the skeleton reader: which part of a level a child element fills, by
// the local names the manifest decoder reads, so that both readers see the same levels.
#pragma once

#include <string_view>

#include "mirror/skeleton.h"

namespace plenvik {

enum class Role {
  Level,
  BaseURL,
  Template,
  Timeline,
  List,
  ListInitialization,
  SegmentURL,
  Base,
  BaseInitialization,
  Other,  // read by no field; neither is anything inside it
};

// The role of a child element named `local` inside an element of role `parent`; `parentKind`
// is the kind of the level that is, or holds, the parent.
Role roleOf(Role parent, Level::Kind parentKind, std::string_view local);

}  // namespace plenvik
