// Phase 1: every manifest reachable from the top one, depth first, each fetched and saved once.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "manifest/decode.h"
#include "mirror/rewrite.h"
#include "platform/fs.h"
#include "platform/utf8_path.h"
#include "platform/text.h"
#include "run/downloader.h"

namespace plenvik {


// Called once per reference: only the few "." and "=" of a URL are looked at.
bool isManifestURL(std::string_view url) {
  for (size_t at = url.find_first_of(".="); at != std::string_view::npos;
       at = url.find_first_of(".=", at + 1)) {
    if (!startsWithIgnoringAsciiCase(url.substr(at + 1), "mpd")) continue;
    if (url[at] == '.' || (at >= 6 && startsWithIgnoringAsciiCase(url.substr(at - 6), "format")))
      return true;
  }
  return false;
}

namespace {

// A manifest saved before the documents its periods link to were fetched; it is written again,
// with those periods in place, once they are.
struct WithLinks {
  std::string url;
  std::string body;
};

}  // namespace

Status Downloader::discover() {
  std::vector<std::string> work{settings_.manifestURL};
  std::unordered_set<std::string> linkTargets;  // documents named by a period's link
  LinkedDocuments linked;
  std::vector<WithLinks> withLinks;
  int64_t keptBytes = 0;  // of the bodies kept for writing periods in place
  int64_t refBytes = 0;   // of the references collected so far, over every manifest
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
    std::vector<std::string> links;
    bool tooMuchText = false;
    const auto collect = [&](std::string&& ref) {
      if (isManifestURL(ref)) {
        nested.push_back(std::move(ref));
        return;
      }
      // The text of the whole segment set is bounded as well as its size, so that long names
      // repeated over many manifests cannot exhaust memory either.
      refBytes += static_cast<int64_t>(ref.size());
      if (refBytes > settings_.maxRefBytes) {
        tooMuchText = true;
        return;
      }
      segSet_.push_back(ref);
    };
    // A period's link names a document to read as a manifest even when its name does not say so.
    const Collect toLinks = [&](std::string&& ref) {
      links.push_back(ref);
      nested.push_back(std::move(ref));
    };
    EnumerateOptions options;
    options.maxRefs = settings_.maxRefsPerManifest;
    options.collectPeriodLink = &toLinks;
    if (Status tooMany = enumerateRefs(mpd, url, findings_, collect, options)) return tooMany;
    if (tooMuchText) {
      return Error("too many segments after " + url + ": their URLs exceed the limit of " +
                   std::to_string(settings_.maxRefBytes) + " bytes");
    }

    // Saved now, so that it stays on disk if a later manifest fails; written again below when
    // its periods link to documents that are fetched later.
    if (Status saved = saveManifest(url, rewriteMpd(origin_, *body, url))) return saved;

    const bool isLinkTarget = linkTargets.contains(url);
    for (const std::string& link : links) linkTargets.insert(link);
    if (isLinkTarget || !links.empty()) {
      keptBytes += static_cast<int64_t>(body->size());
      if (keptBytes > settings_.maxKeptManifestBytes) {
        return Error("too many remote periods after " + url + ": their documents exceed the limit of " +
                     std::to_string(settings_.maxKeptManifestBytes) + " bytes");
      }
      if (isLinkTarget) linked[url] = LinkedDocument{url, *body};
      if (!links.empty()) withLinks.push_back(WithLinks{url, std::move(*body)});
    }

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
  // Every period document is at hand now: players read remote periods only where they stand.
  for (const WithLinks& manifest : withLinks) {
    if (Status saved =
            saveManifest(manifest.url, rewriteMpd(origin_, manifest.body, manifest.url, &linked)))
      return saved;
  }
  makeSegmentSetUnique();
  return std::nullopt;
}

Status Downloader::saveManifest(std::string_view url, std::string_view text) {
  Result<std::string> target = fileTarget(origin_, settings_.outDir, url);
  if (!target) return target.error();
  const std::filesystem::path file = pathFromUtf8(*target);
  if (Status made = makeDirs(file.parent_path())) return made;
  return writeWholeFile(file, text);
}

// The segment set holds each reference once, in byte order, which is also download order.
void Downloader::makeSegmentSetUnique() {
  segSet_.sortUnique();
}

}  // namespace plenvik
