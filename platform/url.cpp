#include "platform/url.h"

#include <cstdint>

#include "platform/text.h"

namespace plenvik {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool hasControl(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

enum class Part { kPath, kHost };

// Decodes percent-escapes into `out`. In a host an escape may only stand for a byte of a
// multi-byte character or for "%" itself (an IPv6 zone), so a decoded host can never hold a
// "/" or other delimiter that the writing did not show.
bool percentDecode(std::string_view s, Part part, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    const int byte = hi * 16 + lo;
    if (part == Part::kHost && byte < 0x80 && byte != '%') return false;
    out += static_cast<char>(byte);
    i += 2;
  }
  return true;
}

bool escapesValid(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// Characters that may stand unescaped in a written path (escapes are checked separately).
bool pathCharValid(char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '[':
    case ']':
    case '%':
      return true;
    default:
      return false;
  }
}

// Characters that the serialiser leaves alone when it has to encode a decoded path.
bool pathCharKept(char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}


// A written path that holds bytes not allowed unescaped (a space, non-ASCII) keeps its own
// escapes, so that an escaped "/" stays escaped, and only the offending bytes are escaped.
std::string escapeInvalidPathBytes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 16);
  for (const char c : raw) {
    if (pathCharValid(c)) {
      out += c;
    } else {
      appendPercentEscape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string encodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 16);
  for (const char c : path) {
    if (pathCharKept(c)) {
      out += c;
    } else {
      appendPercentEscape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string encodeLoose(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '%' || c == '#') {
      appendPercentEscape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

bool allDigits(std::string_view s) {
  for (const char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Checks the host and port as written and decodes the host.
bool parseHost(std::string_view raw, std::string& host) {
  if (!raw.empty() && raw.front() == '[') {
    const size_t close = raw.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = raw.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !allDigits(after.substr(1)))) return false;
  } else {
    if (raw.find_first_of("[]") != std::string_view::npos) return false;
    const size_t colon = raw.rfind(':');
    if (colon != std::string_view::npos && !allDigits(raw.substr(colon + 1))) return false;
  }
  return percentDecode(raw, Part::kHost, host);
}

bool parseAuthority(std::string_view authority, Url& u) {
  u.hasAuthority = true;
  std::string_view hostPart = authority;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (!escapesValid(user)) return false;
    u.hasUser = true;
    u.user = user;
    hostPart = authority.substr(at + 1);
  }
  if (!parseHost(hostPart, u.host)) return false;
  u.rawHost = hostPart;
  return true;
}

// Splits off "scheme:" when the text begins with one; returns false for a text that begins
// with ":" (a scheme is missing).
bool splitScheme(std::string_view& rest, std::string& scheme) {
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isAlpha(c)) continue;
    if (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return false;
      scheme.assign(rest.substr(0, i));
      for (char& s : scheme) s = asciiLower(s);
      rest.remove_prefix(i + 1);
    }
    return true;
  }
  return true;
}

// The path as it goes on the wire: the stored valid encoding, else an encoding of the path.
std::string escapedPath(const Url& u) {
  if (!u.rawPath.empty()) {
    std::string decoded;
    if (percentDecode(u.rawPath, Part::kPath, decoded) && decoded == u.path) return u.rawPath;
  }
  return encodePath(u.path);
}

void setEscapedPath(Url& u, std::string escaped) {
  if (!percentDecode(escaped, Part::kPath, u.path)) {
    // Only reachable for hand-built URLs whose raw path was not a valid encoding.
    u.path = escaped;
    u.rawPath.clear();
    return;
  }
  u.rawPath = std::move(escaped);
}

void popLastSegment(std::string& out) {
  const size_t slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986, 5.2.4, on the escaped path, so an escaped "/" or "." is an ordinary character.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      out += '/';
      break;
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      popLastSegment(out);
    } else if (in == "/..") {
      popLastSegment(out);
      out += '/';
      break;
    } else if (in == "." || in == "..") {
      break;
    } else {
      const size_t end = in.find('/', in.front() == '/' ? 1 : 0);
      const size_t n = end == std::string_view::npos ? in.size() : end;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

std::string mergePaths(const Url& base, std::string_view basePath, std::string_view refPath) {
  std::string merged;
  if (base.hasAuthority && basePath.empty()) {
    merged = "/";
  } else if (const size_t slash = basePath.rfind('/'); slash != std::string_view::npos) {
    merged.assign(basePath.substr(0, slash + 1));
  }
  merged.append(refPath);
  return merged;
}

}  // namespace

std::optional<Url> parseUrl(std::string_view text) {
  if (hasControl(text)) return std::nullopt;
  Url u;
  std::string_view rest = text;

  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view raw = rest.substr(hash + 1);
    if (!percentDecode(raw, Part::kPath, u.fragment)) return std::nullopt;
    u.hasFragment = true;
    u.rawFragment = raw;
    rest = rest.substr(0, hash);
  }
  if (!splitScheme(rest, u.scheme)) return std::nullopt;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (!u.scheme.empty() && !rest.starts_with('/')) {
    u.opaque = rest;
    return u;
  }
  if (u.scheme.empty() && !rest.starts_with('/')) {
    // "a:b" would read as a scheme; a relative path cannot hold a colon in its first segment.
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (!parseAuthority(authority, u)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!percentDecode(rest, Part::kPath, u.path)) return std::nullopt;
  u.rawPath = escapeInvalidPathBytes(rest);
  return u;
}

Url resolveReference(const Url& base, const Url& ref) {
  if (!ref.scheme.empty() || ref.hasAuthority) {
    Url t = ref;
    if (t.scheme.empty()) t.scheme = base.scheme;
    if (t.opaque.empty()) setEscapedPath(t, removeDotSegments(escapedPath(ref)));
    return t;
  }

  Url t = base;
  const std::string refPath = escapedPath(ref);
  if (refPath.empty()) {
    if (ref.hasQuery) {
      t.hasQuery = true;
      t.rawQuery = ref.rawQuery;
    }
    if (ref.hasFragment || ref.hasQuery) {
      t.hasFragment = ref.hasFragment;
      t.fragment = ref.fragment;
      t.rawFragment = ref.rawFragment;
    }
    return t;
  }

  if (refPath.front() == '/') {
    setEscapedPath(t, removeDotSegments(refPath));
  } else {
    // An opaque base has no directory to merge with.
    const std::string basePath = base.opaque.empty() ? escapedPath(base) : std::string();
    setEscapedPath(t, removeDotSegments(mergePaths(base, basePath, refPath)));
  }
  t.opaque.clear();
  t.hasQuery = ref.hasQuery;
  t.rawQuery = ref.rawQuery;
  t.hasFragment = ref.hasFragment;
  t.fragment = ref.fragment;
  t.rawFragment = ref.rawFragment;
  return t;
}

std::string toString(const Url& url) {
  std::string s;
  s.reserve(url.scheme.size() + url.rawHost.size() + url.rawPath.size() + url.rawQuery.size() + 8);
  for (const char c : url.scheme) s += asciiLower(c);
  if (!url.scheme.empty()) s += ':';

  if (!url.opaque.empty()) {
    s += url.opaque;
  } else {
    const bool authority = url.hasAuthority || url.hasUser || !url.host.empty();
    if (authority) {
      s += "//";
      if (url.hasUser) {
        s += url.user;
        s += '@';
      }
      s += url.rawHost.empty() ? encodeLoose(url.host) : url.rawHost;
    }
    const std::string path = escapedPath(url);
    if (authority && !path.empty() && path.front() != '/') s += '/';
    // Without an authority, a path that begins with "//" would read back as one; "/." keeps
    // it a path and goes again when dot segments are removed.
    if (!authority && path.starts_with("//")) s += "/.";
    if (s.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) s += "./";
    s += path;
  }
  if (url.hasQuery) {
    s += '?';
    s += url.rawQuery;
  }
  if (url.hasFragment) {
    s += '#';
    s += url.rawFragment.empty() ? encodeLoose(url.fragment) : url.rawFragment;
  }
  return s;
}

HostAndPort splitHostPort(std::string_view text) {
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return {text.substr(1), {}};
    const std::string_view after = text.substr(close + 1);
    return {text.substr(1, close - 1), after.starts_with(':') ? after.substr(1) : std::string_view()};
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    return {text, {}};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string resolveURL(std::string_view base, std::string_view ref) {
  const std::optional<Url> b = parseUrl(base);
  if (!b) return std::string(ref);
  const std::optional<Url> r = parseUrl(ref);
  if (!r) return std::string(ref);
  return toString(resolveReference(*b, *r));
}

void appendPercentEscape(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

namespace {

// An authority ends where the URL parser ends it (a path, query or fragment begins) and where
// no URL goes on (white space, a control character). A quote or bracket does not end it: a
// password may hold one, and hiding a little more than a URL costs nothing.
bool endsAuthority(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#';
}

}  // namespace

std::string hidePasswords(std::string_view text) {
  std::string out;
  size_t copied = 0;  // text before this is in out already
  for (size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark + 3)) {
    const size_t start = mark + 3;
    size_t end = start;
    while (end < text.size() && !endsAuthority(text[end])) ++end;
    const std::string_view authority = text.substr(start, end - start);
    const size_t at = authority.rfind('@');
    const size_t colon = authority.substr(0, at == std::string_view::npos ? 0 : at).find(':');
    if (at == std::string_view::npos || colon == std::string_view::npos || colon + 1 == at) continue;
    out.append(text.substr(copied, start + colon + 1 - copied));
    out += kHiddenPassword;
    copied = start + at;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace plenvik
