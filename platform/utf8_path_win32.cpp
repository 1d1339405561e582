#include <windows.h>

#include <string>

#include "platform/utf8.h"
#include "platform/utf8_path.h"

namespace plenvik {
namespace {

std::wstring wideOf(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// The absolute form of a path, by the system's own rules (the current directory, "/" read as
// "\", "." and ".." applied); the path itself when the system cannot make one.
std::u16string fullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()),
                                            full.data(), nullptr);
    if (length == 0) break;
    if (length < full.size()) {
      full.resize(length);
      return std::u16string(full.begin(), full.end());
    }
    full.resize(length);  // too small: `length` is the size needed, terminator included
  }
  return std::u16string(path.begin(), path.end());
}

}  // namespace

std::filesystem::path pathFromUtf8(std::string_view text) {
  const std::u16string wide = utf16FromUtf8(text);
  if (wide.empty() || wide.starts_with(u"\\\\?\\") || wide.starts_with(u"\\\\.\\"))
    return std::filesystem::path(wideOf(wide));
  return std::filesystem::path(wideOf(winLongPathForm(fullPathOf(wideOf(wide)))));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return utf8FromUtf16(winWithoutLongPrefix(std::u16string(native.begin(), native.end())));
}

}  // namespace plenvik
