#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/utf8_path.h"
#include "platform/wide_text.h"

namespace plenvik {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
  void operator()(HANDLE handle) const { ::FindClose(handle); }
};
using UniqueFind = std::unique_ptr<void, FindCloser>;

// What Windows says about an error code, worded like strerror's texts: first letter lower-case,
// no full stop, no line break.
std::string windowsReason(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  const std::unique_ptr<wchar_t, HLOCAL (*)(HLOCAL)> owned(buffer, ::LocalFree);
  std::string text = length > 0 ? utf8FromWide(std::wstring_view(buffer, length)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  if (text.empty()) return "windows error " + std::to_string(code);
  return lowerFirst(std::move(text));
}

// The errno value nearest to a system error code, for callers that sort failures by errno.
// A denied access stays EACCES: on Windows it is also what a file held open by another
// program (a virus scanner, an indexer) gives, which may pass.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

Error windowsError(std::string_view call, const std::filesystem::path& path, DWORD code) {
  std::string text(call);
  text += ' ';
  text += utf8FromPath(path);
  text += ": ";
  text += windowsReason(code);
  return Error(std::move(text));
}

// The form of `path` that the wide calls take: absolute, and past the classic limit with the
// "\\?\" prefix (utf8_path.h). Paths made by pathFromUtf8 have it already; one grown from such
// a path below the limit ("dir / name", "+ .part") gets it here.
std::wstring systemPath(const std::filesystem::path& path) {
  return pathFromUtf8(utf8FromPath(path)).wstring();
}

// Windows opens a device for a name like "nul" or "con.m4s" anywhere in a path: such a name
// is refused before the call, with an error the run reports like any other failed write.
Status refuseDeviceName(std::string_view call, const std::filesystem::path& path) {
  for (const std::filesystem::path& element : path.relative_path()) {
    const std::string name = utf8FromPath(element);
    if (!isWinDeviceName(name)) continue;
    return Error(std::string(call) + " " + utf8FromPath(path) + ": \"" + name +
                 "\" is the name of a device on Windows, not of a file");
  }
  return std::nullopt;
}

// A virus scanner, an indexer or a player may hold a file open for a moment, just when it is
// renamed into place. Such a rename is tried again after these waits (1.5 s in all) before it
// fails; the error is then the system's.
constexpr DWORD kBusyRenameWaitsMs[] = {100, 200, 300, 400, 500};

bool heldByAnother(DWORD code, const std::wstring& to) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
  // A file held open without delete sharing is denied too; a directory in the way is for good.
  if (code != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// MoveFileExW replacing `to`, tried again while another program holds a file; the system's
// error code of the last try, ERROR_SUCCESS once done.
DWORD moveReplacing(const std::wstring& from, const std::wstring& to) {
  for (size_t retry = 0;; ++retry) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return ERROR_SUCCESS;
    const DWORD code = ::GetLastError();
    if (retry == std::size(kBusyRenameWaitsMs) || !heldByAnother(code, to)) return code;
    ::Sleep(kBusyRenameWaitsMs[retry]);
  }
}

bool isDirectory(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(systemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isPart(std::wstring_view name) { return name.ends_with(L".part"); }

void walkDirectory(const std::filesystem::path& dir, TreeTotals& totals) {
  WIN32_FIND_DATAW found{};
  const UniqueFind search(::FindFirstFileExW(systemPath(dir / L"*").c_str(), FindExInfoBasic,
                                             &found, FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH));
  if (search.get() == INVALID_HANDLE_VALUE) return;  // unreadable: the rest is still counted
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (directory && !link) {
      walkDirectory(dir / name, totals);
      continue;
    }
    if (directory || isPart(name)) continue;  // a linked directory is not followed
    totals.files += 1;
    totals.bytes += static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                         found.nFileSizeLow);
  } while (::FindNextFileW(search.get(), &found));
}

}  // namespace

// Windows has no permission bits of this kind; `mode` is left to the directory's inherited
// access rules.
Status makeDirs(const std::filesystem::path& dir, unsigned /*mode*/, bool* existed) {
  if (existed) *existed = true;
  if (dir.empty() || isDirectory(dir)) return std::nullopt;
  if (existed) *existed = false;
  if (Status refused = refuseDeviceName("mkdir", dir)) return refused;
  // Walk down from the top, past the volume (C:\, \\server\share\, \\?\C:\ or
  // \\?\UNC\server\share\), creating what is missing; a racing creator is fine.
  const std::wstring whole = systemPath(dir);
  size_t start = 0;
  size_t skip = 0;  // separators that belong to the volume
  if (whole.starts_with(LR"(\\?\UNC\)")) {
    start = 8, skip = 2;
  } else if (whole.starts_with(LR"(\\?\)") || whole.starts_with(LR"(\\.\)")) {
    start = 4, skip = 1;
  } else if (whole.starts_with(LR"(\\)")) {
    start = 2, skip = 2;
  } else {
    skip = 1;
  }
  size_t at = start;
  for (; skip > 0 && at != std::wstring::npos; --skip) {
    at = whole.find(L'\\', at);
    if (at != std::wstring::npos) ++at;
  }
  while (at != std::wstring::npos && at < whole.size()) {
    size_t end = whole.find(L'\\', at);
    if (end == std::wstring::npos) end = whole.size();
    const std::wstring partial = whole.substr(0, end);
    at = end + 1;
    if (::CreateDirectoryW(partial.c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(partial.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::filesystem::path shown(partial);
    if (code == ERROR_ALREADY_EXISTS) return Error("mkdir " + utf8FromPath(shown) + ": not a directory");
    return windowsError("mkdir", shown, code);
  }
  return std::nullopt;
}

Status writePartFile(const std::filesystem::path& path, std::string_view content, unsigned) {
  std::filesystem::path temporary = path;
  temporary += L".part";
  if (Status refused = refuseDeviceName("open", temporary)) return refused;
  const std::wstring temporaryName = systemPath(temporary);
  HANDLE opened = ::CreateFileW(temporaryName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return windowsError("open", temporary, ::GetLastError());
  UniqueHandle file(opened);
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), content.data(), chunk, &written, nullptr) || written == 0) {
      const DWORD code = ::GetLastError();
      file.reset();
      ::DeleteFileW(temporaryName.c_str());
      return windowsError("write", temporary, code);
    }
    content.remove_prefix(written);
  }
  return std::nullopt;
}

Status finishPartFile(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += L".part";
  const std::wstring temporaryName = systemPath(temporary);
  if (const DWORD code = moveReplacing(temporaryName, systemPath(path)); code != ERROR_SUCCESS) {
    ::DeleteFileW(temporaryName.c_str());
    return windowsError("rename", path, code);
  }
  return std::nullopt;
}

Status writeWholeFile(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  if (Status failed = writePartFile(path, content, mode)) return failed;
  return finishPartFile(path);
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, int* err) {
  if (Status refused = refuseDeviceName("open", path)) {
    if (err) *err = EINVAL;  // the name stays a device's on every attempt
    return *refused;
  }
  // Shared as a stream opened with "wb" shares it: others may read it while it is written.
  const HANDLE opened = ::CreateFileW(systemPath(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened != INVALID_HANDLE_VALUE) return OutputFile(reinterpret_cast<intptr_t>(opened));
  const DWORD code = ::GetLastError();
  if (err) *err = errnoOf(code);
  return windowsError("open", path, code);
}

Result<OutputFile> OutputFile::continueAfter(const std::filesystem::path& path, uint64_t keep,
                                             int* err) {
  if (Status refused = refuseDeviceName("open", path)) {
    if (err) *err = EINVAL;
    return *refused;
  }
  const HANDLE opened = ::CreateFileW(systemPath(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (err) *err = errnoOf(code);
    return windowsError("open", path, code);
  }
  OutputFile file(reinterpret_cast<intptr_t>(opened));
  LARGE_INTEGER size{};
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(keep);
  DWORD code = ERROR_SUCCESS;
  if (!::GetFileSizeEx(opened, &size)) {
    code = ::GetLastError();
  } else if (static_cast<uint64_t>(size.QuadPart) < keep) {
    code = ERROR_HANDLE_EOF;  // shorter than what it is to keep: someone else changed it
  } else if (!::SetFilePointerEx(opened, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(opened)) {
    code = ::GetLastError();
  }
  if (code == ERROR_SUCCESS) return file;
  if (err) *err = errnoOf(code);
  return windowsError("open", path, code);
}

int OutputFile::write(std::string_view bytes) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return errnoOf(::GetLastError());
    if (written == 0) return EIO;
    bytes.remove_prefix(written);
  }
  return 0;
}

int OutputFile::close() {
  if (handle_ == kNone) return 0;
  const HANDLE file = reinterpret_cast<HANDLE>(std::exchange(handle_, kNone));
  return ::CloseHandle(file) ? 0 : errnoOf(::GetLastError());
}

Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       int* err) {
  if (Status refused = refuseDeviceName("rename", to)) {
    if (err) *err = EINVAL;
    return refused;
  }
  const DWORD code = moveReplacing(systemPath(from), systemPath(to));
  if (code == ERROR_SUCCESS) return std::nullopt;
  if (err) *err = errnoOf(code);
  return windowsError("rename", to, code);
}

DirectoryFiles::DirectoryFiles(const std::filesystem::path& dir) : dir_(dir) {}

DirectoryFiles::~DirectoryFiles() = default;

bool DirectoryFiles::holdsFile(const std::string& local) const {
  const std::filesystem::path file = pathFromUtf8(utf8FromPath(dir_) + '\\' + local);
  if (refuseDeviceName("stat", file)) return false;
  const DWORD attributes = ::GetFileAttributesW(systemPath(file).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

TreeTotals walkTree(const std::filesystem::path& root, bool /*listFiles: not kept here*/) {
  TreeTotals totals;
  if (root.empty() || !isDirectory(root)) return totals;
  walkDirectory(root, totals);
  return totals;
}

}  // namespace plenvik
