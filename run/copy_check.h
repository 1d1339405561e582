// The run's check of its own copy: the saved top manifest read as a player reads it, and every
// file that reading asks for looked up in the output directory.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/error.h"

namespace plenvik {

// One reference of the saved manifests that does not lead to a file in the copy.
struct CopyGap {
  std::string reference;  // a path inside the output directory, or the URL as resolved
  std::string reason;
};

// What the check found: the references that lead to no file, and why it stopped early if it did
// (a reading past the enumeration's limits).
struct CopyCheck {
  std::vector<CopyGap> gaps;
  Status stopped;
};

// Reads the manifest saved at `manifestLocal` below `outDir` as a player does and returns the
// references that lead to no file there: missing files, URLs of other servers, paths outside
// the output directory. Files in `failedFiles` (local paths whose download failed, and which
// the failure list names already) are left out. `listed`, when given, holds the sorted
// pathDigest of files known to be regular files there (walkTree): those need no look-up.
CopyCheck checkCopy(const std::string& outDir, const std::string& manifestLocal,
                    const std::unordered_set<std::string>& failedFiles,
                    const std::vector<uint64_t>* listed = nullptr);

}  // namespace plenvik
