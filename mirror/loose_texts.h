// Texts the plain rules rewrite rather than their place in the levels: an absolute http(s) URL
// in an attribute of a URL name (see url_attributes.h), in a BaseURL that is not a level's, or
// inside a comment. Each becomes a reference relative to its innermost level's place.
#pragma once

#include <string_view>
#include <vector>

#include "mirror/edit_list.h"
#include "mirror/text_decider.h"

namespace plenvik {

struct LooseTextSource {
  const Layout& layout;
  std::string_view text;
  const std::vector<LooseText>& loose;
  const LevelPlaces& places;
  const CopyPlace& outside;  // the place of texts outside every level
};

// The edits for the loose texts that lie inside `within`.
std::vector<RewriteEdit> looseTextEdits(const LooseTextSource& source, Span within);

}  // namespace plenvik
