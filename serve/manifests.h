// The manifests of a copy, for the page and the console: every ".mpd" file below the served
// directory that the server serves and whose root is an MPD (a remote period's document, kept
// beside the manifest that holds it, is no presentation of its own), the top ones first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "serve/served_dir.h"

namespace plenvik {

struct FoundManifests {
  std::vector<std::string> paths;  // slash-separated, relative to the directory
  size_t more = 0;                 // found past the limit and left out
};

// Links to directories are not followed; unreadable parts are skipped.
FoundManifests findManifests(const ServedDirectory& dir, size_t limit = 1000);

// The order the page lists them in: fewer directories first, then by name.
bool listedBefore(std::string_view a, std::string_view b);

}  // namespace plenvik
