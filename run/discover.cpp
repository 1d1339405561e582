// Phase 1: every manifest reachable from the top one, depth first, each fetched and saved once.
#include <algorithm>
#include <vector>

#include "manifest/decode.h"
#include "mirror/rewrite.h"
#include "platform/fs.h"
#include "run/downloader.h"

namespace plenvik {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive search; called once per reference, so it allocates nothing.
bool containsIgnoringCase(std::string_view text, std::string_view lowerNeedle) {
  if (lowerNeedle.size() > text.size()) return false;
  for (size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < lowerNeedle.size() && asciiLower(text[i + j]) == lowerNeedle[j]) ++j;
    if (j == lowerNeedle.size()) return true;
  }
  return false;
}

}  // namespace

bool isManifestURL(std::string_view url) {
  return containsIgnoringCase(url, ".mpd") || containsIgnoringCase(url, "format=mpd");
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
    // Each manifest is bounded on its own; a chain of nested manifests must not add up to
    // more than one may hold either, or a hostile server could exhaust memory piece by piece.
    if (static_cast<int64_t>(segSet_.size()) > settings_.maxRefsPerManifest) {
      makeSegmentSetUnique();
      if (static_cast<int64_t>(segSet_.size()) > settings_.maxRefsPerManifest) {
        return Error("too many segments after " + url + ": " + std::to_string(segSet_.size()) +
                     " exceed the limit of " + std::to_string(settings_.maxRefsPerManifest));
      }
    }
  }
  makeSegmentSetUnique();
  return std::nullopt;
}

// The segment set holds each reference once, in byte order, which is also download order.
void Downloader::makeSegmentSetUnique() {
  std::sort(segSet_.begin(), segSet_.end());
  segSet_.erase(std::unique(segSet_.begin(), segSet_.end()), segSet_.end());
}

}  // namespace plenvik
