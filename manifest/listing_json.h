// A presentation's listing as one JSON document, for scripts (-list-json) and the page of
// -serve. Keys are lower camel case and stable; numbers are numbers (seconds, bits a second,
// bytes); what is not known is null. The schema is in the man page.
#pragma once

#include <string>

#include "manifest/listing.h"

namespace plenvik {

std::string listingJson(const Listing& listing);

}  // namespace plenvik
