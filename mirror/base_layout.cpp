/*
 * Walks the levels of a manifest from the top down and works out for each where its references
 * resolve, both in the download and in the copy. Each level starts from its parent's place, so a
 * parent must be placed before its children. BaseURL texts that would not lead to the right place
 * in the copy are collected as edits.
 */
#include "mirror/base_layout.h"

#include <vector>

#include "mirror/xml_text.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// A period written into another manifest, when it has no BaseURL of its own, gets one that
// leads to the directory its names were resolved in; its texts then resolve there.
CopyPlace insertBase(const Layout& layout, const Level& period, const LevelPlace& parent,
                     BaseLayout& into) {
  CopyPlace own = copyPlaceOf(layout, parent.download);
  own.file.clear();
  // The inherited base already leads to this directory, so no element is added.
  if (own.dir == parent.copy.dir) return parent.copy;
  // Reusing the period's prefix puts the new element in the same namespace as the period.
  const std::string name = qualifiedName(prefixOf(period.element->qname), "BaseURL");
  into.periodBases[&period] =
      "<" + name + ">" + escapedText(referenceTo(parent.copy, own.dir, true)) + "</" + name + ">";
  return own;
}

void layOut(const Layout& layout, const Level& level, const LevelPlace& parent, bool ownBaseNeeded,
            BaseLayout& into, EditList& edits) {
  std::vector<const BaseURLText*> nonBlank;
  for (const BaseURLText& b : level.bases) {
    if (!trimUnicodeSpace(b.text).empty()) nonBlank.push_back(&b);
  }
  LevelPlace place;
  if (nonBlank.empty()) {
    place = parent;
    if (ownBaseNeeded) place.copy = insertBase(layout, level, parent, into);
  } else {
    // Resolves against the parent's place, not against the BaseURLs listed before it.
    place.download = resolveURL(parent.download, trimUnicodeSpace(nonBlank.back()->text));
    place.copy = copyPlaceOf(layout, place.download);
    const std::string target = place.copy.localPath();
    const bool directory = place.copy.isDirectory();
    const std::string reference = referenceTo(parent.copy, target, directory);
    const CopyResolver fromParent(parent.copy);
    for (const BaseURLText* b : nonBlank) {
      const std::string_view text = trimUnicodeSpace(b->text);
      if (!b->rewritable || keepsItsScheme(text)) continue;
      // A text that already leads to the target in the copy stays as written.
      if (!fromParent.leadsTo(text, target, directory))
        edits.replace(b->content, escapedText(reference));
    }
  }
  // The reference is used while the recursion adds further places, so the container must not move
  // its elements on insertion.
  const LevelPlace& placed = into.places[&level] = std::move(place);
  for (const auto& child : level.children) layOut(layout, *child, placed, false, into, edits);
}

}  // namespace

std::vector<RewriteEdit> layOutBases(const Layout& layout, const Level& level,
                                     const LevelPlace& parent, bool ownBaseNeeded,
                                     BaseLayout& into) {
  EditList edits;
  layOut(layout, level, parent, ownBaseNeeded, into, edits);
  return std::move(edits).take();
}

}  // namespace plenvik
