// A presentation's listing as the user reads it (-list: a table per period that reads well in
// 100 columns and in a pipe); as scripts read it, manifest/listing_json.
#pragma once

#include <string>

#include "manifest/listing.h"

namespace plenvik {

std::string listingText(const Listing& listing);

}  // namespace plenvik
