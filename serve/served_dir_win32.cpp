/*
 * Implements the served directory and its files with Win32 calls. open() takes a directory handle
 * only to learn the root's final path; openFile() opens a file below that path, then checks
 * through the handle that it is a disk file, no directory, and that its own final path lies inside
 * the root. Both paths come from finalPathOf, so they have the same form and can be compared as
 * text.
 */
#include <windows.h>

#include <memory>
#include <string>

#include "platform/utf8.h"
#include "platform/utf8_path.h"
#include "serve/served_dir.h"

namespace plenvik {
namespace {

HANDLE handleOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The path of what `handle` is open on, every link and junction resolved, "\\?\" form.
std::optional<std::string> finalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    // On success the length leaves out the terminating null and is below the buffer size; when the
    // buffer is too small, it is the size needed, null included. A path of 300 characters first
    // gives 301, the buffer grows to 301, and the second call gives 300.
    if (length < path.size()) {
      path.resize(length);
      return utf8FromUtf16(std::u16string(path.begin(), path.end()));
    }
    path.resize(length);
  }
  return std::nullopt;
}

}  // namespace

ServedFile::~ServedFile() {
  if (handle_ != kNone) ::CloseHandle(handleOf(handle_));
}

size_t ServedFile::readAt(uint64_t offset, char* buffer, size_t n) const {
  OVERLAPPED at{};
  // The offset travels with each call, split into two 32-bit halves: 0x100000005 becomes
  // OffsetHigh 1 and Offset 5.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile counts in 32 bits: cast as it is, an n of 4 GiB would become 0 and look like the end
  // of the file.
  const DWORD asked = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!::ReadFile(handleOf(handle_), buffer, asked, &got, &at)) return 0;
  return got;
}

Result<ServedDirectory> ServedDirectory::open(std::string_view dir) {
  const std::string shown(dir);
  const std::wstring path = pathFromUtf8(dir).native();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Error("cannot open " + shown);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Error(shown + " is not a directory");
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  const UniqueHandle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return Error("cannot open " + shown);
  const std::optional<std::string> real = finalPathOf(handle.get());
  if (!real) return Error("cannot resolve " + shown);
  return ServedDirectory(shown, *real);
}

std::optional<ServedFile> ServedDirectory::openFile(std::string_view local) const {
  // The root is in "\\?\" form, which the system takes as it is: the separators are its own.
  std::string joined = real_ + (real_.ends_with('\\') ? "" : "\\") + std::string(local);
  for (char& c : joined) c = c == '/' ? '\\' : c;
  const std::wstring path = pathFromUtf8(joined).native();
  // Others may go on reading, writing, renaming and deleting the file while it is served.
  const HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return std::nullopt;
  // The ServedFile owns the handle from here, so the refusals below close it.
  ServedFile file(reinterpret_cast<intptr_t>(opened), 0);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(opened) != FILE_TYPE_DISK || !::GetFileInformationByHandle(opened, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  const std::optional<std::string> real = finalPathOf(opened);
  if (!real || !isInsideRoot(*real, real_, '\\')) return std::nullopt;
  file.size_ = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return file;
}

}  // namespace plenvik
