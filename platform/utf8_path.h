// Paths made from the tool's text and back: the one way every file-system path of a run is made.
// Every text in the tool is UTF-8; a std::filesystem::path made straight from a std::string reads
// it in the system's narrow code page on Windows (byte by byte with MinGW, so "é" became two
// characters), and one made from invalid UTF-8 throws. Neither conversion here ever throws:
// bytes that are not UTF-8 become U+FFFD on Windows and stay as they are on POSIX.
//
// On Windows pathFromUtf8 also gives the path the form the wide calls need whatever its length:
// absolute (a relative -out below a deep current directory is as long as its absolute form), and
// past the classic length limit with the "\\?\" prefix, which lifts the limit. A path that
// already has the prefix ("\\?\Z:\copy") is taken as it is. utf8FromPath drops the prefix again,
// so messages show the path as the user knows it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace plenvik {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

// Windows paths of this many UTF-16 units or more get the "\\?\" prefix: below CreateDirectoryW's
// limit of 248 with room for the ".part" suffix of a temporary file.
inline constexpr std::size_t kWinLongPath = 240;

// The prefixed form of an absolute, clean Windows path ("C:\a" or "\\server\share\a") when it
// is kWinLongPath units or longer; shorter ones, and ones already prefixed ("\\?\", "\\.\"),
// are returned as they are.
std::u16string winLongPathForm(std::u16string_view fullPath);

// The same path without a "\\?\" prefix ("\\?\UNC\server\share" becomes "\\server\share").
std::u16string winWithoutLongPrefix(std::u16string_view path);

}  // namespace plenvik
