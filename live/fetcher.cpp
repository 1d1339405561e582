#include "live/fetcher.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/utf8_path.h"
#include "transfer/client.h"

namespace plenvik {
namespace {

// What an origin answers for a segment it does not have yet.
constexpr int kNotThere = 404;

class BatchLiveFetcher : public LiveFetcher {
 public:
  BatchLiveFetcher(std::unique_ptr<Fetcher> fetcher, FileSystem& files, const Layout& layout,
                   std::string outDir, int64_t workers, bool force)
      : fetcher_(std::move(fetcher)),
        files_(files),
        layout_(layout),
        outDir_(std::move(outDir)),
        workers_(workers),
        force_(force) {}

  void fetch(const std::vector<std::string>& urls, const Done& done) override {
    std::mutex lock;
    FileBatch batch;
    batch.count = urls.size();
    batch.parallel = static_cast<size_t>(std::clamp<int64_t>(workers_, 1, 1024));
    batch.force = force_;
    // A file in place before the batch is left alone by it (without -force): it brought nothing.
    std::vector<uint8_t> present(urls.size(), 0);
    // Written by the batch's threads before the file's end is told, each index by one only.
    std::vector<uint8_t> notThere(urls.size(), 0);
    batch.endsOnStatus = [&](size_t i, int status) {
      if (status != kNotThere) return false;
      notThere[i] = 1;
      return true;
    };
    batch.request = [&](size_t i) -> std::optional<FileRequest> {
      FileRequest request{urls[i], localAbs(layout_, outDir_, urls[i])};
      if (!force_) present[i] = files_.fileSize(pathFromUtf8(request.target)).value_or(0) > 0;
      return request;
    };
    batch.done = [&](size_t i, const Status& result) {
      Fetched fetched{result, result && notThere[i], 0};
      if (!result && !present[i])
        fetched.bytes = files_.fileSize(pathFromUtf8(localAbs(layout_, outDir_, urls[i]))).value_or(0);
      std::lock_guard<std::mutex> hold(lock);
      done(i, fetched);
    };
    fetcher_->fetchFiles(batch);
  }

 private:
  std::unique_ptr<Fetcher> fetcher_;
  FileSystem& files_;
  const Layout& layout_;
  std::string outDir_;
  int64_t workers_;
  bool force_;
};

}  // namespace

std::unique_ptr<LiveFetcher> batchLiveFetcher(std::unique_ptr<Fetcher> fetcher, FileSystem& files,
                                              const Layout& layout, std::string outDir,
                                              int64_t workers, bool force) {
  return std::make_unique<BatchLiveFetcher>(std::move(fetcher), files, layout, std::move(outDir),
                                            workers, force);
}

std::unique_ptr<LiveFetcher> httpLiveFetcher(const ClientSettings& settings, double segmentSeconds,
                                             const Layout& layout, std::string outDir,
                                             int64_t workers, bool force) {
  ClientSettings mine = settings;
  const auto unit = std::chrono::milliseconds(static_cast<int64_t>(segmentSeconds * 1000 / 15));
  mine.waitUnit = std::clamp(unit, std::chrono::milliseconds(10), settings.waitUnit);
  // A server's Retry-After is heeded as far as a segment's length: a longer wait would fall
  // behind the live edge.
  const auto segment = std::chrono::milliseconds(static_cast<int64_t>(segmentSeconds * 1000));
  mine.retryAfterLimit = std::min(segment, settings.retryAfterLimit);
  FileSystem& files = filesOf(mine);
  return batchLiveFetcher(std::make_unique<HttpClient>(std::move(mine)), files, layout,
                          std::move(outDir), workers, force);
}

}  // namespace plenvik
