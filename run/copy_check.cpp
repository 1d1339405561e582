#include "run/copy_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "mirror/copy_refs.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "platform/utf8_path.h"

namespace plenvik {
namespace {

// The local path a reference names when it is a plain file URL below the root (the common
// case: names the manifest gives relative to a base in the copy), without a full parse.
std::optional<std::string> plainLocalPath(std::string_view ref, std::string_view rootURL) {
  if (!ref.starts_with(rootURL)) return std::nullopt;
  const std::string_view rest = ref.substr(rootURL.size());
  if (rest.find_first_of("%?#") != std::string_view::npos) return std::nullopt;
  for (size_t at = 0; at <= rest.size();) {
    const size_t slash = std::min(rest.find('/', at), rest.size());
    const std::string_view piece = rest.substr(at, slash - at);
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    at = slash + 1;
  }
  return std::string(rest);
}

}  // namespace

CopyCheck checkCopy(const std::string& outDir, const std::string& manifestLocal,
                    const std::unordered_set<std::string>& failedFiles,
                    const std::vector<uint64_t>* listed) {
  std::error_code ec;
  const std::filesystem::path rootPath =
      std::filesystem::absolute(pathFromUtf8(outDir), ec).lexically_normal();
  std::string root = utf8FromPath(rootPath);
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  const std::string manifest = hostJoin(root, manifestLocal);
  std::ifstream in(pathFromUtf8(manifest), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  xMPD mpd;
  if (!in || decodeMpd(text.str(), mpd))
    return {{{manifest, "the saved manifest cannot be read"}}, std::nullopt};

  std::vector<CopyGap> gaps;
  std::unordered_set<std::string> named;  // a reference read by several representations once
  // Files are looked up relative to the output directory, opened once: that spares the walk
  // down to it for every file (measured on 10^5 files: 0.25 s for the whole check with
  // absolute paths and a parse of each reference, 0.075 s like this).
  const DirectoryFiles copy(pathFromUtf8(root));
  // The copy as a player names it: file URLs, whose path on Windows is "/C:/...".
  std::string rootUrlPath = hostFileUrlPath(root);
  if (rootUrlPath.back() != '/') rootUrlPath += '/';
  const std::string rootURL = "file://" + encodeReference(rootUrlPath);
  const auto gap = [&](std::string reference, const char* reason) {
    if (named.insert(reference).second) gaps.push_back({std::move(reference), reason});
  };
  const Collect check = [&](std::string&& ref) {
    std::optional<std::string> local = plainLocalPath(ref, rootURL);
    if (!local) {
      const std::optional<Url> u = parseUrl(ref);
      if (!u || u->scheme != "file") return gap(ref, "leads to the network");
      // A static file server reads the path alone: no query, escapes decoded.
      if (!u->path.starts_with(rootUrlPath)) return gap(u->path, "leads outside the copy");
      local = u->path.substr(rootUrlPath.size());
    }
    if (listed && std::binary_search(listed->begin(), listed->end(), pathDigest(*local))) return;
    if (failedFiles.contains(*local) || copy.holdsFile(*local)) return;
    gap(hostShownJoin(outDir, *local), "is not in the copy");
  };
  EnumerateOptions options;
  options.reading = Reading::Player;
  options.collectPeriodLink = &check;
  Findings findings;
  Status stopped = enumerateRefs(mpd, "file://" + encodeReference(rootUrlPath + manifestLocal),
                                 findings, check, options);
  return {std::move(gaps), std::move(stopped)};
}

}  // namespace plenvik
