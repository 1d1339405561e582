// UTF-8 text to and from the UTF-16 that Windows' wide calls take (console output, error
// messages, the command line). Paths go through utf8_path.h instead.
#pragma once

#include <string>
#include <string_view>

namespace plenvik {

std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);

}  // namespace plenvik
