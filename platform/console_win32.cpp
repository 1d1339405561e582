#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "platform/console.h"
#include "platform/url.h"
#include "platform/wide_text.h"

namespace plenvik {
namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// A console window, or the null device.
bool isCharDevice(int fd) {
  const HANDLE handle = handleOf(fd);
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR;
}

// The banner's colour is written as ANSI sequences, which a console shows only with virtual
// terminal processing on (off by default in the classic console).
void enableColour(HANDLE handle) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode))
    ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// A console takes characters: the UTF-8 text is turned into UTF-16 for WriteConsoleW, so
// signs such as "⚠" show whatever the console's code page. Anywhere else (a file, a pipe) the
// bytes go out as they are. Write errors are ignored.
void writeAll(HANDLE handle, std::string_view text) {
  if (text.empty() || handle == INVALID_HANDLE_VALUE) return;
  if (isConsole(handle)) {
    std::wstring_view wide;
    const std::wstring converted = wideFromUtf8(text);
    wide = converted;
    while (!wide.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size(), 1u << 20));
      if (!::WriteConsoleW(handle, wide.data(), chunk, &written, nullptr) || written == 0) return;
      wide.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

Console::Console() : Console(1, 2) {
  if (isConsole(handleOf(outFd_))) enableColour(handleOf(outFd_));
}

Console::Console(int outFd, int errFd)
    : outFd_(outFd),
      errFd_(errFd),
      outIsCharDevice_(isCharDevice(outFd)),
      colourAllowed_(colourAllowedBy(std::getenv("NO_COLOR"), std::getenv("TERM"))) {}

size_t Console::outColumns() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handleOf(outFd_), &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// No line the tool prints shows a password, whoever made the text (a URL, a library's error).
void Console::out(std::string_view text) const { writeAll(handleOf(outFd_), hidePasswords(text)); }
void Console::err(std::string_view text) const { writeAll(handleOf(errFd_), hidePasswords(text)); }

}  // namespace plenvik
