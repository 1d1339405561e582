// Replacing every occurrence of one text in a string, left to right, each replacement written
// once and not searched again.
#pragma once

#include <string>
#include <string_view>

namespace plenvik {

// `text` with every `what` replaced by `with`; untouched, and not copied, when `what` does not
// occur or is empty.
void replaceAll(std::string& text, std::string_view what, std::string_view with);

}  // namespace plenvik
