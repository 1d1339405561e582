/*
 * Builds the result in a separate string, so the searched text stays unchanged until the final
 * move.
 */
#include "platform/replace_all.h"

namespace plenvik {

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  size_t at = what.empty() ? std::string::npos : text.find(what);
  if (at == std::string::npos) return;  // the common case: nothing to copy
  std::string result;
  size_t from = 0;
  do {
    result.append(text, from, at - from).append(with);
    // Resumes past the whole match, so matches never overlap: "aa" is found once in "aaa".
    from = at + what.size();
    at = text.find(what, from);
  } while (at != std::string::npos);
  text = std::move(result.append(text, from));
}

}  // namespace plenvik
