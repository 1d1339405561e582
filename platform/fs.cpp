// The file-system steps that read the same on every platform.
#include <cerrno>
#include <fstream>

#include "platform/fs.h"
#include "platform/utf8_path.h"

namespace plenvik {

Result<std::string> readWholeFile(const std::filesystem::path& path, size_t cap) {
  // Cleared so that a failed open cannot report a value left by an earlier call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return systemError("open", utf8FromPath(path), errno != 0 ? errno : ENOENT);
  std::string text;
  char piece[64 * 1024];
  // A short last piece fails the read, yet gcount still tells its size: 70000 bytes arrive as
  // 65536 and 4464.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    const size_t got = static_cast<size_t>(in.gcount());
    // The text never outgrows cap, so this subtraction cannot wrap.
    if (got > cap - text.size())
      return Error("read " + utf8FromPath(path) + ": larger than " + std::to_string(cap) + " bytes");
    text.append(piece, got);
  }
  if (in.bad()) return systemError("read", utf8FromPath(path), errno != 0 ? errno : EIO);
  return text;
}

}  // namespace plenvik
