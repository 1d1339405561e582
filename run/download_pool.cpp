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

std::vector<FileOutcome> Downloader::downloadSegments() {
  const TextList& list = found_.segments;
  const size_t total = list.size();

  // A reference that names a directory has no file to write: it fails without a transfer,
  // and nothing on or beside the output directory is touched. One that shares another's file
  // is not fetched again. Discovery found both.
  const auto namesDirectory = [&](size_t i) {
    return i < found_.fileless.size() && found_.fileless[i];
  };
  const auto fetched = [&](size_t i) {
    return !namesDirectory(i) && !(i < found_.sharesFile.size() && found_.sharesFile[i]);
  };
  std::atomic<int64_t> completed{0};
  std::mutex failuresLock;
  std::vector<FileOutcome> failures;

  FileBatch batch;
  batch.count = total;
  batch.parallel = static_cast<size_t>(
      std::clamp<int64_t>(settings_.workers, 1, static_cast<int64_t>(kMaxTransfers)));
  batch.force = settings_.force;
  batch.request = [&](size_t i) -> std::optional<FileRequest> {
    if (!fetched(i)) return std::nullopt;
    return FileRequest{list[i], localAbs(list[i])};
  };
  batch.done = [&](size_t i, const Status& transferred) {
    Status result = transferred;
    if (namesDirectory(i)) result = fileTarget(layout_, settings_.outDir, list[i]).error();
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
