// Manifest rewriting: absolute URLs in BaseURL elements and URL-valued attributes become
// relative paths from the manifest's own local file to the local files of those URLs, so a
// player opening the saved copy reads the mirror. Everything else stays byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "mirror/layout.h"

namespace plenvik {

// The relative path from a directory to a target, both slash-separated local paths. An empty
// or "." directory gives the target unchanged; a directory equal to the target gives ".".
std::string posixRel(std::string_view dir, std::string_view target);

// The manifest text with its absolute references rewritten for the copy; `manifestURL` is the
// URL under which the text was fetched. Never fails: what cannot be rewritten stays as it was.
std::string rewriteMpd(const BaseOrigin& origin, std::string_view text,
                       std::string_view manifestURL);

}  // namespace plenvik
