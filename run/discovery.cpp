#include "run/discovery.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <unordered_set>
#include <utility>

#include "manifest/decode.h"
#include "mirror/remote_periods.h"
#include "mirror/rewrite.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/utf8_path.h"

namespace plenvik {

// Called once per reference: only the few "." and "=" of a URL are looked at.
bool isManifestURL(std::string_view url) {
  for (size_t at = 0; at < url.size(); ++at) {
    if (url[at] != '.' && url[at] != '=') continue;
    if (!startsWithIgnoringAsciiCase(url.substr(at + 1), "mpd")) continue;
    if (url[at] == '.' || (at >= 6 && startsWithIgnoringAsciiCase(url.substr(at - 6), "format")))
      return true;
  }
  return false;
}

namespace {

// A manifest as fetched, kept to be written again once discovery has seen everything: with the
// periods its links name in place, and with the names of their own that references get.
struct Fetched {
  std::string url;
  std::string base;  // where the request's redirects led: the references resolve against it
  std::string body;
  bool kept = true;    // bodies past the memory bound are not kept, and are read again if needed
  bool links = false;  // it links to remote periods
  bool atHand = false;  // the body is the caller's (the plan's top body), not copied
};

// What one manifest yields: media references, and documents to read as manifests.
struct Yield {
  std::vector<std::string> nested;
  std::vector<std::string> links;  // period links, which are among `nested` too
};

class Discoverer {
 public:
  Discoverer(Fetcher& client, Layout& layout, const DiscoveryPlan& plan)
      : client_(client),
        layout_(layout),
        plan_(plan),
        files_(plan.files ? *plan.files : diskFileSystem()) {}

  // 1. Read the manifests depth first, each saved as soon as it is read.
  // 2. Claim every reference's place: names of their own, shared files, directories.
  // 3. Write again the manifests that remote periods or names of their own change.
  Result<Discovery> run() {
    std::vector<std::string> work{std::string(plan_.manifestURL)};
    while (!work.empty()) {
      const std::string url = std::move(work.back());
      work.pop_back();
      // Marked before fetching, so a manifest that refers to itself is not taken up again.
      if (!seen_.insert(url).second) continue;
      if (Status failed = readManifest(url, work)) return *failed;
    }
    if (plan_.readOnly) {
      Result<std::optional<Listing>> listing = presentationListing();
      if (!listing) return listing.error();
      found_.listing = std::move(*listing);
      return std::move(found_);
    }
    found_.segments.sortUnique();
    claimPlaces();
    if (Status failed = writeAgain()) return *failed;
    return std::move(found_);
  }

 private:
  Status readManifest(const std::string& url, std::vector<std::string>& work) {
    const bool top = found_.manifests.empty();
    std::string base;
    std::string fetched;
    const bool atHand = topAtHand(url);
    if (atHand) {
      base = plan_.topBase.empty() ? url : std::string(plan_.topBase);
    } else {
      Result<std::string> got = client_.fetchBytes(url, nullptr, &base);
      if (!got) return Error::wrap("failed to read manifest " + url, got.error());
      fetched = std::move(*got);
    }
    const std::string_view body = atHand ? *plan_.topBody : fetched;
    // Only the top manifest must be one: nested and linked documents are read whatever their
    // root, as players read them.
    if (top) {
      if (std::optional<std::string> what = notDashManifest(body)) return Error(url + " " + *what);
    }
    Aside aside;
    Result<Yield> yield = decodeAndEnumerate(url, body, base, top, aside);
    if (!yield) {
      if (aside.written) files_.discardPartFile(aside.file);
      return yield.error();
    }
    // Saved now, so that it stays on disk if a later manifest fails.
    if (aside.failed) return aside.failed;
    if (!plan_.readOnly) {
      if (Status saved = files_.finishPartFile(aside.file)) return saved;
    }
    found_.manifests.push_back(url);
    if (Status kept = keep(url, base, std::move(fetched), atHand, yield->links)) return kept;
    for (std::string& ref : yield->nested) {
      if (!seen_.contains(ref)) work.push_back(std::move(ref));
    }
    return boundSegments(url);
  }

  // The top manifest's body may be at hand already: it is read from there, not fetched again.
  bool topAtHand(const std::string& url) const {
    return plan_.topBody && found_.manifests.empty() && url == plan_.manifestURL;
  }

  // A manifest's rewritten text, written beside its place until its references are collected.
  struct Aside {
    std::filesystem::path file;
    bool written = false;
    Status failed;  // reported only if the references are collected
  };

  // The decoded document lasts only while its references are collected: a timeline of a
  // million entries is not kept beside the URLs made of it. The rewritten text is put aside
  // before they are, so that it does not stand beside them either; it takes its name after, so
  // that a manifest whose references fail is not saved.
  Result<Yield> decodeAndEnumerate(const std::string& url, std::string_view body,
                                   const std::string& base, bool top, Aside& aside) {
    xMPD mpd;
    std::string rewritten;
    Status bad;
    if (plan_.readOnly) {
      bad = decodeMpd(body, mpd);
    } else {
      // The text is rewritten on a thread of its own while the document decodes.
      const std::jthread rewriting([&] {
        rewritten = rewriteMpd(layout_, body, {url, base}, nullptr, kMaxListedSegments,
                               kMaxInPlaceBytes, plan_.selection);
      });
      bad = decodeMpd(body, mpd);
    }
    if (bad) return Error::wrap("failed to parse MPD " + url, *bad);
    if (top && !plan_.capturedCopy && mpd.Periods.empty() && !isDynamicManifest(body))
      return Error(url + " holds no period: there is nothing to copy");
    if (!plan_.readOnly) putAside(url, rewritten, aside);
    std::string().swap(rewritten);
    return enumerate(mpd, base);
  }

  void putAside(std::string_view url, std::string_view text, Aside& aside) {
    Result<std::string> target = fileTarget(layout_, plan_.outDir, url);
    if (!target) {
      aside.failed = target.error();
      return;
    }
    aside.file = pathFromUtf8(*target);
    aside.failed = files_.makeDirs(aside.file.parent_path());
    if (!aside.failed) aside.failed = files_.writePartFile(aside.file, text);
    aside.written = !aside.failed;
  }

  Result<Yield> enumerate(const xMPD& mpd, const std::string& url) {
    Yield yield;
    bool tooMuchText = false;
    const Collect collect = [&](std::string&& ref) {
      if (isManifestURL(ref)) {
        yield.nested.push_back(std::move(ref));
        return;
      }
      // The text of the whole segment set is bounded as well as its size, so that long names
      // repeated over many manifests cannot exhaust memory either.
      refBytes_ += static_cast<int64_t>(ref.size());
      if (refBytes_ > plan_.limits.refBytes) {
        tooMuchText = true;
        return;
      }
      if (!plan_.readOnly) found_.segments.push_back(ref);
    };
    // A period's link names a document to read as a manifest even when its name does not say so.
    const Collect toLinks = [&](std::string&& ref) {
      yield.links.push_back(ref);
      yield.nested.push_back(std::move(ref));
    };
    EnumerateOptions options;
    options.maxRefs = plan_.limits.refs;
    options.collectPeriodLink = &toLinks;
    options.selection = plan_.readOnly ? nullptr : plan_.selection;
    if (Status tooMany = enumerateRefs(mpd, url, found_.findings, collect, options)) return *tooMany;
    if (tooMuchText) {
      return overLimit("segments", url, "their URLs",
                       std::to_string(plan_.limits.refBytes) + " bytes");
    }
    return yield;
  }

  // The top manifest with its remote periods in place, as players read it, listed. The linked
  // documents are at hand (kept for writing them in place); the top body is the plan's, or kept.
  // With a selection, what a copy would hold is marked, and a choice that cannot be made fails
  // as the copy would.
  Result<std::optional<Listing>> presentationListing() const {
    if (fetched_.empty()) return std::optional<Listing>();
    const Fetched& top = fetched_.front();
    if (!top.atHand && !top.kept) return std::optional<Listing>();
    const std::string_view body = top.atHand ? *plan_.topBody : std::string_view(top.body);
    xMPD mpd;
    if (decodeMpd(body, mpd)) return std::optional<Listing>();
    spliceLinked(mpd, top.base, {top.url});
    const Presentation model = presentationOf(mpd, top.base);
    if (!plan_.selection || plan_.selection->keepsAll())
      return std::optional<Listing>(listingOf(model, top.url));
    Result<std::vector<PeriodChoice>> chosen = choosePresentation(*plan_.selection, model);
    if (!chosen) return chosen.error();
    return std::optional<Listing>(listingOf(model, top.url, std::nullopt, &*chosen));
  }

  // Links resolve as the downloads resolved them, which is where the linked documents are kept;
  // a document is spliced into itself no more than mirror/remote_periods writes it in place.
  void spliceLinked(xMPD& mpd, const std::string& base, std::vector<std::string> chain) const {
    const LinkedPeriodsOf linked = [&](const std::string& link) -> std::optional<LinkedPeriods> {
      const auto doc = linked_.find(link);
      if (doc == linked_.end() || chain.size() >= kMaxLinkDepth ||
          std::find(chain.begin(), chain.end(), link) != chain.end())
        return std::nullopt;
      xMPD remote;
      if (decodeMpd(doc->second.text, remote)) return std::nullopt;
      std::vector<std::string> deeper = chain;
      deeper.push_back(link);
      spliceLinked(remote, doc->second.url, std::move(deeper));
      return LinkedPeriods{std::move(remote.Periods), {}};
    };
    splicePeriods(mpd.Periods, nullptr, effectiveBase(mpd.BaseURLs, base), linked);
  }

  // Documents that periods link to, and those that link, are kept within their bound: the
  // linking ones are written again with the periods in place. Others are kept while memory
  // allows, in case names of their own change them.
  Status keep(const std::string& url, const std::string& base, std::string body, bool atHand,
              const std::vector<std::string>& links) {
    const bool isLinkTarget = linkTargets_.contains(url);
    for (const std::string& link : links) linkTargets_.insert(link);
    Fetched manifest{url, base, {}, true, !links.empty(), atHand};
    const std::string_view text = atHand ? *plan_.topBody : std::string_view(body);
    const int64_t size = static_cast<int64_t>(text.size());
    if (isLinkTarget || manifest.links) {
      linkedBytes_ += size;
      if (linkedBytes_ > plan_.limits.keptManifestBytes) {
        return overLimit("remote periods", url, "their documents",
                         std::to_string(plan_.limits.keptManifestBytes) + " bytes");
      }
      if (isLinkTarget) linked_[url] = LinkedDocument{base, std::string(text)};
    } else if (plan_.readOnly && fetched_.empty()) {
      // The listing reads the top manifest once every other is read.
    } else if (otherBytes_ + size <= plan_.limits.keptManifestBytes) {
      otherBytes_ += size;
    } else {
      manifest.kept = false;
    }
    if (manifest.kept && !atHand) manifest.body = std::move(body);
    fetched_.push_back(std::move(manifest));
    return std::nullopt;
  }

  // Each manifest is bounded on its own; a chain of nested manifests must not add up to more
  // than one may hold either, or a hostile server could exhaust memory piece by piece.
  Status boundSegments(const std::string& url) {
    if (static_cast<int64_t>(found_.segments.size()) <= plan_.limits.refs) return std::nullopt;
    found_.segments.sortUnique();
    if (static_cast<int64_t>(found_.segments.size()) <= plan_.limits.refs) return std::nullopt;
    return overLimit("segments", url, std::to_string(found_.segments.size()),
                     std::to_string(plan_.limits.refs));
  }

  // Manifests claim their places first, in the order read, then the segment set in its order.
  // A manifest that gets a name of its own was saved at its mapped place already; that file
  // goes, since the place belongs to another reference now.
  void claimPlaces() {
    const TextList& segments = found_.segments;
    const size_t first = fetched_.size();
    const auto claimed = [&](size_t i) -> std::string_view {
      return i < first ? std::string_view(fetched_[i].url) : segments[i - first];
    };
    Claims claims = plenvik::claimPlaces(layout_.origin, first + segments.size(), claimed);
    layout_.own = std::move(claims.own);

    found_.fileless.assign(segments.size(), false);
    found_.sharesFile.assign(segments.size(), false);
    for (const uint32_t i : claims.noFile) {
      if (i >= first) found_.fileless[i - first] = true;
    }
    for (const auto& [i, holder] : claims.sharing) {
      if (i < first) continue;  // a manifest is saved whatever shares its file
      found_.sharesFile[i - first] = true;
      found_.sharedFiles.push_back({std::string(claimed(i)), std::string(claimed(holder))});
    }
    std::sort(found_.sharedFiles.begin(), found_.sharedFiles.end(),
              [](const FileOutcome& x, const FileOutcome& y) { return x.reference < y.reference; });

    for (const Fetched& manifest : fetched_) {
      if (!layout_.own.contains(manifest.url)) continue;
      const std::string mapped = localRootRel(layout_.origin, manifest.url);
      files_.remove(pathFromUtf8(hostJoin(plan_.outDir, mapped)));
    }
  }

  // Every period document is at hand now: players read remote periods only where they stand.
  Status writeAgain() {
    for (Fetched& manifest : fetched_) {
      if (!manifest.links && layout_.own.empty()) continue;
      if (!manifest.kept && !manifest.atHand) {
        // Read again from where it was read before: a redirect may lead elsewhere by now.
        Result<std::string> again = client_.fetchBytes(manifest.base);
        if (!again) return Error::wrap("failed to read manifest " + manifest.url, again.error());
        manifest.body = std::move(*again);
      }
      const std::string_view body =
          manifest.atHand ? *plan_.topBody : std::string_view(manifest.body);
      const std::string text = rewriteMpd(layout_, body, {manifest.url, manifest.base}, &linked_,
                                          kMaxListedSegments, kMaxInPlaceBytes, plan_.selection);
      if (!manifest.kept) std::string().swap(manifest.body);
      if (Status saved = save(manifest.url, text)) return saved;
    }
    return std::nullopt;
  }

  Status save(std::string_view url, std::string_view text) {
    Aside aside;
    putAside(url, text, aside);
    if (aside.failed) return aside.failed;
    return files_.finishPartFile(aside.file);
  }

  Fetcher& client_;
  Layout& layout_;
  const DiscoveryPlan& plan_;
  FileSystem& files_;
  Discovery found_;
  std::unordered_set<std::string> seen_;
  std::unordered_set<std::string> linkTargets_;  // documents named by a period's link
  LinkedDocuments linked_;
  std::vector<Fetched> fetched_;  // in the order read
  int64_t linkedBytes_ = 0;       // of the bodies kept for writing periods in place
  int64_t otherBytes_ = 0;        // of the other bodies kept
  int64_t refBytes_ = 0;          // of the references collected so far, over every manifest
};

}  // namespace

Result<Discovery> discover(Fetcher& client, Layout& layout, const DiscoveryPlan& plan) {
  return Discoverer(client, layout, plan).run();
}

}  // namespace plenvik
