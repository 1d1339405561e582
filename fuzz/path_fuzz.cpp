// Paths from arbitrary bytes: a name a server sends may be any bytes, and turning it into a path
// must never throw or lose the text around what is not UTF-8.
//
// Input: any bytes, taken whole as a text (a path, a name) and split at "/" into names.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/case_fold.h"
#include "platform/utf8.h"
#include "platform/utf8_path.h"

namespace plenvik::fuzz {
namespace {

void checkConversions(std::string_view text) {
  // To UTF-16 and back: valid text comes back as it was; anything else comes back valid, with
  // U+FFFD for what was not text, and is stable from then on.
  const std::u16string wide = utf16FromUtf8(text);
  const std::string back = utf8FromUtf16(wide);
  check(isValidUtf8(back), "UTF-16 to UTF-8 gave invalid UTF-8", {text, back});
  if (isValidUtf8(text)) check(back == text, "valid UTF-8 did not come back", {text, back});
  check(utf16FromUtf8(back) == wide, "conversion is not stable", {text, back});

  // The long-path form keeps the path: without its prefix it is the path again.
  const std::u16string prefixed = winLongPathForm(wide);
  check(utf8FromUtf16(winWithoutLongPrefix(prefixed)) == utf8FromUtf16(winWithoutLongPrefix(wide)),
        "the long-path form changed the path", {text});

  // The path itself: never a throw, and on POSIX the bytes as they are.
  const std::filesystem::path path = pathFromUtf8(text);
  const std::string shown = utf8FromPath(path);
#ifndef _WIN32
  check(shown == text, "a POSIX path did not keep its bytes", {text, shown});
#endif
}

void checkNames(std::string_view text) {
  for (const std::string_view piece : splitFields(text, '/')) {
    const std::string name = sanitizeSeg(piece);
    checkLocalPath(name, piece);
    check(sanitizeSeg(name) == name, "a safe name is not safe again", {piece, name});
    check(equalsCaseFolded(name, name), "a name differs from itself folded", {name});
  }
  checkLocalPath(sanitizeRel(text), text);
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik::fuzz;
  const std::string_view input = asText(data, size);
  checkConversions(input);
  checkNames(input);
  return 0;
}
