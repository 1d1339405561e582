/*
 * Adds and removes the Windows long-path prefix by text alone, without asking the file system.
 */
#include "platform/utf8_path.h"

namespace plenvik {

std::u16string winLongPathForm(std::u16string_view fullPath) {
  if (fullPath.size() < kWinLongPath || fullPath.starts_with(u"\\\\?\\") ||
      fullPath.starts_with(u"\\\\.\\"))
    return std::u16string(fullPath);
  if (fullPath.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(fullPath.substr(2));
  return u"\\\\?\\" + std::u16string(fullPath);
}

std::u16string winWithoutLongPrefix(std::u16string_view path) {
  // Tested before the shorter prefix, which it also matches: otherwise "\\?\UNC\srv\share" would
  // come out as "UNC\srv\share".
  if (path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + std::u16string(path.substr(8));
  if (path.starts_with(u"\\\\?\\")) return std::u16string(path.substr(4));
  return std::u16string(path);
}

}  // namespace plenvik
