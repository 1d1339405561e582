// Phase 1: every manifest reachable from the top one, depth first, each fetched and saved once.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "manifest/decode.h"
#include "mirror/rewrite.h"
#include "platform/fs.h"
#include "platform/paths.h"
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

// A manifest as fetched, kept to be written again once discovery has seen everything: with the
// periods its links name in place, and with the names of their own that references get.
struct Downloader::Fetched {
  std::string url;
  std::string body;
  bool kept = true;     // bodies past the memory bound are not kept, and are read again if needed
  bool links = false;  // it links to remote periods
};

Status Downloader::discover() {
  std::vector<std::string> work{settings_.manifestURL};
  std::unordered_set<std::string> linkTargets;  // documents named by a period's link
  LinkedDocuments linked;
  std::vector<Fetched> fetched;  // in the order read
  int64_t keptBytes = 0;   // of the bodies kept for writing periods in place
  int64_t otherBytes = 0;  // of the other bodies kept
  int64_t refBytes = 0;    // of the references collected so far, over every manifest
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
    // its periods link to documents that are fetched later, or references get names of their own.
    if (Status saved = saveManifest(url, rewriteMpd(layout_, *body, url))) return saved;

    const bool isLinkTarget = linkTargets.contains(url);
    for (const std::string& link : links) linkTargets.insert(link);
    Fetched manifest{url, {}, true, !links.empty()};
    const int64_t size = static_cast<int64_t>(body->size());
    if (isLinkTarget || manifest.links) {
      keptBytes += size;
      if (keptBytes > settings_.maxKeptManifestBytes) {
        return Error("too many remote periods after " + url + ": their documents exceed the limit of " +
                     std::to_string(settings_.maxKeptManifestBytes) + " bytes");
      }
      if (isLinkTarget) linked[url] = LinkedDocument{url, *body};
    } else if (otherBytes + size <= settings_.maxKeptManifestBytes) {
      otherBytes += size;
    } else {
      manifest.kept = false;
    }
    if (manifest.kept) manifest.body = std::move(*body);
    fetched.push_back(std::move(manifest));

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
  giveOwnNames(fetched);
  // Every period document is at hand now: players read remote periods only where they stand.
  for (Fetched& manifest : fetched) {
    if (!manifest.links && layout_.own.empty()) continue;
    if (!manifest.kept) {
      Result<std::string> again = client_->fetchBytes(manifest.url);
      if (!again) return Error::wrap("failed to read manifest " + manifest.url, again.error());
      manifest.body = std::move(*again);
    }
    if (Status saved = saveManifest(manifest.url,
                                    rewriteMpd(layout_, manifest.body, manifest.url, &linked)))
      return saved;
    if (!manifest.kept) std::string().swap(manifest.body);
  }
  return std::nullopt;
}

// Manifests claim their places first, in the order read, then the segment set in its order.
// A manifest that gets a name of its own was saved at its mapped place already; that file goes,
// since the place belongs to another reference now.
void Downloader::giveOwnNames(const std::vector<Fetched>& fetched) {
  std::vector<std::string_view> claimed;
  claimed.reserve(fetched.size() + segSet_.size());
  for (const Fetched& manifest : fetched) claimed.push_back(manifest.url);
  claimed.insert(claimed.end(), segSet_.begin(), segSet_.end());
  Claims claims = claimPlaces(layout_.origin, claimed);
  layout_.own = std::move(claims.own);

  const size_t first = fetched.size();
  fileless_.assign(segSet_.size(), false);
  sharesFile_.assign(segSet_.size(), false);
  for (const uint32_t i : claims.noFile) {
    if (i >= first) fileless_[i - first] = true;
  }
  for (const auto& [i, holder] : claims.sharing) {
    if (i < first) continue;  // a manifest is saved whatever shares its file
    sharesFile_[i - first] = true;
    sharedFiles_.push_back({std::string(claimed[i]), std::string(claimed[holder])});
  }
  std::sort(sharedFiles_.begin(), sharedFiles_.end(),
            [](const FileOutcome& x, const FileOutcome& y) { return x.reference < y.reference; });

  for (const Fetched& manifest : fetched) {
    if (!layout_.own.contains(manifest.url)) continue;
    const std::string mapped = plenvik::localRootRel(layout_.origin, manifest.url);
    std::error_code ignored;
    std::filesystem::remove(pathFromUtf8(hostJoin(settings_.outDir, mapped)), ignored);
  }
}

Status Downloader::saveManifest(std::string_view url, std::string_view text) {
  Result<std::string> target = fileTarget(layout_, settings_.outDir, url);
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
