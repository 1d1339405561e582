// Where every URL lands below the output directory: the base origin of the top manifest, safe
// names, the local path of a URL (`localRootRel`) and the host file path (`localAbs`), and the
// names of their own that references get where the origin's mapping would put two of them on
// one place. Pure functions of their inputs; safe to call from any number of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"

namespace plenvik {

// Scheme, host (with port) and base directory of the top manifest URL. All empty when that URL
// does not parse; an empty host puts every URL into the external area.
struct BaseOrigin {
  std::string scheme;   // lower-case
  std::string host;     // as written, port included
  std::string dirPath;  // decoded, cleaned, leading "/" and no trailing "/"; empty for the root
};

BaseOrigin baseOriginOf(std::string_view manifestURL);

// The longest file or directory name we create: with the ".part" suffix of a download's
// temporary file it still fits the common 255-byte limit of file systems.
inline constexpr std::size_t kMaxNameBytes = 250;

// One safe name: unsafe characters become "_", trailing dots and spaces go, an empty result
// becomes "_"; a name that some file system the copy may go to cannot hold (bytes that are not
// UTF-8, control characters, a Windows device name such as "nul" or "CON.m4s") gets a name of
// its own, with those bytes as "_" and "~" and a digest of the name before its first dot; and a
// name longer than kMaxNameBytes is shortened to a readable prefix, a hash of the whole name and
// its extension. So the copy is the same on every platform.
std::string sanitizeSeg(std::string_view s);

// A safe relative path: empty, "." and ".." pieces dropped (not applied), the rest through
// sanitizeSeg, joined by "/".
std::string sanitizeRel(std::string_view p);

// The local path of a parsed URL.
std::string mapLocal(const BaseOrigin& origin, const Url& u);

// The local path of a URL text by the origin's mapping alone; a text that does not parse lands
// at the top under its last element.
std::string localRootRel(const BaseOrigin& origin, std::string_view urlText);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Local paths by reference text, for the references that do not take the origin's mapping.
using OwnNames = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The layout of one run: the origin's mapping, except for the references it would put on a
// place that another reference holds, which have names of their own (see ownNames).
struct Layout {
  Layout(BaseOrigin base) : origin(std::move(base)) {}  // NOLINT: implicit on purpose
  BaseOrigin origin;
  OwnNames own;
};

// localRootRel(origin, url) over many URLs in a row, remembering the place of the directory of
// the last one: the references of a presentation come sorted, so most share their directory with
// the one before and only their last name needs mapping. Not for sharing between threads.
class PlaceMapper {
 public:
  explicit PlaceMapper(const BaseOrigin& origin) : origin_(origin) {}
  // The place, valid until the next call: a million mappings reuse one text.
  const std::string& operator()(std::string_view urlText);

 private:
  const BaseOrigin& origin_;
  std::string place_;
  std::string dirText_;   // the URL text up to its last "/" of the last full mapping
  std::string dirPlace_;  // the place of that directory, empty for the top of the copy
  bool known_ = false;
};

// The local path of a URL text in the run's layout. Every user of the layout goes through here.
std::string localRootRel(const Layout& layout, std::string_view urlText);

// The places that `references` take, in the order they claim them (manifests in the order they
// were read, then the segment set): the first reference on a place keeps the origin's mapping.
// A later one
//  - shares the file when the two URLs differ only in what the mapping drops on purpose (the
//    query on the base origin, a fragment): it is not fetched separately;
//  - otherwise gets a name of its own, beside its place, when its place is a file another
//    reference holds, or a directory that other references' files lie in (a directory tree
//    cannot hold a file and a directory of one name).
// Places are compared as a file system that ignores letter case compares names (Unicode simple
// case folding, as NTFS), since the copy may sit on one. Each name of its own is the place's name with "~" and a digest of the URL before
// its extension, as the long-name rule makes them, and it is checked against every place of
// this run: no reference of the run maps to it, and none lies below it.
struct Claims {
  OwnNames own;
  // (reference, the earlier reference whose file it shares), by index, in order.
  std::vector<std::pair<uint32_t, uint32_t>> sharing;
  // The references whose place is empty: they name a directory and have no file.
  std::vector<uint32_t> noFile;
};
// The references by index, so that a long list is read where it is rather than copied.
using ReferenceAt = std::function<std::string_view(std::size_t)>;
Claims claimPlaces(const BaseOrigin& origin, std::size_t count, const ReferenceAt& reference);
Claims claimPlaces(const BaseOrigin& origin, const std::vector<std::string_view>& references);

// The host file path: `outDir` joined with the local path by the host's rules, cleaned. It is
// absolute only when `outDir` is ("out/video/seg-1.m4s" for the output directory "out"): the name
// says it is the full path of the file on the host, not a path relative to the output directory.
std::string localAbs(const Layout& layout, std::string_view outDir, std::string_view urlText);

// The host path of the file that `urlText` is stored in, strictly inside `outDir`; the one place
// where writers learn where a file goes. A URL whose local path is empty names a directory (the
// output directory itself): a file there, or its ".part" sibling, would land on or beside the
// output directory, so it has no file and this says so.
Result<std::string> fileTarget(const Layout& layout, std::string_view outDir,
                               std::string_view urlText);

}  // namespace plenvik
