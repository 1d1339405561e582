// A file system in memory for tests, with the faults a real one has: it fills up, refuses a
// rename, or takes no writes at all. Paths are kept as given, made lexically normal; nothing
// touches the disk.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace plenvik::testing {

class MemoryFileSystem : public FileSystem {
 public:
  // Every byte written past `bytes` in all (what the files hold) fails with ENOSPC.
  void fillUpAt(uint64_t bytes);
  // Every rename whose target `refused` picks fails with `err` (EACCES by default: a scanner
  // holding the file, say).
  void refuseRenames(std::function<bool(const std::filesystem::path& to)> refused,
                     int err = EACCES);
  // Nothing can be made, written, renamed or removed: EROFS.
  void makeReadOnly();

  // What the files hold: their normal paths (slash-separated) and contents, in path order.
  std::map<std::string, std::string> files() const;
  std::optional<std::string> read(const std::filesystem::path& path) const;
  // Puts a file there before the run (its directories too), whatever the faults.
  void put(const std::filesystem::path& path, std::string content);

  Status makeDirs(const std::filesystem::path& dir, bool* existed = nullptr) override;
  Result<std::unique_ptr<WritableFile>> create(const std::filesystem::path& path,
                                               int* err = nullptr) override;
  Result<std::unique_ptr<WritableFile>> continueAfter(const std::filesystem::path& path,
                                                      uint64_t keep, int* err = nullptr) override;
  std::unique_ptr<ReadableFile> openToRead(const std::filesystem::path& path) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to,
                int* err = nullptr) override;
  void remove(const std::filesystem::path& path) override;
  std::optional<uint64_t> fileSize(const std::filesystem::path& path) override;
  Status writePartFile(const std::filesystem::path& path, std::string_view content) override;
  Status finishPartFile(const std::filesystem::path& path) override;

 private:
  class File;
  using Content = std::shared_ptr<std::string>;

  static std::string key(const std::filesystem::path& path);
  // With the lock held.
  bool isDirectory(const std::string& key) const;
  Status makeDirsLocked(const std::string& key, bool* existed);
  uint64_t used() const;
  int append(const Content& content, std::string_view bytes);

  mutable std::mutex lock_;
  std::map<std::string, Content> files_;
  std::set<std::string> directories_;
  std::optional<uint64_t> capacity_;
  std::function<bool(const std::filesystem::path&)> refusedRename_;
  int renameErr_ = 0;
  bool readOnly_ = false;
};

}  // namespace plenvik::testing
