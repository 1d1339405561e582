// Manifest rewriting: the texts of a saved manifest that lead to media, to other manifests and to
// BaseURLs are written so that a player reading the copy (through a static file server, or as
// local files) reaches the files the downloads wrote, each relative to the base the player
// resolves it against at its place. Remote periods are written in place of their links.
// Everything else stays byte for byte.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/selection.h"
#include "mirror/copy_refs.h"
#include "mirror/edit_list.h"
#include "mirror/layout.h"

namespace plenvik {

// A document that a period's link named, as fetched: the manifest that links to it gets the
// document's periods written in place of the link.
struct LinkedDocument {
  std::string url;   // where its request's redirects led: its relative references resolve here
  std::string text;  // as fetched
};

// Linked documents by the resolved link URL that named them.
using LinkedDocuments = std::map<std::string, LinkedDocument, std::less<>>;

// Segments a template may be written out as, over one document: as many as a manifest may
// yield references. A template past it stays a template.
inline constexpr int64_t kMaxListedSegments = 10'000'000;

// Bytes of period text written in place of links, over one manifest and counted at every level
// of links: a hostile chain of documents that each link many times to the next must not exhaust
// memory. A link past it stays a link to the saved document. The largest manifest of the corpus
// is under 1 MiB.
inline constexpr int64_t kMaxInPlaceBytes = int64_t{256} << 20;

// A fetched manifest's two URLs: the one asked for, whose place in the copy it takes, and the
// one its references resolve against, where the request's redirects led (as browsers resolve
// them).
struct ManifestAt {
  std::string_view url;
  std::string_view base;
  // Not redirected: both are the URL asked for.
  ManifestAt(std::string_view asked) : url(asked), base(asked) {}  // NOLINT
  ManifestAt(const std::string& asked) : url(asked), base(asked) {}  // NOLINT
  ManifestAt(const char* asked) : url(asked), base(asked) {}  // NOLINT
  ManifestAt(std::string_view asked, std::string_view redirectedTo)
      : url(asked), base(redirectedTo) {}
};

// The manifest text with its references rewritten for the copy. Periods whose links lead to one of `linked` are written in place;
// others keep their link, rewritten to the saved document. With a `selection` that does not
// keep everything, the representations it leaves out go, and so do the sets left empty, in
// every document written. Never fails: what cannot be rewritten stays as it was.
std::string rewriteMpd(const Layout& layout, std::string_view text, ManifestAt manifest, const LinkedDocuments* linked = nullptr,
                       int64_t maxListedSegments = kMaxListedSegments,
                       int64_t maxInPlaceBytes = kMaxInPlaceBytes,
                       const TrackSelection* selection = nullptr);

// The changes rewriteMpd makes, in text order and without overlap: the output is the text with
// these applied as applyEdits applies them, and nothing else changed.
std::vector<RewriteEdit> rewriteEdits(const Layout& layout, std::string_view text,
                                      ManifestAt manifest,
                                      const LinkedDocuments* linked = nullptr,
                                      int64_t maxListedSegments = kMaxListedSegments,
                                      int64_t maxInPlaceBytes = kMaxInPlaceBytes,
                                      const TrackSelection* selection = nullptr);

}  // namespace plenvik
