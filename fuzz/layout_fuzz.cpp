// Local path mapping: whatever the top manifest URL, the output directory and the URL texts, a
// local path never leaves the output directory, and the host path is the output directory
// followed by exactly the pieces of the local path.
//
// Input: newline-separated fields: the top manifest URL, the output directory, then URL texts.
// The whole input is mapped as one URL text as well (so control characters reach the parser).
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mirror/layout.h"
#include "platform/case_fold.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace plenvik::fuzz {
namespace {

void checkBaseOrigin(const BaseOrigin& origin, std::string_view manifestURL) {
  // Without a host nothing is on the base origin and the directory is never used.
  const std::string_view dir = origin.dirPath;
  if (dir.empty() || origin.host.empty()) return;
  check(dir.front() == '/' && dir.back() != '/', "base directory not rooted or ends in /",
        {dir, manifestURL});
  for (const std::string_view piece : splitFields(dir.substr(1), '/')) {
    check(!piece.empty() && piece != "." && piece != "..", "base directory not clean",
          {dir, manifestURL});
  }
}

// `joined` must be `cleanDir` followed by the pieces of `local`, with `sep` between them.
void checkJoin(std::string_view joined, std::string cleanDir, std::string_view local, char sep,
               std::string_view url) {
  std::string want = cleanDir;
  if (!local.empty()) {
    std::string rel(local);
    for (char& c : rel) {
      if (c == '/') c = sep;
    }
    if (want == ".") {
      want = rel;
    } else {
      if (want.back() != sep) want += sep;
      want += rel;
    }
  }
  check(joined == want, "file path is not the output directory plus the local path",
        {joined, want, url});
}

// Windows joins read a leading "\\" as a share and "X:" or "X:." as a drive; only output
// directories that are already in their cleaned form and end in a name keep a plain prefix
// relation there.
bool plainWindowsDir(std::string_view dir) {
  if (dir.empty() || dir.starts_with("\\\\") || dir.starts_with("//")) return false;
  const char last = dir.back();
  return last != '\\' && last != '/' && last != ':' && last != '.' && winClean(dir) == dir;
}

void checkUrl(const BaseOrigin& origin, std::string_view outDir, std::string_view url) {
  const std::string local = localRootRel(origin, url);
  checkLocalPath(local, url);
  const std::string abs = localAbs(origin, outDir, url);
  checkJoin(abs, posixClean(outDir), local, '/', url);
  // Writers put files only where fileTarget says: never on the output directory itself.
  const Result<std::string> target = fileTarget(origin, outDir, url);
  check(target.ok() == !local.empty() && (!target.ok() || *target == abs),
        "fileTarget disagrees with the local path", {local, url});
  if (plainWindowsDir(outDir)) {
    std::string rel = local;
    for (char& c : rel) {
      if (c == '/') c = '\\';
    }
    checkJoin(winJoin(outDir, rel), std::string(outDir), local, '\\', url);
  }
}

// Every reference of a run keeps a file of its own: names of their own are safe local paths,
// distinct from each other and from every place of the run, letter case aside.
void checkClaims(const BaseOrigin& origin, const std::vector<std::string_view>& urls) {
  const Claims claims = claimPlaces(origin, urls);
  std::vector<std::string> places;
  for (const std::string_view url : urls) places.push_back(caseFolded(localRootRel(origin, url)));
  std::vector<std::string> given;
  for (const auto& [url, name] : claims.own) {
    checkLocalPath(name, url);
    check(!name.empty(), "empty name of its own", {url});
    const std::string folded = caseFolded(name);
    for (const std::string& place : places) {
      check(place != folded && !place.starts_with(folded + "/"),
            "a name of its own is a place of the run", {name, place});
    }
    for (const std::string& other : given) check(other != folded, "one name given twice", {name});
    given.push_back(folded);
  }
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik;
  using namespace plenvik::fuzz;
  const std::string_view input = asText(data, size);
  const std::vector<std::string_view> fields = splitFields(input, '\n');
  const std::string_view manifestURL = field(fields, 0);
  const std::string_view outDir = field(fields, 1).empty() ? "out" : field(fields, 1);

  const BaseOrigin origin = baseOriginOf(manifestURL);
  checkBaseOrigin(origin, manifestURL);
  checkUrl(origin, outDir, manifestURL);
  checkUrl(origin, outDir, input);
  for (size_t i = 2; i < fields.size(); ++i) {
    checkUrl(origin, outDir, fields[i]);
    checkLocalPath(sanitizeRel(fields[i]), fields[i]);
  }
  std::vector<std::string_view> urls(fields.begin() + std::min<size_t>(2, fields.size()), fields.end());
  if (urls.size() <= 64) checkClaims(origin, urls);
  return 0;
}
