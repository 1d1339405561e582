// Phase 2: the sorted segment list goes to the client as one batch: at most `workers` transfers
// at a time, each of its event loops taking a run of the list in order, over reused
// connections, so thousands of small segments cost no new connection apiece.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/format.h"
#include "run/downloader.h"

namespace plenvik {
namespace {

constexpr int64_t kProgressEvery = 25;
// More transfers at once than this buy nothing but memory and sockets; -workers above it still
// means "this many at most", which fewer transfers honour.
constexpr size_t kMaxTransfers = 1024;

}  // namespace

// One transfer per file: the first reference (in list order) that maps to a path owns it, and
// the others are recorded as sharing it. Only a 64-bit hash per reference is kept, and paths
// are compared in full where hashes meet, so a million references cost 16 bytes each here.
// References without a file of their own (they name a directory) own nothing.
std::vector<bool> Downloader::markFileOwners(const TextList& list,
                                             const std::vector<bool>& namesDirectory) {
  std::vector<std::pair<uint64_t, uint32_t>> keyed;
  keyed.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (namesDirectory[i]) continue;
    keyed.emplace_back(std::hash<std::string>{}(localAbs(list[i])),
                       static_cast<uint32_t>(i));
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<bool> owner(list.size(), false);
  for (const auto& entry : keyed) owner[entry.second] = true;
  for (size_t run = 0; run < keyed.size();) {
    size_t end = run + 1;
    while (end < keyed.size() && keyed[end].first == keyed[run].first) ++end;
    for (size_t a = run; a < end; ++a) {  // equal hashes are rare: compare every pair
      if (!owner[keyed[a].second]) continue;
      const std::string kept = localAbs(list[keyed[a].second]);
      for (size_t b = a + 1; b < end; ++b) {
        const uint32_t other = keyed[b].second;
        if (owner[other] && localAbs(list[other]) == kept) {
          owner[other] = false;
          sharedFiles_.push_back({std::string(list[other]), std::string(list[keyed[a].second])});
        }
      }
    }
    run = end;
  }
  std::sort(sharedFiles_.begin(), sharedFiles_.end(),
            [](const FileOutcome& x, const FileOutcome& y) { return x.reference < y.reference; });
  return owner;
}

std::vector<FileOutcome> Downloader::downloadSegments() {
  const TextList& list = segSet_;
  const size_t total = list.size();

  // A reference that names a directory has no file to write: it fails without a transfer,
  // and nothing on or beside the output directory is touched.
  std::vector<bool> namesDirectory(total, false);
  for (size_t i = 0; i < total; ++i) namesDirectory[i] = localRootRel(list[i]).empty();
  const std::vector<bool> owner = markFileOwners(list, namesDirectory);
  std::atomic<int64_t> completed{0};
  std::mutex failuresLock;
  std::vector<FileOutcome> failures;

  FileBatch batch;
  batch.count = total;
  batch.parallel = static_cast<size_t>(
      std::clamp<int64_t>(settings_.workers, 1, static_cast<int64_t>(kMaxTransfers)));
  batch.force = settings_.force;
  batch.request = [&](size_t i) -> std::optional<FileRequest> {
    if (!owner[i]) return std::nullopt;
    return FileRequest{list[i], localAbs(list[i])};
  };
  batch.done = [&](size_t i, const Status& transferred) {
    Status result = transferred;
    if (namesDirectory[i]) result = fileTarget(layout_, settings_.outDir, list[i]).error();
    if (result) {
      std::lock_guard<std::mutex> hold(failuresLock);
      failures.push_back({std::string(list[i]), result->text()});
    }
    const int64_t n = completed.fetch_add(1) + 1;
    if (n % kProgressEvery == 0 || n == static_cast<int64_t>(total)) {
      console_.out(format("  [segment] %lld/%zu done\n", static_cast<long long>(n), total));
    }
  };
  client_->fetchFiles(batch);
  return failures;
}

}  // namespace plenvik
