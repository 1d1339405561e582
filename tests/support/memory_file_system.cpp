/*
 * Holds each file as a shared string under its normalised path, beside a set of known directories,
 * and checks the configured faults before changing either. Writers share a file's string rather
 * than look it up by name, so a rename carries an open writer along, while replacing or removing
 * the file leaves the writer with a string no name leads to. One mutex, which is not recursive,
 * guards all this: private helpers that expect it held must not call methods that take it, and the
 * part-file methods take no lock because the calls they are built from do.
 */
#include "tests/support/memory_file_system.h"

#include <cerrno>
#include <utility>

namespace plenvik::testing {

// An open writer. Closing drops its share of the content, after which a write gives EBADF and a
// second close does no harm. It keeps a plain reference to the file system, which must therefore
// outlive it.
class MemoryFileSystem::File : public WritableFile {
 public:
  File(MemoryFileSystem& owner, Content content) : owner_(owner), content_(std::move(content)) {}
  int write(std::string_view bytes) override {
    if (!content_) return EBADF;
    return owner_.append(content_, bytes);
  }
  int close() override {
    content_.reset();
    return 0;
  }

 private:
  MemoryFileSystem& owner_;
  Content content_;
};

// Spellings of one path must meet in one key: "a/./b/../c/" becomes "a/c". The size check keeps
// the root "/" from being stripped to nothing.
std::string MemoryFileSystem::key(const std::filesystem::path& path) {
  std::string normal = path.lexically_normal().generic_string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

void MemoryFileSystem::fillUpAt(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  capacity_ = bytes;
}

// The predicate later runs inside rename() with the lock held, so it must not call back into this
// file system. It sees the target path as the caller gave it, not normalised.
void MemoryFileSystem::refuseRenames(std::function<bool(const std::filesystem::path&)> refused,
                                     int err) {
  std::lock_guard<std::mutex> hold(lock_);
  refusedRename_ = std::move(refused);
  renameErr_ = err;
}

void MemoryFileSystem::makeReadOnly() {
  std::lock_guard<std::mutex> hold(lock_);
  readOnly_ = true;
}

std::map<std::string, std::string> MemoryFileSystem::files() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : files_) out[path] = *content;
  return out;
}

std::optional<std::string> MemoryFileSystem::read(const std::filesystem::path& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = files_.find(key(path));
  if (found == files_.end()) return std::nullopt;
  return *found->second;
}

void MemoryFileSystem::put(const std::filesystem::path& path, std::string content) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string name = key(path);
  // For "a/b/c.txt" this records "a/b" and "a", then stops at the empty path; an absolute path
  // stops at its root.
  for (std::filesystem::path up = std::filesystem::path(name).parent_path(); !up.empty() && up != up.parent_path();
       up = up.parent_path()) {
    directories_.insert(key(up));
  }
  files_[name] = std::make_shared<std::string>(std::move(content));
}

// The empty name counts because it is the parent of a bare file name such as "x.txt", which can
// thus be created without makeDirs().
bool MemoryFileSystem::isDirectory(const std::string& name) const {
  // A root ("/", "C:/") and the current directory are always there.
  return directories_.contains(name) || name.empty() || name == "." ||
         std::filesystem::path(name).relative_path().empty();
}

uint64_t MemoryFileSystem::used() const {
  uint64_t total = 0;
  for (const auto& [path, content] : files_) total += content->size();
  return total;
}

// Takes the lock itself, since writers call it from outside.
int MemoryFileSystem::append(const Content& content, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  if (readOnly_) return EROFS;
  // With a capacity of 10 and 8 bytes used, a write of 5 stores 2 and gives ENOSPC. The min()
  // keeps the room at 0, not wrapped round, when the files already exceed the capacity, as they
  // can after put().
  if (capacity_ && used() + bytes.size() > *capacity_) {
    // As a disk does: what fits is written, then the file system says it is full.
    const uint64_t room = *capacity_ - std::min(*capacity_, used());
    content->append(bytes.substr(0, static_cast<size_t>(room)));
    return ENOSPC;
  }
  content->append(bytes);
  return 0;
}

// Makes the parents first, by recursion: "a/b" adds "a", then "a/b". existed speaks for the last
// directory only, so the parents get null. A directory already there succeeds even when read-only,
// and a file in the way at any level gives ENOTDIR.
Status MemoryFileSystem::makeDirsLocked(const std::string& name, bool* existed) {
  if (existed) *existed = isDirectory(name);
  if (isDirectory(name)) return std::nullopt;
  const std::filesystem::path path(name);
  if (files_.contains(name)) return systemError("mkdir", name, ENOTDIR);
  const std::string parent = key(path.parent_path());
  if (parent != name) {
    if (Status failed = makeDirsLocked(parent, nullptr)) return failed;
  }
  if (readOnly_) return systemError("mkdir", name, EROFS);
  directories_.insert(name);
  return std::nullopt;
}

Status MemoryFileSystem::makeDirs(const std::filesystem::path& dir, bool* existed) {
  std::lock_guard<std::mutex> hold(lock_);
  if (dir.empty()) {
    if (existed) *existed = true;
    return std::nullopt;
  }
  return makeDirsLocked(key(dir), existed);
}

Result<std::unique_ptr<WritableFile>> MemoryFileSystem::create(const std::filesystem::path& path,
                                                               int* err) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string name = key(path);
  int cause = 0;
  if (readOnly_) {
    cause = EROFS;
  } else if (isDirectory(name)) {
    cause = EISDIR;
  } else if (!isDirectory(key(path.parent_path()))) {
    cause = files_.contains(key(path.parent_path())) ? ENOTDIR : ENOENT;
  }
  if (cause) {
    if (err) *err = cause;
    return systemError("open", name, cause);
  }
  Content& content = files_[name];
  content = std::make_shared<std::string>();  // emptied: a writer still holding the old one writes to nowhere
  return std::unique_ptr<WritableFile>(std::make_unique<File>(*this, content));
}

// Cuts the file to its first keep bytes and appends from there: 100 bytes with keep 60 lose the
// last 40. A file shorter than keep is an error and stays untouched.
Result<std::unique_ptr<WritableFile>> MemoryFileSystem::continueAfter(
    const std::filesystem::path& path, uint64_t keep, int* err) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string name = key(path);
  const auto found = files_.find(name);
  int cause = 0;
  if (readOnly_) {
    cause = EROFS;
  } else if (found == files_.end()) {
    cause = ENOENT;
  } else if (found->second->size() < keep) {
    cause = ESPIPE;
  }
  if (cause) {
    if (err) *err = cause;
    return systemError("open", name, cause);
  }
  found->second->resize(static_cast<size_t>(keep));
  return std::unique_ptr<WritableFile>(std::make_unique<File>(*this, found->second));
}

std::unique_ptr<ReadableFile> MemoryFileSystem::openToRead(const std::filesystem::path& path) {
  class Reader : public ReadableFile {
   public:
    explicit Reader(std::string content) : content_(std::move(content)) {}
    size_t readAt(uint64_t offset, char* out, size_t n) override {
      // string::copy throws for an offset past the end, so such reads return 0 here.
      if (offset >= content_.size()) return 0;
      return content_.copy(out, n, static_cast<size_t>(offset));
    }

   private:
    std::string content_;
  };
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = files_.find(key(path));
  if (found == files_.end()) return nullptr;
  // The reader gets its own copy, so later writes, renames or removals do not show in it, and it
  // reads without the lock.
  return std::make_unique<Reader>(*found->second);
}

Status MemoryFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                int* err) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string source = key(from);
  const std::string target = key(to);
  int cause = 0;
  if (readOnly_) {
    cause = EROFS;
  } else if (refusedRename_ && refusedRename_(to)) {
    cause = renameErr_;
  } else if (!files_.contains(source)) {
    cause = ENOENT;
  } else if (isDirectory(target)) {
    cause = EISDIR;
  } else if (!isDirectory(key(to.parent_path()))) {
    cause = ENOENT;
  }
  if (cause) {
    if (err) *err = cause;
    return systemError("rename", target, cause);
  }
  // The content is held before the erase and stored after it, so renaming a file to itself keeps
  // it. A file already at the target is replaced.
  Content moved = files_[source];
  files_.erase(source);
  files_[target] = std::move(moved);
  return std::nullopt;
}

void MemoryFileSystem::remove(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(lock_);
  if (readOnly_) return;
  const std::string name = key(path);
  if (files_.erase(name) > 0) return;
  // An empty directory only.
  const std::string below = name + "/";
  // The slash in the prefix matters: "out2/x" does not keep "out" from being removed.
  for (const auto& [file, content] : files_) {
    if (file.starts_with(below)) return;
  }
  for (const std::string& dir : directories_) {
    if (dir.starts_with(below)) return;
  }
  directories_.erase(name);
}

std::optional<uint64_t> MemoryFileSystem::fileSize(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = files_.find(key(path));
  if (found == files_.end()) return std::nullopt;
  return found->second->size();
}

Status MemoryFileSystem::writePartFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temporary = path;
  temporary += ".part";
  int err = 0;
  Result<std::unique_ptr<WritableFile>> file = create(temporary, &err);
  if (!file) return file.error();
  err = (*file)->write(content);
  // Closed whatever the write gave; the write's error comes first.
  if (const int closed = (*file)->close(); err == 0) err = closed;
  if (err == 0) return std::nullopt;
  // Takes away what a full disk let through, which also frees that room again.
  remove(temporary);
  return systemError("write", key(temporary), err);
}

Status MemoryFileSystem::finishPartFile(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".part";
  // If the rename fails, the ".part" file is dropped and an older file at path keeps its content.
  if (Status failed = rename(temporary, path)) {
    remove(temporary);
    return failed;
  }
  return std::nullopt;
}

}  // namespace plenvik::testing
