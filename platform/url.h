// URLs: parsing, reference resolution (RFC 3986, section 5.2) and serialisation.
// Our stand-in for a platform URL facility; the mirror layout and the manifest reader build on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plenvik {

struct Url {
  std::string scheme;  // lower-cased; empty for a relative reference
  bool hasUser = false;
  std::string user;  // user information as written, without the "@"
  bool hasAuthority = false;
  std::string host;     // percent-decoded, letters as written, with ":port" when written
  std::string rawHost;  // the host (with its port) as written; empty for hand-built URLs
  std::string path;     // percent-decoded
  std::string rawPath;  // a valid encoding of `path`: as written where the writing was valid,
                        // else with the offending bytes escaped; empty for hand-built URLs
  bool hasQuery = false;
  std::string rawQuery;  // text after the first "?" up to "#", not decoded
  bool hasFragment = false;
  std::string fragment;     // percent-decoded
  std::string rawFragment;  // as written
  std::string opaque;       // the rest of "scheme:rest" when rest does not begin with "/"
};

// Parses an absolute URL or a relative reference. Refuses, among others: control characters
// (below 0x20, and 0x7F), bad percent-escapes in user, host, path or fragment, a percent-escape
// in the host that stands for an ASCII character other than "%", a non-numeric port, an
// unbalanced "[" in the host, a missing scheme before ":" and a colon in the first segment of
// a relative path.
std::optional<Url> parseUrl(std::string_view text);

// Resolves `ref` against `base` (RFC 3986, 5.2), removing dot segments from the result's path
// also when `ref` is absolute. An empty reference gives the base, query and fragment included.
Url resolveReference(const Url& base, const Url& ref);

// Serialises: scheme lower-case, user and host as written, the path as written where that is a
// valid encoding of it and percent-encoded otherwise, query and fragment as written.
std::string toString(const Url& url);

// A host text as a URL's authority holds it ("h", "h:80", "[::1]", "[::1]:80"): the host, without
// brackets, and the port text, empty when none is written. A text with more than one colon
// outside brackets (an IPv6 address written bare) is all host.
struct HostAndPort {
  std::string_view host;
  std::string_view port;
};
HostAndPort splitHostPort(std::string_view text);

// Resolves a reference text against a base URL text. When the base or the reference does not
// parse, the reference text comes back unchanged.
std::string resolveURL(std::string_view base, std::string_view ref);

// `text` with the password of every URL in it ("scheme://user:password@host") shown as "***":
// what every line printed and every report file holds. The user name stays, so a reader can
// tell which account it was; a URL without a password is left as it is.
std::string hidePasswords(std::string_view text);
inline constexpr std::string_view kHiddenPassword = "***";

// "%XX" for one byte, upper-case hexadecimal as RFC 3986 recommends: every percent-escape the
// tool writes, in URLs and in the references of a rewritten manifest.
void appendPercentEscape(std::string& out, unsigned char byte);

}  // namespace plenvik
