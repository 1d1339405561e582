/*
 * Walks the directory tree, keeps the files that are named .mpd and also begin like one, then
 * sorts the paths and cuts them to the limit. Paths are kept relative to the root with forward
 * slashes, the form that openFile is given and that listedBefore counts.
 */
#include "serve/manifests.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "manifest/decode.h"
#include "platform/text.h"
#include "platform/utf8_path.h"
#include "serve/request_path.h"

namespace plenvik {

// Shallower paths come first, then byte order: "z.mpd" precedes "a/b.mpd".
bool listedBefore(std::string_view a, std::string_view b) {
  const auto depthA = std::count(a.begin(), a.end(), '/');
  const auto depthB = std::count(b.begin(), b.end(), '/');
  return depthA != depthB ? depthA < depthB : a < b;
}

namespace {

// Whether the document's root is an MPD, told by its first bytes as notDashManifest reads them.
bool holdsPresentation(const ServedDirectory& dir, std::string_view local) {
  const std::optional<ServedFile> file = dir.openFile(local);
  if (!file) return false;
  std::string head(static_cast<size_t>(std::min<uint64_t>(file->size(), 64 << 10)), '\0');
  // Shrinks the buffer to what was really read, so no padding zeros are examined.
  head.resize(file->readAt(0, head.data(), head.size()));
  return !notDashManifest(head).has_value();
}

}  // namespace

FoundManifests findManifests(const ServedDirectory& dir, size_t limit) {
  namespace fs = std::filesystem;
  FoundManifests found;
  const fs::path root = pathFromUtf8(dir.shown());
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // An error in the walk ends it, and the paths found so far are still returned.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    std::string local = utf8FromPath(it->path().lexically_relative(root));
    std::replace(local.begin(), local.end(), '\\', '/');
    // The name tests come first so that only likely files are opened.
    if (!lowerAscii(local).ends_with(".mpd") || !isServedLocalPath(local) ||
        !holdsPresentation(dir, local))
      continue;
    found.paths.push_back(std::move(local));
  }
  // Sorting precedes the cut, so the limit drops the deepest paths, not those the walk met last.
  std::sort(found.paths.begin(), found.paths.end(),
            [](const std::string& a, const std::string& b) { return listedBefore(a, b); });
  if (found.paths.size() > limit) {
    found.more = found.paths.size() - limit;
    found.paths.resize(limit);
  }
  return found;
}

}  // namespace plenvik
