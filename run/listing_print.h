// A presentation's listing as the user reads it (-list: a table per period that reads well in
// 100 columns and in a pipe) and as scripts read it (-list-json: one JSON document).
#pragma once

#include <string>

#include "manifest/listing.h"

namespace plenvik {

std::string listingText(const Listing& listing);

// Keys are lower camel case and stable; numbers are numbers (seconds, bits a second, bytes);
// what is not known is null. The schema is in the man page.
std::string listingJson(const Listing& listing);

}  // namespace plenvik
