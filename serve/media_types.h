// The Content-Type a served file gets, by the extension of its name: the types DASH players
// and browsers expect of manifests, segments and subtitles, and of the player page's own files.
#pragma once

#include <string_view>

namespace plenvik {

// The extension is compared without regard to ASCII case; a name without a known one (a
// segment whose name ends in its query, "seg.m4s_token=abc") is application/octet-stream.
std::string_view mediaTypeFor(std::string_view name);

}  // namespace plenvik
