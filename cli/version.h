// What -version prints: the program's version and those of the libraries it was built with.
#pragma once

#include <string>

namespace plenvik {

// Lines: "plenvik <version>", then libcurl (with its TLS backend), expat and RE2, each with
// the version in use; ends with a line break.
std::string versionText();

}  // namespace plenvik
