// What the report says of one reference beyond the counts.
#pragma once

#include <string>

namespace plenvik {

// A reference that did not simply download: it failed (`detail` is the error's text), or it
// shares the file of another reference, which `detail` names.
struct FileOutcome {
  std::string reference;
  std::string detail;
};

}  // namespace plenvik
