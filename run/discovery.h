// Phase 1: every manifest reachable from the top one, depth first, each fetched, enumerated,
// rewritten and saved once; then every reference claims its place in the copy, and manifests
// are written again where remote periods or names of their own change them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/enumerate.h"
#include "manifest/listing.h"
#include "mirror/layout.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text_list.h"
#include "transfer/file_outcome.h"
#include "run/limits.h"
#include "transfer/fetcher.h"

namespace plenvik {

// What discovery learns.
struct Discovery {
  std::vector<std::string> manifests;  // in the order read, the top one first
  TextList segments;                   // each once, in byte order, which is the download order
  Findings findings;                   // the DRM schemes and the representation count
  // Segments that share an earlier reference's file, each with that reference, in byte order.
  std::vector<FileOutcome> sharedFiles;
  // By index into `segments`: it names a directory and has no file; it shares a file.
  std::vector<bool> fileless;
  std::vector<bool> sharesFile;
  // The presentation as a player reads the top manifest, remote periods in place; only when
  // the manifests are only read.
  std::optional<Listing> listing;
};

// Where discovery reads from and writes to.
struct DiscoveryPlan {
  std::string_view manifestURL;
  std::string_view outDir;
  Limits limits;
  // The top manifest's body when the caller has it already (read to tell a live presentation,
  // or the static copy of a captured one); it is not fetched again.
  std::optional<std::string_view> topBody;
  // Where the request for that body was redirected to, if it was: its references resolve there.
  std::string_view topBase;
  // That body is the static copy of a captured live presentation: what it holds, periods or
  // none, is the capture's to judge.
  bool capturedCopy = false;
  // Only read the manifests and list the presentation: nothing is written, no place claimed, and
  // the segments are not kept.
  bool readOnly = false;
  // What is copied: the representations left out are neither fetched nor in the saved
  // manifests. Null: everything.
  const TrackSelection* selection = nullptr;
  // Where the manifests are saved; null: the disk.
  FileSystem* files = nullptr;
};

// Runs phase 1. `layout` comes with the base origin and leaves with the names of their own.
// Fails on the first manifest that cannot be read, decoded or saved, and on a passed limit;
// the manifests saved until then stay on disk.
Result<Discovery> discover(Fetcher& client, Layout& layout, const DiscoveryPlan& plan);

// Whether a reference names a manifest: ".mpd" or "format=mpd" anywhere, in any letter case.
bool isManifestURL(std::string_view url);

}  // namespace plenvik
