/*
 * Carries out the FileSystem interface on the real disk. Disk passes its steps on to the functions
 * of platform/fs.h or to std::filesystem, and wraps opened files in DiskFile for writing and
 * DiskReader for reading. Callers own the files they are handed, while the Disk itself is one
 * shared object without fields.
 */
#include "platform/file_system.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "platform/fs.h"

namespace plenvik {
namespace {

class DiskFile : public WritableFile {
 public:
  explicit DiskFile(OutputFile file) : file_(std::move(file)) {}
  int write(std::string_view bytes) override { return file_.write(bytes); }
  int close() override { return file_.close(); }

 private:
  OutputFile file_;
};

class DiskReader : public ReadableFile {
 public:
  explicit DiskReader(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
  bool isOpen() const { return static_cast<bool>(in_); }
  size_t readAt(uint64_t offset, char* out, size_t n) override {
    // A read that ran into the end leaves the stream failed, and seekg would then refuse; clearing
    // lets later calls read again.
    in_.clear();
    if (!in_.seekg(static_cast<std::streamoff>(offset))) return 0;
    in_.read(out, static_cast<std::streamsize>(n));
    // Near the end this is less than n: 4 bytes asked for at offset 8 of a 10-byte file give 2.
    return static_cast<size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

class Disk : public FileSystem {
 public:
  Status makeDirs(const std::filesystem::path& dir, bool* existed) override {
    return plenvik::makeDirs(dir, 0755, existed);
  }
  Result<std::unique_ptr<WritableFile>> create(const std::filesystem::path& path, int* err) override {
    Result<OutputFile> opened = OutputFile::open(path, err);
    if (!opened) return opened.error();
    // Converted to the base pointer by hand, because returning the DiskFile pointer would need two
    // implicit user-defined conversions in a row, which C++ does not make.
    return std::unique_ptr<WritableFile>(std::make_unique<DiskFile>(std::move(*opened)));
  }
  Result<std::unique_ptr<WritableFile>> continueAfter(const std::filesystem::path& path,
                                                      uint64_t keep, int* err) override {
    Result<OutputFile> opened = OutputFile::continueAfter(path, keep, err);
    if (!opened) return opened.error();
    return std::unique_ptr<WritableFile>(std::make_unique<DiskFile>(std::move(*opened)));
  }
  std::unique_ptr<ReadableFile> openToRead(const std::filesystem::path& path) override {
    auto reader = std::make_unique<DiskReader>(path);
    if (!reader->isOpen()) return nullptr;
    return reader;
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to, int* err) override {
    return renameReplacing(from, to, err);
  }
  void remove(const std::filesystem::path& path) override {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::optional<uint64_t> fileSize(const std::filesystem::path& path) override {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(size);
  }
  Status writePartFile(const std::filesystem::path& path, std::string_view content) override {
    // Qualified, since the bare name would find this member and call itself without end.
    return plenvik::writePartFile(path, content);
  }
  Status finishPartFile(const std::filesystem::path& path) override {
    return plenvik::finishPartFile(path);
  }
};

}  // namespace

void FileSystem::discardPartFile(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  // Appends to the name itself, so a/b.mp4 becomes a/b.mp4.part; /= would name a child of it.
  temporary += ".part";
  remove(temporary);
}

FileSystem& diskFileSystem() {
  static Disk disk;
  return disk;
}

}  // namespace plenvik
