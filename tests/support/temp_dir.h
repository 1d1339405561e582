// A scoped temporary directory for tests: made fresh, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace plenvik::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// A file made or emptied for writing through a descriptor (a console stand-in), and its close.
int createFileDescriptor(const std::filesystem::path& path);
void closeFileDescriptor(int fd);

// Whole-file helpers for assertions.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace plenvik::testing
