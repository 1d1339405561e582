#include "platform/paths.h"

#include "platform/text.h"

namespace plenvik {
namespace {

bool isWinSep(char c) { return c == '\\' || c == '/'; }
bool isPosixSep(char c) { return c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume: a drive "D:" or a share "\\server\share" (either separator).
size_t winVolumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  if (p.size() < 5 || !isWinSep(p[0]) || !isWinSep(p[1]) || isWinSep(p[2])) return 0;
  size_t i = 3;
  while (i < p.size() && !isWinSep(p[i])) ++i;  // server
  if (i >= p.size()) return 0;
  const size_t shareStart = ++i;
  while (i < p.size() && !isWinSep(p[i])) ++i;  // share
  return i == shareStart ? 0 : i;
}

// The lexical cleaning shared by both rule sets; `vol` leading bytes are kept as they are
// (with "/" turned into `sep`).
std::string cleanAfterVolume(std::string_view path, size_t vol, char sep, bool (*isSep)(char)) {
  std::string out;
  out.reserve(path.size() + 1);
  for (size_t i = 0; i < vol; ++i) out += isSep(path[i]) ? sep : path[i];
  const std::string_view rest = path.substr(vol);
  const bool rooted = !rest.empty() && isSep(rest.front());
  if (rooted) out += sep;
  const size_t base = out.size();  // nothing before this is ever removed
  size_t dotdot = base;            // where ".." may no longer back up to
  size_t i = 0;
  while (i < rest.size()) {
    if (isSep(rest[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < rest.size() && !isSep(rest[end])) ++end;
    const std::string_view elem = rest.substr(i, end - i);
    i = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > dotdot) {
        size_t back = out.size() - 1;
        while (back > dotdot && out[back] != sep) --back;
        out.resize(back);
      } else if (!rooted) {
        if (out.size() > base) out += sep;
        out += "..";
        dotdot = out.size();
      }
      continue;
    }
    if (out.size() > base) out += sep;
    out.append(elem);
  }
  if (out.size() == vol) {
    // A bare share stays as it is; anything else that cleaned away becomes ".".
    if (vol > 2) return out;
    out += '.';
  }
  return out;
}

}  // namespace

std::string winBaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isWinSep(path.back())) path.remove_suffix(1);
  path.remove_prefix(winVolumeLength(path));
  for (size_t i = path.size(); i > 0; --i) {
    if (isWinSep(path[i - 1])) {
      path.remove_prefix(i);
      break;
    }
  }
  if (path.empty()) return "\\";
  return std::string(path);
}

std::string winClean(std::string_view path) {
  return cleanAfterVolume(path, winVolumeLength(path), '\\', isWinSep);
}

std::string winJoin(std::string_view dir, std::string_view rel) {
  if (rel.empty()) return winClean(dir);
  if (dir.empty()) return winClean(rel);
  std::string whole(dir);
  const char last = dir.back();
  if (!isWinSep(last) && last != ':') whole += '\\';
  whole.append(rel);
  return winClean(whole);
}

std::string posixClean(std::string_view path) { return cleanAfterVolume(path, 0, '/', isPosixSep); }

std::string posixJoin(std::string_view dir, std::string_view rel) {
  if (rel.empty()) return posixClean(dir);
  if (dir.empty()) return posixClean(rel);
  std::string whole(dir);
  if (dir.back() != '/') whole += '/';
  whole.append(rel);
  return posixClean(whole);
}

std::string hostJoin(std::string_view dir, std::string_view localPath) {
#ifdef _WIN32
  return winJoin(dir, localPath);  // winClean turns the local path's "/" into "\\"
#else
  return posixJoin(dir, localPath);
#endif
}

std::string hostShownJoin(std::string_view typedDir, std::string_view localPath) {
#ifdef _WIN32
  return winJoin(typedDir, localPath);
#else
  std::string shown(typedDir);
  shown += '/';
  shown.append(localPath);
  return shown;
#endif
}

std::string winFileUrlPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  if (winVolumeLength(path) == 2) out += '/';  // a drive: "/C:/..."
  for (const char c : path) out += c == '\\' ? '/' : c;
  return out;
}

std::string hostFileUrlPath(std::string_view path) {
#ifdef _WIN32
  return winFileUrlPath(path);
#else
  return std::string(path);
#endif
}

bool isWinDeviceName(std::string_view name) {
  // Windows reads the name up to its first dot, trailing blanks ignored. No allocation: the
  // layout asks this of every name it makes.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.size() < 3) return false;
  const auto is = [&](std::string_view word) { return equalsIgnoringAsciiCase(name, word); };
  if (name.size() == 3) return is("con") || is("prn") || is("aux") || is("nul");
  if (is("conin$") || is("conout$")) return true;
  const std::string_view prefix = name.substr(0, 3);
  if (!equalsIgnoringAsciiCase(prefix, "com") && !equalsIgnoringAsciiCase(prefix, "lpt"))
    return false;
  const std::string_view number = name.substr(3);
  // The digits 1-9, and the superscripts one, two and three (UTF-8) that Windows counts too.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
         number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace plenvik
