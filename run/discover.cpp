// Phase 1: every manifest reachable from the top one, depth first, each fetched and saved once.
#include <algorithm>
#include <vector>

#include "manifest/decode.h"
#include "mirror/rewrite.h"
#include "platform/fs.h"
#include "run/downloader.h"

namespace plenvik {

bool isManifestURL(std::string_view url) {
  std::string lower(url);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(".mpd") != std::string::npos || lower.find("format=mpd") != std::string::npos;
}

Status Downloader::discover() {
  std::vector<std::string> work{settings_.manifestURL};
  while (!work.empty()) {
    const std::string url = std::move(work.back());
    work.pop_back();
    // Marked before fetching, so a manifest that refers to itself is not taken up again.
    if (!mpdSeen_.insert(url).second) continue;

    Result<std::string> body = client_->fetchBytes(url);
    if (!body) return Error::wrap("failed to read manifest " + url, body.error());

    xMPD mpd;
    if (Status bad = decodeMpd(*body, mpd)) return Error::wrap("failed to parse MPD " + url, *bad);

    std::vector<std::string> nested;
    const auto collect = [&](std::string&& ref) {
      if (isManifestURL(ref)) {
        nested.push_back(std::move(ref));
      } else {
        segSet_.push_back(std::move(ref));
      }
    };
    // A period's link names a document to read as a manifest even when its name does not say so.
    const Collect toNested = [&](std::string&& ref) { nested.push_back(std::move(ref)); };
    if (Status tooMany =
            enumerateRefs(mpd, url, findings_, collect, settings_.maxRefsPerManifest, &toNested)) {
      return tooMany;
    }

    const std::string rewritten = rewriteMpd(origin_, *body, url);
    const std::filesystem::path file = localAbs(url);
    if (Status made = makeDirs(file.parent_path())) return made;
    if (Status written = writeWholeFile(file, rewritten)) return written;

    for (std::string& ref : nested) {
      if (!mpdSeen_.contains(ref)) work.push_back(std::move(ref));
    }
  }
  // The segment set holds each reference once, in byte order, which is also download order.
  std::sort(segSet_.begin(), segSet_.end());
  segSet_.erase(std::unique(segSet_.begin(), segSet_.end()), segSet_.end());
  return std::nullopt;
}

}  // namespace plenvik
