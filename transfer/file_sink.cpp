#include "transfer/file_sink.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/text.h"

namespace plenvik {
namespace {

Error fileError(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(std::string(what) + " " + path.string() + ": " + lowerFirst(std::strerror(err)));
}

}  // namespace

FileSink::FileSink(const std::filesystem::path& path) : path_(path) {}

FileSink::~FileSink() {
  if (file_) std::fclose(file_);
}

Status FileSink::open(std::span<char> buffer) {
  bytes_ = 0;
#ifdef _WIN32
  file_ = _wfopen(path_.c_str(), L"wb");
#else
  file_ = std::fopen(path_.c_str(), "wb");  // 0666 before the umask, emptied if present
#endif
  if (!file_) return fileError("open", path_, errno);
  if (!buffer.empty()) std::setvbuf(file_, buffer.data(), _IOFBF, buffer.size());
  return std::nullopt;
}

Status FileSink::write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    return fileError("write", path_, errno);
  bytes_ += bytes.size();
  return std::nullopt;
}

Status FileSink::close() {
  const int failed = std::fclose(file_);
  file_ = nullptr;
  if (failed != 0) return fileError("close", path_, errno);
  return std::nullopt;
}

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

Status moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return std::nullopt;
  removeQuietly(to);
  ec.clear();
  std::filesystem::rename(from, to, ec);
  if (!ec) return std::nullopt;
  return Error("rename " + from.string() + " " + to.string() + ": " + lowerFirst(ec.message()));
}

}  // namespace plenvik
