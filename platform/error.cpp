/*
 * Joins call, path and strerror's text: "open", "a/b" and ENOENT give "open a/b: no such file or
 * directory".
 */
#include "platform/error.h"

#include <cstring>

#include "platform/text.h"

namespace plenvik {

Error systemError(std::string_view call, std::string_view path, int err) {
  std::string text(call);
  text += ' ';
  text += path;
  text += ": ";
  text += lowerFirst(std::strerror(err));
  return Error(std::move(text));
}

}  // namespace plenvik
