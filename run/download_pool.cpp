// Phase 2: a fixed set of workers takes the sorted segment list in order; each worker reuses
// the client's connections, so thousands of small segments cost no new connection apiece.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "run/downloader.h"

namespace plenvik {
namespace {

constexpr int64_t kProgressEvery = 25;
// More threads than this buy nothing but memory; -workers above it still means "this many at
// most", which fewer threads honour.
constexpr size_t kMaxWorkerThreads = 1024;

// Two references whose files would be the same: on Windows letter case does not tell files
// apart, elsewhere it does.
std::string collisionKey(std::string path) {
#ifdef _WIN32
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
  return path;
}

}  // namespace

std::vector<std::string> Downloader::downloadSegments() {
  const std::vector<std::string>& list = segSet_;
  const size_t total = list.size();

  // One transfer per file: the first reference (in list order) that maps to a path owns it.
  std::vector<std::string> targets(total);
  std::vector<bool> owner(total, true);
  {
    std::unordered_map<std::string, size_t> ownerOf;
    ownerOf.reserve(total);
    for (size_t i = 0; i < total; ++i) {
      targets[i] = localAbs(list[i]);
      auto [it, inserted] = ownerOf.emplace(collisionKey(targets[i]), i);
      if (!inserted) {
        owner[i] = false;
        sharedFiles_.push_back({list[i], list[it->second]});
      }
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<int64_t> completed{0};
  std::mutex failuresLock;
  std::vector<std::string> failures;

  const auto work = [&] {
    for (size_t i = next.fetch_add(1); i < total; i = next.fetch_add(1)) {
      if (owner[i]) {
        if (Status failed = client_->fetchToFile(list[i], targets[i], settings_.force)) {
          std::lock_guard<std::mutex> hold(failuresLock);
          failures.push_back(list[i] + " | " + failed->text());
        }
      }
      const int64_t n = completed.fetch_add(1) + 1;
      if (n % kProgressEvery == 0 || n == static_cast<int64_t>(total)) {
        console_.out(format("  [segment] %lld/%zu done\n", static_cast<long long>(n), total));
      }
    }
  };

  const size_t wanted = static_cast<size_t>(std::max<int64_t>(settings_.workers, 1));
  const size_t workerCount = std::min({total, wanted, kMaxWorkerThreads});
  std::vector<std::jthread> workers;
  workers.reserve(workerCount);
  for (size_t w = 0; w < workerCount; ++w) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: the ones we have share the list
    }
  }
  if (workers.empty()) work();
  workers.clear();  // joins every worker
  return failures;
}

}  // namespace plenvik
