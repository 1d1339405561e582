// A scoped temporary directory for tests: made fresh, removed with everything in it.
#pragma once

#include <filesystem>
#include <map>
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
// Every regular file of the copy below `root` by its slash-separated relative path, with its
// bytes. The tool's record of what it fetched (plenvik-record.txt at the top) is its own, and
// lists the files in the order they ended: it is left out.
std::map<std::string, std::string> readTree(const std::filesystem::path& root);

}  // namespace plenvik::testing
