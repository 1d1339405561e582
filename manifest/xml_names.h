// Namespace names that the manifest readers (the decoder and the rewriting's skeleton reader)
// match attributes by.
#pragma once

#include <string_view>

namespace plenvik {

// A period's link is an href in this namespace.
inline constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

}  // namespace plenvik
