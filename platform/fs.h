// Small file-system steps with the permission bits the mirror promises: directories 0755,
// whole files written through a temporary sibling so no reader ever sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace plenvik {

// Creates `dir` and every missing ancestor with `mode`; an existing directory is fine.
Status makeDirs(const std::filesystem::path& dir, unsigned mode = 0755);

// Writes `content` to `path` (mode before umask), replacing what it held; the bytes go to
// "<path>.part" first and take the final name only once complete.
Status writeWholeFile(const std::filesystem::path& path, std::string_view content,
                      unsigned mode = 0644);

struct TreeTotals {
  int64_t files = 0;
  int64_t bytes = 0;
};

// Counts every non-directory entry below `root` (symbolic links are not followed) and adds up
// their sizes; entries ending in ".part" are left out; unreadable parts are skipped.
TreeTotals walkTree(const std::filesystem::path& root);

}  // namespace plenvik
