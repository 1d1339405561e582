#include "platform/utf8_path.h"

namespace plenvik {

std::filesystem::path pathFromUtf8(std::string_view text) {
  // char8_t text is UTF-8 by definition, on every host.
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace plenvik
