// Phase 1: every manifest reachable from the top one, depth first, each fetched and saved once.
#include <algorithm>
#include <vector>

#include "manifest/decode.h"
#include "mirror/rewrite.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "run/downloader.h"

namespace plenvik {

namespace {

// Whether `text` starts with `lower`, ignoring ASCII case.
bool startsWithIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (asciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Called once per reference: only the few "." and "=" of a URL are looked at.
bool isManifestURL(std::string_view url) {
  for (size_t at = url.find_first_of(".="); at != std::string_view::npos;
       at = url.find_first_of(".=", at + 1)) {
    if (!startsWithIgnoringCase(url.substr(at + 1), "mpd")) continue;
    if (url[at] == '.' || (at >= 6 && startsWithIgnoringCase(url.substr(at - 6), "format")))
      return true;
  }
  return false;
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
        segSet_.push_back(ref);
      }
    };
    // A period's link names a document to read as a manifest even when its name does not say so.
    const Collect toNested = [&](std::string&& ref) { nested.push_back(std::move(ref)); };
    if (Status tooMany =
            enumerateRefs(mpd, url, findings_, collect, settings_.maxRefsPerManifest, &toNested)) {
      return tooMany;
    }

    const std::string rewritten = rewriteMpd(origin_, *body, url);
    Result<std::string> target = fileTarget(origin_, settings_.outDir, url);
    if (!target) return target.error();
    const std::filesystem::path file = *target;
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
  segSet_.sortUnique();
}

}  // namespace plenvik
