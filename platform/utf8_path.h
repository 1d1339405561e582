// Paths made from the tool's text and back. Every text in the tool is UTF-8; a
// std::filesystem::path made straight from a std::string reads it in the system's narrow code
// page on Windows (byte by byte with MinGW, so "é" became two characters), so every path made
// from text, and every text made from a path, goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plenvik {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

}  // namespace plenvik
