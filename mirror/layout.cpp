#include "mirror/layout.h"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/paths.h"

namespace plenvik {
namespace {

// The bytes that never stand in a name: the Windows-reserved punctuation, line breaks, and
// NUL, which the C file APIs would take as the end of the path.
constexpr std::array<bool, 256> kUnsafe = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : std::string_view("\\:*?\"<>|\n\r")) t[c] = true;
  t[0] = true;
  return t;
}();

constexpr std::string_view kHexDigits = "0123456789abcdef";

uint64_t fnv1a64(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The extension worth keeping on a shortened name: a short alphanumeric tail after the last
// dot, such as ".m4s"; a dot inside a query value ("exp=1.5&sig=...") yields none.
std::string_view keptExtension(std::string_view name) {
  constexpr std::size_t kMaxExtension = 16;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtension) return {};
  const std::string_view ext = name.substr(dot);
  if (ext.size() < 2) return {};
  for (const char c : ext.substr(1)) {
    if (!isAlnum(c)) return {};
  }
  return ext;
}

// Shortens the name held in out[from..] in place when it is too long. Deterministic, so the
// downloader and the rewriter, which both come through here, agree on the name.
void fitName(std::string& out, std::size_t from) {
  const std::string_view name = std::string_view(out).substr(from);
  if (name.size() <= kMaxNameBytes) return;
  const uint64_t hash = fnv1a64(name);
  const std::string ext(keptExtension(name));
  std::size_t cut = kMaxNameBytes - 1 - 16 - ext.size();
  // Never split a multi-byte character: back up over continuation bytes (at most three).
  for (int i = 0; i < 3 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++i) --cut;
  out.resize(from + cut);
  out += '~';
  for (int shift = 60; shift >= 0; shift -= 4) out += kHexDigits[(hash >> shift) & 0xF];
  out += ext;
}

// The sanitising steps without the length limit, appended to `out`.
void appendCleanName(std::string& out, std::string_view s) {
  const std::size_t from = out.size();
  for (const char c : s) out += kUnsafe[static_cast<unsigned char>(c)] ? '_' : c;
  while (out.size() > from && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.size() == from) out += '_';
}

void appendSafeName(std::string& out, std::string_view s) {
  const std::size_t from = out.size();
  appendCleanName(out, s);
  fitName(out, from);
}

void appendSafeRel(std::string& out, std::string_view p) {
  bool first = true;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view piece = p.substr(start, end - start);
    if (!piece.empty() && piece != "." && piece != "..") {
      if (!first) out += '/';
      first = false;
      appendSafeName(out, piece);
    }
    start = end + 1;
  }
}

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

BaseOrigin baseOriginOf(std::string_view manifestURL) {
  BaseOrigin origin;
  const std::optional<Url> u = parseUrl(manifestURL);
  if (!u) return origin;
  origin.scheme = u->scheme;
  origin.host = u->host;
  const std::size_t slash = u->path.rfind('/');
  const std::string dir =
      posixClean(slash == std::string::npos ? std::string_view()
                                            : std::string_view(u->path).substr(0, slash + 1));
  if (dir != "/" && dir != ".") origin.dirPath = dir;
  return origin;
}

std::string sanitizeSeg(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 1);
  appendSafeName(out, s);
  return out;
}

std::string sanitizeRel(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  appendSafeRel(out, p);
  return out;
}

std::string mapLocal(const BaseOrigin& origin, const Url& u) {
  std::string out;
  const std::string_view path = u.path;
  if (!origin.host.empty() && u.host == origin.host && u.scheme == origin.scheme) {
    const std::string_view dir = origin.dirPath;
    if (!dir.empty() && path.size() > dir.size() && path.starts_with(dir) &&
        path[dir.size()] == '/') {
      appendSafeRel(out, path.substr(dir.size() + 1));
    } else {
      appendSafeRel(out, path.starts_with('/') ? path.substr(1) : path);
    }
    return out;
  }

  out.reserve(9 + u.host.size() + path.size() + u.rawQuery.size() + 2);
  out += "external/";
  appendSafeName(out, u.host);
  std::string rest(trimSlashes(path));
  if (!u.rawQuery.empty()) {
    // The query joins the last name before the length limit applies, and a "/" in it makes
    // further levels, so the limit is applied to each level by appendSafeRel.
    rest += '_';
    appendCleanName(rest, u.rawQuery);
  }
  const std::size_t hostEnd = out.size();
  out += '/';
  appendSafeRel(out, rest);
  if (out.size() == hostEnd + 1) out.resize(hostEnd);
  return out;
}

std::string localRootRel(const BaseOrigin& origin, std::string_view urlText) {
  if (const std::optional<Url> u = parseUrl(urlText)) return mapLocal(origin, *u);
  return sanitizeSeg(winBaseName(urlText));
}

std::string localAbs(const BaseOrigin& origin, std::string_view outDir, std::string_view urlText) {
  return hostJoin(outDir, localRootRel(origin, urlText));
}

Result<std::string> fileTarget(const BaseOrigin& origin, std::string_view outDir,
                               std::string_view urlText) {
  const std::string local = localRootRel(origin, urlText);
  if (local.empty()) {
    return Error("no file name for " + std::string(urlText) + ": it names a directory");
  }
  return hostJoin(outDir, local);
}

}  // namespace plenvik
