/*
 * Maps a child element's local name to its role from its parent's role and level kind alone, so a
 * name in the wrong place becomes Other.
 */
#include "mirror/skeleton_roles.h"

namespace plenvik {

Role roleOf(Role parent, Level::Kind parentKind, std::string_view local) {
  switch (parent) {
    case Role::Level: {
      if (local == "BaseURL") return Role::BaseURL;
      // Returns before the segment names are tested: a SegmentTemplate directly under the root is
      // Other, while one in a Period is Template.
      if (parentKind == Level::Kind::Root) return local == "Period" ? Role::Level : Role::Other;
      if (local == "SegmentTemplate") return Role::Template;
      if (local == "SegmentList") return Role::List;
      if (local == "SegmentBase") return Role::Base;
      if (parentKind == Level::Kind::Period && local == "AdaptationSet") return Role::Level;
      if (parentKind == Level::Kind::Set && local == "Representation") return Role::Level;
      return Role::Other;
    }
    case Role::Template:
      return local == "SegmentTimeline" ? Role::Timeline : Role::Other;
    case Role::List:
      if (local == "Initialization") return Role::ListInitialization;
      return local == "SegmentURL" ? Role::SegmentURL : Role::Other;
    case Role::Base:
      return local == "Initialization" ? Role::BaseInitialization : Role::Other;
    // Roles such as BaseURL, Timeline and Other have no children of interest.
    default:
      return Role::Other;
  }
}

}  // namespace plenvik
