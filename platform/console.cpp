#include <string_view>

#include "platform/console.h"

namespace plenvik {

// https://no-color.org: any non-empty NO_COLOR; a terminal that says it is dumb shows escape
// sequences as text.
bool colourAllowedBy(const char* noColor, const char* term) {
  if (noColor && *noColor) return false;
  return !(term && std::string_view(term) == "dumb");
}

}  // namespace plenvik
