/*
 * Builds the one Error for a passed limit; amounts and limits arrive as finished text, so units
 * are the caller's to add.
 */
#include "run/limits.h"

#include <string>

namespace plenvik {

Error overLimit(std::string_view what, std::string_view url, std::string_view amount,
                std::string_view limit) {
  std::string text = "too many ";
  text += what;
  text += " after ";
  text += url;
  text += ": ";
  text += amount;
  text += " exceed the limit of ";
  text += limit;
  return Error(std::move(text));
}

}  // namespace plenvik
