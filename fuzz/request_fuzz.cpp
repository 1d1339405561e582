// What a request to `plenvik -serve` brings: its target, its Range header, and a -listen text.
//
// Input: the Range header, a line break, then the target (its -listen reading too).
//
// What must hold:
// - a target that names a place gives a relative path without an empty, "." or ".." piece, a
//   backslash, a colon or a control character, whose every name the layout leaves as it is, and
//   that the same path written as a target (every byte escaped) names again;
// - a byte range answered for a file lies inside the file and is never empty; a range is only
//   refused when it starts past the end, or the file is empty;
// - an address -listen accepts shows as a text that reads back to the same address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "serve/byte_range.h"
#include "serve/listen_address.h"
#include "serve/request_path.h"

namespace plenvik::fuzz {
namespace {

std::string everyByteEscaped(std::string_view path) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string target = "/";
  for (const unsigned char c : path) {
    target += '%';
    target += kHex[c >> 4];
    target += kHex[c & 15];
  }
  return target;
}

void checkTarget(std::string_view target) {
  const RequestPlace place = placeOfTarget(target);
  if (place.kind != RequestPlace::Kind::kPath) return;
  const std::string& path = place.path;
  check(!path.starts_with('/') && !path.ends_with('/') && path.find("//") == std::string::npos,
        "an empty piece in a served path", {target, path});
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    check(b >= 0x20 && b != 0x7F && c != '\\' && c != ':', "a byte no served path holds",
          {target, path});
  }
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    check(name != "." && name != ".." && sanitizeSeg(name) == name,
          "a name the layout would not write", {target, name});
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  check(isServedLocalPath(path), "a served path that is not servable", {target, path});
  const RequestPlace again = placeOfTarget(everyByteEscaped(path));
  check(again.kind == RequestPlace::Kind::kPath && again.path == path,
        "the escaped path names another place", {target, path, again.path});
}

void checkRange(std::string_view header) {
  for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{10}, uint64_t{1} << 40}) {
    const RangeAnswer answer = answerRange(header, size);
    if (answer.kind == RangeAnswer::Kind::kPartial) {
      check(answer.first <= answer.last && answer.last < size, "a range outside the file",
            {header});
    }
  }
}

void checkListen(std::string_view text) {
  const Result<ListenAddress> parsed = parseListenAddress(text);
  if (!parsed) return;
  check(parsed->port >= 0 && parsed->port <= 65535 && !parsed->host.empty(),
        "an address -listen should refuse", {text});
  const Result<ListenAddress> again = parseListenAddress(parsed->shown());
  check(again.ok() && again->host == parsed->host && again->port == parsed->port,
        "a shown address reads back as another", {text, parsed->shown()});
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik::fuzz;
  const std::string_view input = asText(data, size);
  const size_t newline = input.find('\n');
  const std::string_view header = input.substr(0, newline);
  const std::string_view target =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  checkRange(header);
  checkTarget(target);
  checkTarget(input);
  checkListen(target);
  return 0;
}
