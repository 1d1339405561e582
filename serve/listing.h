// What the page shows of one manifest of the copy: the presentation's listing as -list-json
// writes it (manifest/listing_json), with REL as its "manifest". The page asks for it at
// /.plenvik/listing?manifest=REL and renderListing (page/page.js) reads its keys.
#pragma once

#include <string>
#include <string_view>

#include "serve/served_dir.h"

namespace plenvik {

// `manifest` is slash-separated below the directory. A manifest that cannot be read or decoded
// gives the document with an "error" text in place of the periods.
std::string manifestListingJson(const ServedDirectory& dir, std::string_view manifest);

}  // namespace plenvik
