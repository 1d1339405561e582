#include "mirror/layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "platform/case_fold.h"
#include "platform/paths.h"
#include "platform/parallel.h"
#include "platform/radix_sort.h"
#include "platform/text.h"
#include "platform/utf8.h"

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

// "~" and the 16 hex digits of a hash: what a shortened or own name carries to stay distinct.
void appendHashMark(std::string& out, uint64_t hash) {
  out += '~';
  for (int shift = 60; shift >= 0; shift -= 4) out += kHexDigits[(hash >> shift) & 0xF];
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
  appendHashMark(out, hash);
  out += ext;
}

// The sanitising steps without the length limit, appended to `out`.
void appendCleanName(std::string& out, std::string_view s) {
  const std::size_t from = out.size();
  for (const char c : s) out += kUnsafe[static_cast<unsigned char>(c)] ? '_' : c;
  while (out.size() > from && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.size() == from) out += '_';
}

// Whether a name cannot stand as it is on every file system a copy may be put on, so that the
// copy is the same everywhere: bytes that are not UTF-8 (Windows cannot name a file by them),
// control characters (Windows refuses them), a name Windows keeps for a device ("nul", "CON.m4s").
bool needsNameOfItsOwn(std::string_view name) {
  bool beyondAscii = false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
    beyondAscii = beyondAscii || b >= 0x80;
  }
  return (beyondAscii && !isValidUtf8(name)) || isWinDeviceName(name);
}

// Replaces the name held in out[from..] by one of its own: its control characters and bytes
// that are not UTF-8 become "_", and "~" and a digest of the name go before its first dot (after
// the word that would name a device: "aux.tar.gz" becomes "aux~<digest>.tar.gz").
void giveNameOfItsOwn(std::string& out, std::size_t from) {
  const std::string name = out.substr(from);
  out.resize(from);
  uint32_t code = 0;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = utf8At(name, i, code);
    if (length == 0 || code < 0x20 || code == 0x7F) {
      out += '_';
    } else {
      out.append(name, i, length);
    }
    i += length == 0 ? 1 : length;
  }
  std::size_t mark = out.find('.', from + 1);
  if (mark == std::string::npos) mark = out.size();
  const std::string tail = out.substr(mark);
  out.resize(mark);
  appendHashMark(out, fnv1a64(name));
  out += tail;
}

void appendSafeName(std::string& out, std::string_view s) {
  const std::size_t from = out.size();
  appendCleanName(out, s);
  if (needsNameOfItsOwn(std::string_view(out).substr(from))) giveNameOfItsOwn(out, from);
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

namespace {

// A last name that maps the same whatever directory it is in: no escapes to decode, nothing a
// URL or the mapping treats apart.
bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (!isAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

}  // namespace

const std::string& PlaceMapper::operator()(std::string_view urlText) {
  const std::size_t slash = urlText.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? std::string_view() : urlText.substr(slash + 1);
  const bool plain = plainName(name);
  std::string& place = place_;
  if (known_ && plain && urlText.substr(0, slash + 1) == dirText_) {
    place.assign(dirPlace_);
    if (!place.empty()) place += '/';
    appendSafeName(place, name);
    return place;
  }
  const std::optional<Url> u = parseUrl(urlText);
  if (!u) return place = sanitizeSeg(winBaseName(urlText));
  place = mapLocal(origin_, *u);
  // Remembered only where the whole URL is its directory's text and the name: every other URL
  // with that directory and a plain name then parses to the same host and to that directory's
  // path followed by its name, which the mapping turns into the directory's place and the name.
  known_ = false;
  const std::string_view path = u->path;
  if (plain && !u->hasQuery && !u->hasFragment && u->opaque.empty() &&
      path.size() > name.size() && path.ends_with(name) &&
      path[path.size() - name.size() - 1] == '/') {
    const std::string suffix = sanitizeSeg(name);
    if (place == suffix) {
      dirPlace_.clear();
      known_ = true;
    } else if (place.size() > suffix.size() && place.ends_with(suffix) &&
               place[place.size() - suffix.size() - 1] == '/') {
      dirPlace_.assign(place, 0, place.size() - suffix.size() - 1);
      known_ = true;
    }
    if (known_) dirText_.assign(urlText.substr(0, slash + 1));
  }
  return place;
}

std::string localRootRel(const Layout& layout, std::string_view urlText) {
  if (!layout.own.empty()) {
    if (const auto it = layout.own.find(urlText); it != layout.own.end()) return it->second;
  }
  return localRootRel(layout.origin, urlText);
}

namespace {

// Places are told apart as a file system that ignores letter case tells them apart (NTFS:
// simple case folding, so "É" and "é" are one name there).
uint64_t foldedHash(std::string_view path) { return caseFoldedHash(path); }

// Whether two URLs on one place differ only in what the mapping drops on purpose: a fragment,
// and on the base origin the query. Those are one file to the origin's mapping, by design.
bool differOnlyInDroppedParts(const BaseOrigin& origin, std::string_view a, std::string_view b) {
  a = a.substr(0, a.find('#'));
  b = b.substr(0, b.find('#'));
  if (a == b) return true;
  if (a.substr(0, a.find('?')) != b.substr(0, b.find('?'))) return false;
  const std::optional<Url> u = parseUrl(a);
  return u && !origin.host.empty() && u->host == origin.host && u->scheme == origin.scheme;
}

// `path` with "~" and 16 hex digits of a digest of `url` (and the attempt, after the first)
// before the extension of its last name; the name is kept within kMaxNameBytes.
std::string ownNameFor(std::string_view path, std::string_view url, int attempt) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(nameAt);
  const std::string_view ext = keptExtension(name);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  const std::size_t room = kMaxNameBytes - 1 - 16 - ext.size();
  if (stem.size() > room) {
    std::size_t cut = room;
    for (int i = 0; i < 3 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80; ++i) --cut;
    stem = stem.substr(0, cut);
  }
  uint64_t hash = fnv1a64(url);
  if (attempt > 0) hash = fnv1a64(std::string(url) + "#" + std::to_string(attempt));
  std::string out(path.substr(0, nameAt));
  out += stem;
  appendHashMark(out, hash);
  out += ext;
  return out;
}

}  // namespace

namespace {

// The references that claim places, read through the caller's accessor.
struct References {
  std::size_t count;
  const ReferenceAt& at;
  std::size_t size() const { return count; }
  std::string_view operator[](std::size_t i) const { return at(i); }
};

// The digests of every reference's place and of every directory above one, each sorted, and
// the references whose place digest meets another's or a directory's.
struct PlaceDigests {
  std::vector<uint64_t> files;
  std::vector<uint64_t> dirs;
  std::vector<std::pair<uint64_t, uint32_t>> met;  // place digest, reference; sorted

  bool isDir(uint64_t h) const { return std::binary_search(dirs.begin(), dirs.end(), h); }
  bool isPlace(uint64_t h) const { return std::binary_search(files.begin(), files.end(), h); }
};

// The digests of the references' places; references without a place go to `noFile`.
PlaceDigests digestPlaces(const BaseOrigin& origin, const References& references,
                          std::vector<uint32_t>& noFile) {
  PlaceDigests d;
  // Mapped in parts on several threads; a part's mapper learns its own directories.
  const std::size_t n = references.size();
  struct Part {
    std::vector<uint32_t> noFile;
    std::vector<uint64_t> dirs;
  };
  std::vector<Part> parts(partsFor(n, std::size_t{1} << 15));
  d.files.resize(n);
  inParts(n, parts.size(), [&](std::size_t k, std::size_t from, std::size_t to) {
    Part& part = parts[k];
    std::string lastParent;
    PlaceMapper placeOf(origin);
    for (std::size_t i = from; i < to; ++i) {
      const std::string& place = placeOf(references[i]);
      if (place.empty()) {
        part.noFile.push_back(static_cast<uint32_t>(i));
        continue;
      }
      d.files[i] = foldedHash(place);
      const std::size_t slash = place.rfind('/');
      if (slash == std::string::npos) continue;
      const std::string_view parent = std::string_view(place).substr(0, slash);
      if (equalsCaseFolded(parent, lastParent)) continue;  // sorted lists share parents
      lastParent = parent;
      for (std::size_t at = place.find('/'); at != std::string::npos; at = place.find('/', at + 1))
        part.dirs.push_back(foldedHash(std::string_view(place).substr(0, at)));
    }
  });
  const std::size_t firstNoFile = noFile.size();
  for (const Part& part : parts) {
    noFile.insert(noFile.end(), part.noFile.begin(), part.noFile.end());
    d.dirs.insert(d.dirs.end(), part.dirs.begin(), part.dirs.end());
  }
  // The references without a place leave their slots.
  std::size_t kept = 0;
  auto skip = noFile.begin() + static_cast<std::ptrdiff_t>(firstNoFile);
  for (std::size_t i = 0; i < n; ++i) {
    if (skip != noFile.end() && *skip == i) {
      ++skip;
      continue;
    }
    d.files[kept++] = d.files[i];
  }
  d.files.resize(kept);
  sortByKeyInParts(d.files.data(), d.files.data() + d.files.size(), std::identity(), std::less<>());
  sortByKey(d.dirs.data(), d.dirs.data() + d.dirs.size(), std::identity(), std::less<>());
  d.dirs.erase(std::unique(d.dirs.begin(), d.dirs.end()), d.dirs.end());

  // Meetings are rare: only then are the places mapped again, to learn whose they are.
  std::vector<uint64_t> meeting;
  for (std::size_t run = 0; run < d.files.size();) {
    std::size_t end = run + 1;
    while (end < d.files.size() && d.files[end] == d.files[run]) ++end;
    if (end - run > 1 || d.isDir(d.files[run])) meeting.push_back(d.files[run]);
    run = end;
  }
  if (meeting.empty()) return d;
  PlaceMapper again(origin);
  for (std::size_t i = 0; i < references.size(); ++i) {
    const std::string& place = again(references[i]);
    if (place.empty()) continue;
    const uint64_t h = foldedHash(place);
    if (std::binary_search(meeting.begin(), meeting.end(), h))
      d.met.emplace_back(h, static_cast<uint32_t>(i));
  }
  std::sort(d.met.begin(), d.met.end());  // by digest, references in order within one
  return d;
}

// The references that must move to a name of their own, in order: those whose place is a
// directory's, or another reference's that differs in more than the parts mapping drops (those
// share the file, into `sharing`).
std::vector<uint32_t> conflictingPlaces(const BaseOrigin& origin,
                                        const References& references,
                                        const PlaceDigests& d,
                                        std::vector<std::pair<uint32_t, uint32_t>>& sharing) {
  std::vector<uint32_t> moving;
  for (std::size_t run = 0; run < d.met.size();) {
    std::size_t end = run + 1;
    while (end < d.met.size() && d.met[end].first == d.met[run].first) ++end;
    if (d.isDir(d.met[run].first)) {
      for (std::size_t k = run; k < end; ++k) moving.push_back(d.met[k].second);
    } else if (end - run > 1) {
      // Equal digests are rare: compare in full, first come first kept (the run is in order).
      std::vector<std::pair<std::string, uint32_t>> kept;
      for (std::size_t k = run; k < end; ++k) {
        const uint32_t i = d.met[k].second;
        const std::string place = localRootRel(origin, references[i]);
        const auto holder = std::find_if(kept.begin(), kept.end(), [&](const auto& h) {
          return equalsCaseFolded(h.first, place);
        });
        if (holder == kept.end()) {
          kept.emplace_back(place, i);
        } else if (differOnlyInDroppedParts(origin, references[holder->second], references[i])) {
          sharing.emplace_back(i, holder->second);
        } else {
          moving.push_back(i);
        }
      }
    }
    run = end;
  }
  std::sort(moving.begin(), moving.end());
  std::sort(sharing.begin(), sharing.end());
  return moving;
}

// A name of its own for each moving reference, clear of every place, directory and name given.
OwnNames ownNamesFor(const BaseOrigin& origin, const References& references,
                     const PlaceDigests& d, const std::vector<uint32_t>& moving) {
  OwnNames own;
  std::unordered_set<uint64_t> given;
  for (const uint32_t i : moving) {
    const std::string place = localRootRel(origin, references[i]);
    for (int attempt = 0;; ++attempt) {
      std::string name = ownNameFor(place, references[i], attempt);
      const uint64_t h = foldedHash(name);
      if (d.isPlace(h) || d.isDir(h) || !given.insert(h).second) continue;
      own.emplace(std::string(references[i]), std::move(name));
      break;
    }
  }
  return own;
}

}  // namespace

// Only a 64-bit digest of each place is kept while looking for conflicts, so a million
// references cost some 8 bytes each here. Places whose
// digests meet are compared in full. A place whose digest meets a directory's is taken for that
// directory without a full comparison: a false match (some 10^-7 at a million files) costs
// one name of its own that was not needed, which the rewriting follows like any other.
Claims claimPlaces(const BaseOrigin& origin, const std::vector<std::string_view>& list) {
  return claimPlaces(origin, list.size(), [&](std::size_t i) { return list[i]; });
}

Claims claimPlaces(const BaseOrigin& origin, std::size_t count, const ReferenceAt& reference) {
  const References references{count, reference};
  Claims claims;
  const PlaceDigests digests = digestPlaces(origin, references, claims.noFile);
  const std::vector<uint32_t> moving =
      conflictingPlaces(origin, references, digests, claims.sharing);
  claims.own = ownNamesFor(origin, references, digests, moving);
  return claims;
}

std::string localAbs(const Layout& layout, std::string_view outDir, std::string_view urlText) {
  return hostJoin(outDir, localRootRel(layout, urlText));
}

Result<std::string> fileTarget(const Layout& layout, std::string_view outDir,
                               std::string_view urlText) {
  const std::string local = localRootRel(layout, urlText);
  if (local.empty()) {
    return Error("no file name for " + std::string(urlText) + ": it names a directory");
  }
  return hostJoin(outDir, local);
}

}  // namespace plenvik
