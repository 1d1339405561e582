#include "live/fetcher.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/utf8_path.h"

namespace plenvik {
namespace {

// What an origin answers for a segment it does not have yet.
constexpr int kNotThere = 404;

class HttpLiveFetcher : public LiveFetcher {
 public:
  HttpLiveFetcher(ClientSettings settings, const Layout& layout, std::string outDir,
                  int64_t workers, bool force)
      : client_(std::move(settings)),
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
      if (!force_) {
        std::error_code none;
        present[i] = std::filesystem::file_size(pathFromUtf8(request.target), none) > 0 && !none;
      }
      return request;
    };
    batch.done = [&](size_t i, const Status& result) {
      Fetched fetched{result, result && notThere[i], 0};
      if (!result && !present[i]) {
        std::error_code ignored;
        const auto size =
            std::filesystem::file_size(pathFromUtf8(localAbs(layout_, outDir_, urls[i])), ignored);
        if (!ignored) fetched.bytes = size;
      }
      std::lock_guard<std::mutex> hold(lock);
      done(i, fetched);
    };
    client_.fetchFiles(batch);
  }

 private:
  HttpClient client_;
  const Layout& layout_;
  std::string outDir_;
  int64_t workers_;
  bool force_;
};

}  // namespace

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
  return std::make_unique<HttpLiveFetcher>(std::move(mine), layout, std::move(outDir), workers,
                                           force);
}

}  // namespace plenvik
