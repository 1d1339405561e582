// URL parsing, reference resolution and serialisation.
//
// Input: newline-separated fields: a base URL and a reference; any further fields are more
// references against the same base. The whole input is parsed as one URL text as well.
//
// What must hold:
// - a serialised URL reads back as the same URL: serialising it again gives the same text,
//   and resolving the text leads where resolving the URL itself does;
// - serialisation never brings in a control character;
// - resolving against an absolute base gives an absolute URL without dot segments, and
//   resolving that result again, against any base, gives it back unchanged;
// - resolving many references against one base through BaseResolver gives exactly what
//   resolveURL gives for each (its shortcut must never change a result).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "manifest/base_resolver.h"
#include "platform/url.h"

namespace plenvik::fuzz {
namespace {

bool hasControl(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

constexpr std::string_view kProbeBase = "http://probe.example/d1/d2/file?q#f";

// A URL's text must mean what the URL means: read back, it serialises the same, and a reader
// resolving it against a base reaches the same URL as resolving the URL itself. (Comparing
// fields would be too strict: "s:a" reads back as an opaque URL, "./a:b" keeps its "./".)
std::string checkSerialisation(const Url& url, std::string_view source) {
  const std::string text = toString(url);
  check(!hasControl(text), "serialised URL holds a control character", {text, source});
  const std::optional<Url> again = parseUrl(text);
  check(again.has_value(), "serialised URL does not parse", {text, source});
  check(toString(*again) == text, "serialisation is not stable", {text, toString(*again)});
  static const Url probe = *parseUrl(kProbeBase);
  const std::string viaText = resolveURL(kProbeBase, text);
  const std::string viaURL = toString(resolveReference(probe, url));
  check(viaText == viaURL, "serialised URL reads back as another URL",
        {text, viaText, viaURL, url.path, source});
  return text;
}

// A path without an authority that begins with "//" is written "/.//" so that it does not
// read as one; that leading "." is the only dot segment a resolved path may show.
bool hasDotSegment(std::string_view path, bool authority) {
  if (!authority && path.starts_with("/.//")) path.remove_prefix(2);
  for (const std::string_view piece : splitFields(path, '/')) {
    if (piece == "." || piece == "..") return true;
  }
  return false;
}

void checkResolution(std::string_view baseText, const Url& base, std::string_view refText,
                     const BaseResolver& resolver) {
  const std::string resolved = resolveURL(baseText, refText);
  check(resolver.resolve(refText) == resolved, "BaseResolver differs from resolveURL",
        {baseText, refText, resolver.resolve(refText), resolved});

  const std::optional<Url> ref = parseUrl(refText);
  if (!ref) {
    check(resolved == refText, "an unparsable reference did not come back unchanged",
          {baseText, refText, resolved});
    return;
  }
  const Url target = resolveReference(base, *ref);
  checkSerialisation(target, resolved);
  if (base.scheme.empty()) return;  // only an absolute base promises an absolute result
  check(!target.scheme.empty(), "resolution against an absolute base is not absolute",
        {baseText, refText, resolved});
  // A reference without a path of its own keeps the base's path as written (RFC 3986, 5.2.2).
  if (ref->scheme.empty() && !ref->hasAuthority && ref->path.empty()) return;
  if (target.opaque.empty()) {
    // The escaped path is what a server sees; an escaped dot ("%2E") is not a dot segment.
    const std::optional<Url> reread = parseUrl(resolved);
    check(!hasDotSegment(reread->rawPath, reread->hasAuthority),
          "resolved path keeps a dot segment", {baseText, refText, resolved});
  }
  check(resolveURL("http://other.example/x/y", resolved) == resolved &&
            resolveURL(baseText, resolved) == resolved,
        "a resolved URL does not resolve to itself", {baseText, refText, resolved});
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik;
  using namespace plenvik::fuzz;
  const std::string_view input = asText(data, size);
  if (const std::optional<Url> whole = parseUrl(input)) checkSerialisation(*whole, input);

  const std::vector<std::string_view> fields = splitFields(input, '\n');
  const std::string_view baseText = fields[0];
  const std::optional<Url> base = parseUrl(baseText);
  if (!base) {
    for (size_t i = 1; i < fields.size(); ++i) {
      check(resolveURL(baseText, fields[i]) == fields[i],
            "a reference against an unparsable base did not come back unchanged",
            {baseText, fields[i]});
    }
    return 0;
  }
  checkSerialisation(*base, baseText);
  const BaseResolver resolver(baseText);
  for (size_t i = 1; i < fields.size(); ++i) checkResolution(baseText, *base, fields[i], resolver);
  return 0;
}
