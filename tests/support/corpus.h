// The shared corpus of real-world manifests, which sits beside the repository
// (<repo>/../shared/corpus) and is read at run time. A test that needs it and finds none skips
// with PLENVIK_SKIP(kNoCorpus << corpusDir()), so the skip names the place looked at (and under
// CI=true, where the corpus is laid beside the clone, fails).
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace plenvik::testing {

inline constexpr const char* kNoCorpus = "no corpus at ";

inline std::filesystem::path corpusDir() {
  // This file is <repo>/tests/support/corpus.h.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
         "shared" / "corpus";
}

// The corpus's manifests (*.mpd and *.xml) in name order; none when there is no corpus.
inline std::vector<std::filesystem::path> corpusManifests() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(corpusDir(), ec)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".mpd" || ext == ".xml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace plenvik::testing
