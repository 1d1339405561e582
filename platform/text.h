// Text helpers shared by the command line, the manifest reader and the rewriter.
#pragma once

#include <string_view>

namespace plenvik {

// `text` without the leading and trailing characters that Unicode gives the White_Space
// property (ASCII blanks, NEL, no-break space, the U+2000 range, line/paragraph separators...).
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace plenvik
