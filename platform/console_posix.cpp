#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"
#include "platform/url.h"

namespace plenvik {
namespace {

bool isCharDevice(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // console write errors are ignored
    // A short write leaves a remainder for the next round.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Console::Console() : Console(STDOUT_FILENO, STDERR_FILENO) {}

Console::Console(int outFd, int errFd)
    : outFd_(outFd),
      errFd_(errFd),
      outIsCharDevice_(isCharDevice(outFd)),
      colourAllowed_(colourAllowedBy(std::getenv("NO_COLOR"), std::getenv("TERM"))) {}

size_t Console::outColumns() const {
  struct winsize size {};
  if (::ioctl(outFd_, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// No line the tool prints shows a password, whoever made the text (a URL, a library's error).
void Console::out(std::string_view text) const { writeAll(outFd_, hidePasswords(text)); }
void Console::err(std::string_view text) const { writeAll(errFd_, hidePasswords(text)); }

}  // namespace plenvik
