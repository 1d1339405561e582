// The BaseURL layout of a copy: where each level's texts resolve, in the downloads and in the
// copy, and every BaseURL of a level written to lead to the one that was downloaded (the last
// non-blank), which players, who take the first, then reach.
#pragma once

#include <string>
#include <unordered_map>

#include "mirror/edit_list.h"
#include "mirror/text_decider.h"

namespace plenvik {

struct BaseLayout {
  LevelPlaces places;
  // The BaseURL element a period written into another manifest needs in its start tag, by
  // period: it inherits that manifest's bases, not its own document's.
  std::unordered_map<const Level*, std::string> periodBases;
};

// Lays out `level` and everything below it, its parent's texts resolving at `parent`, into
// `into`, and returns the BaseURL contents rewritten. `ownBaseNeeded`: the level is a period
// written into another manifest.
std::vector<RewriteEdit> layOutBases(const Layout& layout, const Level& level,
                                     const LevelPlace& parent, bool ownBaseNeeded,
                                     BaseLayout& into);

}  // namespace plenvik
