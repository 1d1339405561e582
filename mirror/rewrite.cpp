#include "mirror/rewrite.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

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

// ---- XML text ----

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of a character reference body ("#38", "#x26"), or nothing when it is not one.
std::optional<uint32_t> charRefValue(std::string_view body) {
  if (body.size() < 2 || body.front() != '#') return std::nullopt;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t cp = 0;
  for (const char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Decodes the character and predefined entity references, as an XML reader does, so that the
// mapping sees the URL that the downloads used. Anything else stays as written.
std::string decodeXmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(i, amp - i));
    const std::size_t semi = s.find(';', amp);
    const std::string_view body =
        semi == std::string_view::npos ? std::string_view() : s.substr(amp + 1, semi - amp - 1);
    i = semi == std::string_view::npos ? amp + 1 : semi + 1;
    if (body == "amp")
      out += '&';
    else if (body == "lt")
      out += '<';
    else if (body == "gt")
      out += '>';
    else if (body == "quot")
      out += '"';
    else if (body == "apos")
      out += '\'';
    else if (const std::optional<uint32_t> cp = charRefValue(body))
      appendUtf8(out, *cp);
    else {
      out += '&';
      i = amp + 1;
    }
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

void appendXmlEscaped(std::string& out, std::string_view s) {
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// Decodes one UTF-8 character at s[i]; returns its length, or 0 when it is cut off or broken.
std::size_t utf8At(std::string_view s, std::size_t i, uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80             ? 0
                  : (b & 0xE0) == 0xC0 ? 1
                  : (b & 0xF0) == 0xE0 ? 2
                  : (b & 0xF8) == 0xF0 ? 3
                                       : 4;
  if (n == 4 || i + n >= s.size()) return 0;
  cp = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k <= n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return n + 1;
}

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    const std::size_t n = utf8At(s, i, cp);
    if (n == 0) return false;
    const uint32_t minimum = n == 1 ? 0 : n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// ---- references ----

// A local path written as a relative URL reference: the bytes that a URL reader would take
// for an escape, a fragment, a query or a separator between words are escaped, so a player
// opening the copy resolves the reference to exactly that file; control bytes and broken
// UTF-8, which XML cannot carry, are escaped too.
std::string encodeReference(std::string_view localRel) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool utf8 = isValidUtf8(localRel);
  std::string out;
  out.reserve(localRel.size() + 8);
  for (const char c : localRel) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b == 0x7F || c == '%' || c == '#' || c == '?' || (b >= 0x80 && !utf8)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Template placeholders swapped for inert tokens while a template is mapped, so percent-decoding
// and sanitising leave them alone; the originals go back in afterwards.
class PlaceholderGuard {
 public:
  explicit PlaceholderGuard(std::string_view value) : mark_(pickMark(value)) {
    std::string text(value);
    replaceAll(text, "$$");
    replaceFormatted(text);
    for (const std::string_view plain :
         {"$RepresentationID$", "$Bandwidth$", "$Number$", "$Time$"}) {
      replaceAll(text, plain);
    }
    text_ = std::move(text);
  }

  const std::string& text() const { return text_; }

  // Puts the original placeholders back in place of their tokens.
  std::string restore(std::string_view mapped) const {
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
      const std::string_view digits =
          mapped.substr(at + mark_.size(), digitsEnd - at - mark_.size());
      if (!digits.empty() && digits.size() < 9 && mapped.substr(digitsEnd).starts_with(mark_)) {
        std::size_t index = 0;
        for (const char d : digits) index = index * 10 + static_cast<std::size_t>(d - '0');
        if (index < originals_.size()) {
          out += originals_[index];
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

 private:
  // A letter run that occurs neither in the value nor in its percent-decoded form, so that no
  // text of the value can be mistaken for a token after mapping.
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static std::string pickMark(std::string_view value) {
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const int hi = i + 2 < value.size() ? hexDigit(value[i + 1]) : -1;
      const int lo = i + 2 < value.size() ? hexDigit(value[i + 2]) : -1;
      if (value[i] == '%' && hi >= 0 && lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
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

  std::string token(std::string_view original) {
    std::string t = mark_ + std::to_string(originals_.size()) + mark_;
    originals_.emplace_back(original);
    return t;
  }

  void replaceAll(std::string& text, std::string_view what) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
      const std::string t = token(what);
      text.replace(at, what.size(), t);
      at += t.size();
    }
  }

  // Width-formatted placeholders; a formatted RepresentationID is never expanded, so it stays.
  void replaceFormatted(std::string& text) {
    static const RE2 kFormatted(
        R"(\$(Number|Time|Bandwidth|RepresentationID)%([0-9]*)(?:\.([0-9]+))?d\$)");
    std::string out;
    re2::StringPiece input(text);
    re2::StringPiece match[2];
    std::size_t pos = 0;
    while (kFormatted.Match(input, pos, input.size(), RE2::UNANCHORED, match, 2)) {
      const std::size_t start = static_cast<std::size_t>(match[0].data() - input.data());
      out.append(text, pos, start - pos);
      if (match[1] == "RepresentationID") {
        out.append(match[0].data(), match[0].size());
      } else {
        out += token(std::string_view(match[0].data(), match[0].size()));
      }
      pos = start + match[0].size();
    }
    out.append(text, pos);
    text = std::move(out);
  }

  std::string mark_;
  std::vector<std::string> originals_;
  std::string text_;
};

struct Rewriter {
  const BaseOrigin& origin;
  std::string manifestDir;

  std::string relativeTo(std::string_view urlText) const {
    return posixRel(manifestDir, localRootRel(origin, urlText));
  }

  std::string fileReference(std::string_view url, bool isTemplate) const {
    if (!isTemplate) return encodeReference(relativeTo(url));
    const PlaceholderGuard guard(url);
    return guard.restore(encodeReference(relativeTo(guard.text())));
  }

  // A BaseURL is both a file (a single-file representation) and the base that relative names
  // resolve against; the rewritten text must serve a player in both roles.
  std::string baseReference(std::string_view url) const {
    const std::optional<Url> u = parseUrl(url);
    if (!u) return encodeReference(relativeTo(url));
    const bool directory = u->opaque.empty() && (u->path.empty() || u->rawPath.ends_with('/'));
    if (directory) {
      // Where a name resolved against this base is stored, as the downloads resolve it.
      const std::string probe = localRootRel(origin, resolveURL(url, "p"));
      std::string dir;
      if (probe.ends_with("/p"))
        dir = probe.substr(0, probe.size() - 2);
      else if (probe != "p")
        dir = localRootRel(origin, url);
      const std::string rel = posixRel(manifestDir, dir);
      return rel.empty() || rel == "." ? "./" : encodeReference(rel) + "/";
    }
    const std::string target = localRootRel(origin, url);
    std::string rel = posixRel(manifestDir, target);
    const std::string_view tail = lastPiece(rel);
    if (!target.empty() && (tail == "." || tail == "..")) {
      // "." or ".." would read as a directory and lose the last name in resolution; name the
      // file through its parent instead.
      rel = (rel == "." ? std::string() : rel + "/") + "../" + std::string(lastPiece(target));
    }
    return encodeReference(rel);
  }
};

// Mirrors the element that holds the attribute at `at`: a SegmentTemplate's media and
// initialization values are templates.
bool inSegmentTemplate(std::string_view text, std::size_t at) {
  const std::size_t open = text.rfind('<', at);
  if (open == std::string_view::npos) return false;
  std::size_t end = open + 1;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
         text[end] != '>' && text[end] != '/') {
    ++end;
  }
  std::string_view name = text.substr(open + 1, end - open - 1);
  if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return name == "SegmentTemplate";
}

// Replaces every match of `re`, left to right, by `replace(match groups, match offset)`.
template <typename Replace>
std::string replaceMatches(const RE2& re, std::string_view text, Replace replace) {
  constexpr int kGroups = 4;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const re2::StringPiece input(text);
  re2::StringPiece groups[kGroups];
  std::size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, kGroups)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::string_view views[kGroups];
    for (int g = 0; g < kGroups; ++g)
      views[g] = std::string_view(groups[g].data(), groups[g].size());
    replace(out, views, start);
    pos = start + groups[0].size();
    if (groups[0].empty()) {
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace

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

std::string rewriteMpd(const BaseOrigin& origin, std::string_view text,
                       std::string_view manifestURL) {
  static const RE2 kBaseURL(R"((?s)(<BaseURL\b[^>]*>)([^<]*)(</BaseURL>))");
  static const RE2 kAttribute(
      R"re(((?:media|sourceURL|xlink:href|initialization)|href)="(https?://[^"]*)")re");

  const std::string manifestLocal = localRootRel(origin, manifestURL);
  const std::size_t slash = manifestLocal.rfind('/');
  const Rewriter rewriter{
      origin, slash == std::string::npos ? std::string() : manifestLocal.substr(0, slash)};

  const std::string bases =
      replaceMatches(kBaseURL, text, [&](std::string& out, const std::string_view* g, std::size_t) {
        const std::string decoded = decodeXmlText(g[2]);
        const std::string_view url = trimUnicodeSpace(decoded);
        if (url.empty() || !(url.starts_with("http://") || url.starts_with("https://"))) {
          out.append(g[0]);
          return;
        }
        out.append(g[1]);
        appendXmlEscaped(out, rewriter.baseReference(url));
        out.append(g[3]);
      });

  return replaceMatches(
      kAttribute, bases, [&](std::string& out, const std::string_view* g, std::size_t at) {
        const bool isTemplate =
            (g[1] == "media" || g[1] == "initialization") && inSegmentTemplate(bases, at);
        out.append(g[1]);
        out += "=\"";
        appendXmlEscaped(out, rewriter.fileReference(decodeXmlText(g[2]), isTemplate));
        out += '"';
      });
}

}  // namespace plenvik
