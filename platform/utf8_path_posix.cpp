#include "platform/utf8_path.h"

namespace plenvik {

// POSIX paths are bytes: the text is the path, valid UTF-8 or not.
std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string utf8FromPath(const std::filesystem::path& path) { return path.native(); }

}  // namespace plenvik
