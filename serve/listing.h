// What the page shows of one manifest of the copy, as a JSON document:
//   {"manifest": REL, "periods": [{..., "adaptationSets": [{..., "representations": [...]}]}]}
//
// This is the one place where the presentation's listing goes: the page asks for it at
// /.plenvik/listing?manifest=REL and shows what it holds. For now it holds what the decoded
// records of manifest/model.h say (ids, types, bandwidths, as written); the listing of the
// presentation model (manifest/listing's listingOf, as -list-json writes it) takes its place
// here, with the page's renderListing (page/page.js) reading its keys.
#pragma once

#include <string>
#include <string_view>

#include "serve/served_dir.h"

namespace plenvik {

// `manifest` is slash-separated below the directory. A manifest that cannot be read or decoded
// gives the document with an "error" text in place of the periods.
std::string manifestListingJson(const ServedDirectory& dir, std::string_view manifest);

}  // namespace plenvik
