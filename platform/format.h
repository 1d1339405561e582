// printf-style formatting into a std::string: the one formatter for messages and the report.
#pragma once

#include <string>

namespace plenvik {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plenvik
