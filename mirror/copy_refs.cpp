#include "mirror/copy_refs.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>

#include "manifest/template.h"
#include "mirror/xml_text.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// A token's number has at most this many digits: a template holds far fewer placeholders than
// 10^8, and a number this long cannot overflow while it is read. Longer runs are no token.
constexpr size_t kMaxTokenDigits = 8;

// Where the copy stands when a reference is tried: deep enough that climbing out shows.
constexpr std::string_view kCopyRoot = "file:///copy/";
constexpr std::string_view kCopyRootPath = "/copy/";

std::vector<std::string_view> splitPieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

std::string_view lastPiece(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joinLocal(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (name.empty()) return std::string(dir);
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

// The URL at which the copy holds `place`, for resolving references against it.
std::string copyURL(const CopyPlace& place) {
  std::string url(kCopyRoot);
  if (!place.dir.empty()) url += encodeReference(place.dir) + "/";
  url += encodeReference(place.file);
  return url;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters that may stand for a placeholder in a file name and mean the same there as in
// the URL: nothing that resolution, percent-decoding, sanitising or trimming would change.
bool isInertValue(std::string_view value) {
  if (value.empty() || value.back() == '.' || value.find_first_not_of('.') == std::string::npos)
    return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!&'()+,;=@").find(c) != std::string_view::npos;
  });
}

// The longest text a number or time placeholder can expand to: a signed 64-bit value is at most
// 20 characters, and a width pads it further.
std::string longestNumber(std::string_view placeholder) {
  size_t width = 0;
  const size_t percent = placeholder.find('%');
  if (percent != std::string_view::npos) {
    for (size_t i = percent + 1; i < placeholder.size() && placeholder[i] >= '0' &&
                                 placeholder[i] <= '9' && width <= kMaxPlaceholderWidth;
         ++i) {
      width = width * 10 + static_cast<size_t>(placeholder[i] - '0');
    }
  }
  return std::string(std::max<size_t>(width, 20), '9');
}

}  // namespace

std::string CopyPlace::localPath() const { return joinLocal(dir, file); }

CopyPlace copyPlaceOf(const Layout& layout, std::string_view url) {
  const std::optional<Url> u = parseUrl(url);
  const bool directory = u && u->opaque.empty() && (u->path.empty() || u->rawPath.ends_with('/'));
  if (!directory) return filePlace(localRootRel(layout, url));
  // Where a name resolved against this URL is stored, as the downloads resolve it.
  const std::string probe = localRootRel(layout, resolveURL(url, "p"));
  if (probe == "p") return CopyPlace{};
  if (probe.ends_with("/p")) return CopyPlace{probe.substr(0, probe.size() - 2), {}};
  return CopyPlace{localRootRel(layout, url), {}};
}

CopyPlace filePlace(std::string_view localPath) {
  const size_t slash = localPath.rfind('/');
  if (slash == std::string_view::npos) return CopyPlace{{}, std::string(localPath)};
  return CopyPlace{std::string(localPath.substr(0, slash)),
                   std::string(localPath.substr(slash + 1))};
}

CopyResolver::CopyResolver(const CopyPlace& from) : base_(parseUrl(copyURL(from))) {}

bool CopyResolver::leadsTo(std::string_view text, std::string_view target, bool directory) const {
  const std::optional<Url> ref = parseUrl(text);
  // A file server ignores a query, but a player reading local files takes it for part of the
  // name: a text with one is written without it.
  if (!base_ || !ref || ref->hasQuery) return false;
  const Url reached = resolveReference(*base_, *ref);
  if (reached.scheme != "file" || !reached.host.empty()) return false;
  std::string want(kCopyRootPath);
  want += target;
  if (directory && !target.empty()) want += '/';
  return reached.path == want;
}

std::string posixRel(std::string_view dir, std::string_view target) {
  if (dir.empty() || dir == ".") return std::string(target);
  const std::vector<std::string_view> from = splitPieces(dir);
  const std::vector<std::string_view> to = splitPieces(target);
  std::size_t shared = 0;
  while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
  std::string out;
  for (std::size_t i = shared; i < from.size(); ++i) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (std::size_t i = shared; i < to.size(); ++i) {
    if (!out.empty()) out += '/';
    out.append(to[i]);
  }
  return out.empty() ? "." : out;
}

std::string referenceTo(const CopyPlace& from, std::string_view target, bool directory,
                        bool isTemplate) {
  std::string rel = posixRel(from.dir, target);
  if (directory) return rel.empty() || rel == "." ? "./" : encodeReference(rel, isTemplate) + "/";
  const std::string_view tail = lastPiece(rel);
  if (!target.empty() && (tail == "." || tail == "..")) {
    // "." or ".." would read as a directory and lose the last name in resolution; name the
    // file through its parent instead.
    rel = (rel == "." ? std::string() : rel + "/") + "../" + std::string(lastPiece(target));
  }
  return encodeReference(rel, isTemplate);
}

std::string encodeReference(std::string_view localRel, bool isTemplate) {
  std::string out;
  out.reserve(localRel.size() + 8);
  const auto escape = [&](unsigned char b) { appendPercentEscape(out, b); };
  for (size_t i = 0; i < localRel.size();) {
    const auto b = static_cast<unsigned char>(localRel[i]);
    if (b >= 0x80) {
      // A character XML cannot carry, or bytes that are no character, go as escapes.
      uint32_t cp = 0;
      const size_t n = utf8At(localRel, i, cp);
      if (n > 0 && isXmlChar(cp)) {
        out.append(localRel.substr(i, n));
        i += n;
      } else {
        escape(b);
        ++i;
      }
      continue;
    }
    if (b < 0x21 || b == 0x7F || b == '%' || b == '#' || b == '?' || (isTemplate && b == '$'))
      escape(b);
    else
      out += static_cast<char>(b);
    ++i;
  }
  return out;
}

// ---- placeholders ----

namespace {

// A letter run that occurs neither in the value nor in its percent-decoded form, so that no
// text of the value can be mistaken for a token after mapping.
std::string pickMark(std::string_view value) {
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && isHex(value[i + 1]) && isHex(value[i + 2])) {
      decoded += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  std::string mark = "QzPh";
  while (value.find(mark) != std::string_view::npos || decoded.find(mark) != std::string::npos)
    mark += 'q';
  return mark;
}

}  // namespace

PlaceholderGuard::PlaceholderGuard(std::string_view value) : mark_(pickMark(value)) {
  std::string text(value);
  tokenizeAll(text, "$$");
  tokenizeFormatted(text);
  for (const TemplateIdentifierInfo& info : kTemplateIdentifiers)
    tokenizeAll(text, "$" + std::string(info.name) + "$");
  text_ = std::move(text);
}

std::string PlaceholderGuard::substitute(
    std::string_view mapped, const std::function<std::string(std::string_view)>& value) const {
  std::string out;
  out.reserve(mapped.size() + 16);
  std::size_t i = 0;
  while (i < mapped.size()) {
    const std::size_t at = mapped.find(mark_, i);
    if (at == std::string_view::npos) break;
    out.append(mapped.substr(i, at - i));
    std::size_t digitsEnd = at + mark_.size();
    while (digitsEnd < mapped.size() && mapped[digitsEnd] >= '0' && mapped[digitsEnd] <= '9')
      ++digitsEnd;
    const std::string_view digits = mapped.substr(at + mark_.size(), digitsEnd - at - mark_.size());
    if (!digits.empty() && digits.size() <= kMaxTokenDigits &&
        mapped.substr(digitsEnd).starts_with(mark_)) {
      std::size_t index = 0;
      for (const char d : digits) index = index * 10 + static_cast<std::size_t>(d - '0');
      if (index < originals_.size()) {
        out += value(originals_[index]);
        i = digitsEnd + mark_.size();
        continue;
      }
    }
    out.append(mapped.substr(at, mark_.size()));
    i = at + mark_.size();
  }
  out.append(mapped.substr(std::min(i, mapped.size())));
  return out;
}

std::string PlaceholderGuard::restore(std::string_view mapped) const {
  return substitute(mapped, [](std::string_view original) { return std::string(original); });
}

std::string PlaceholderGuard::token(std::string_view original) {
  std::string t = mark_ + std::to_string(originals_.size()) + mark_;
  originals_.emplace_back(original);
  return t;
}

void PlaceholderGuard::tokenizeAll(std::string& text, std::string_view what) {
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    const std::string t = token(what);
    text.replace(at, what.size(), t);
    at += t.size();
  }
}

// Width-formatted placeholders; a formatted RepresentationID is never expanded, so it stays.
void PlaceholderGuard::tokenizeFormatted(std::string& text) {
  const RE2& formatted = formattedPlaceholderPattern();
  std::string out;
  re2::StringPiece input(text);
  re2::StringPiece match[2];
  std::size_t pos = 0;
  while (formatted.Match(input, pos, input.size(), RE2::UNANCHORED, match, 2)) {
    const std::size_t start = static_cast<std::size_t>(match[0].data() - input.data());
    out.append(text, pos, start - pos);
    if (!placeholderOf(std::string_view(match[0].data(), match[0].size()))->info->takesWidth)
      out.append(match[0].data(), match[0].size());
    else
      out += token(std::string_view(match[0].data(), match[0].size()));
    pos = start + match[0].size();
  }
  out.append(text, pos);
  text = std::move(out);
}

std::string fillInitializationNumbers(std::string_view pattern) {
  const PlaceholderGuard guard(pattern);
  return guard.substitute(guard.text(), [](std::string_view placeholder) -> std::string {
    const std::optional<Placeholder> p = placeholderOf(placeholder);
    if (!p || !p->info->perSegment) return std::string(placeholder);
    if (!p->formatted) return "0";
    const std::string filled = expandFmtPlaceholders(placeholder, 0, 0, "");
    return filled != placeholder ? filled : std::string(placeholder);
  });
}

bool widthsReadAlike(std::string_view pattern) {
  // A formatted RepresentationID, which no one expands, is passed over from its closing "$" on,
  // so that a placeholder that begins there is still judged.
  const RE2& formatted = formattedPlaceholderPattern();
  const re2::StringPiece input(pattern.data(), pattern.size());
  re2::StringPiece groups[4];
  size_t from = 0;
  while (from < pattern.size() &&
         formatted.Match(input, from, pattern.size(), RE2::UNANCHORED, groups, 4)) {
    const std::string_view match(groups[0].data(), groups[0].size());
    const size_t at = static_cast<size_t>(groups[0].data() - pattern.data());
    if (!placeholderOf(match)->info->takesWidth) {
      from = at + match.size() - 1;
      continue;
    }
    if (!std::string_view(groups[2].data(), groups[2].size()).starts_with('0') ||
        groups[3].data() != nullptr)
      return false;
    from = at + match.size();
  }
  return true;
}

bool templateMapsPlaceholderWise(const BaseOrigin& origin, std::string_view base,
                                 std::string_view pattern, std::string_view id,
                                 std::string_view bandwidth) {
  const PlaceholderGuard guard(pattern);
  bool inert = true;
  // The longest value of each placeholder; a name that stays within the length limit with these
  // stays within it with any shorter ones.
  const auto longest = [&](std::string_view placeholder) -> std::string {
    const std::optional<Placeholder> p = placeholderOf(placeholder);
    if (!p) return "$";  // "$$"
    if (!p->formatted && !p->info->perSegment) {
      const std::string_view value =
          p->info->identifier == TemplateIdentifier::RepresentationID ? id : bandwidth;
      inert = inert && isInertValue(value);
      return std::string(value);
    }
    if (!p->formatted) return longestNumber(placeholder);
    const std::string formatted = expandFmtPlaceholders(placeholder, 0, 0, bandwidth);
    if (formatted == placeholder) {
      inert = false;  // a width beyond what is ever expanded: the text stays as written
      return formatted;
    }
    return p->info->perSegment ? longestNumber(placeholder) : formatted;
  };
  const std::string mapped = localRootRel(origin, resolveURL(base, guard.text()));
  const std::string expandedThenMapped =
      localRootRel(origin, resolveURL(base, guard.substitute(guard.text(), longest)));
  const std::string mappedThenExpanded = guard.substitute(mapped, longest);
  if (!inert || expandedThenMapped != mappedThenExpanded) return false;
  // Short values can make a name Windows keeps for a device, which gets a name of its own:
  // "COM$Number$.m4s" is a device's name for the numbers 1 to 9 and a file's from 10 on.
  const auto one = [&](std::string_view placeholder) -> std::string {
    const std::optional<Placeholder> p = placeholderOf(placeholder);
    if (!p || !p->info->perSegment) return longest(placeholder);
    return p->formatted ? expandFmtPlaceholders(placeholder, 1, 1, bandwidth) : "1";
  };
  return localRootRel(origin, resolveURL(base, guard.substitute(guard.text(), one))) ==
         guard.substitute(mapped, one);
}

}  // namespace plenvik
