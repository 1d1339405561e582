// Response bodies on disk: a sink that streams into a file through a large buffer, and the
// steps that give a finished temporary file its final name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "transfer/exchange.h"

namespace plenvik {

// Streams a body into `path` (which must outlive the sink), created or emptied, so that small
// network reads do not each cost a system call.
class FileSink : public BodySink {
 public:
  explicit FileSink(const std::filesystem::path& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Status open(std::span<char> buffer) override;
  Status write(std::string_view bytes) override;
  Status close() override;
  uint64_t bytes() const { return bytes_; }

 private:
  const std::filesystem::path& path_;
  std::FILE* file_ = nullptr;
  uint64_t bytes_ = 0;
};

// Puts `from` at `to`, in one rename where possible; an empty directory at `to` gives way.
Status moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

void removeQuietly(const std::filesystem::path& path);

}  // namespace plenvik
