#include "mirror/xml_text.h"

#include <optional>

#include "platform/text.h"

namespace plenvik {
namespace {

// The value of a character reference body ("#38", "#x26"), or nothing when it is not one.
std::optional<uint32_t> charRefValue(std::string_view body) {
  if (body.size() < 2 || body.front() != '#') return std::nullopt;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  // Eight digits is the most that cannot overflow 32 bits in either base: "ffffffff" just fits.
  // Leading zeros count too, so a nine-digit "#x000000026" is refused.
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
  // Values such as 0 or a surrogate are refused here, which leaves the reference in the text as
  // written.
  if (!isXmlChar(cp)) return std::nullopt;
  return cp;
}

// Appends the reference `body` (between "&" and ";") decoded; false when it is none of the
// predefined entities or a character reference.
bool appendReference(std::string& out, std::string_view body) {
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
  else
    return false;
  return true;
}

// Characters that come from references bypass `literal`. That is why "&#10;" in an attribute value
// stays a line feed while a line feed written directly becomes a blank.
template <typename Literal>
std::string decode(std::string_view raw, Literal literal) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const size_t semi = raw.find(';', i);
      // An unknown reference such as "&nbsp;" is kept: the "&" goes out as a literal and scanning
      // goes on with the next character.
      if (semi != std::string_view::npos &&
          appendReference(out, raw.substr(i + 1, semi - i - 1))) {
        i = semi;
        continue;
      }
    }
    if (c == '\r') {
      // A carriage return and the line feed after it count as one line end, so "a\r\nb" becomes
      // "a\nb".
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      literal(out, '\n');
      continue;
    }
    literal(out, c);
  }
  return out;
}

void appendEscaped(std::string& out, std::string_view s, bool quote) {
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
        // In element text a double quote needs no reference, so it falls through and is copied.
        if (quote) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
}

}  // namespace

bool isXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::string decodeAttributeValue(std::string_view raw) {
  return decode(raw, [](std::string& out, char c) {
    out += (c == '\n' || c == '\t') ? ' ' : c;
  });
}

std::string decodeElementText(std::string_view raw) {
  return decode(raw, [](std::string& out, char c) { out += c; });
}

void appendEscapedText(std::string& out, std::string_view s) { appendEscaped(out, s, false); }

void appendEscapedAttribute(std::string& out, std::string_view s) { appendEscaped(out, s, true); }

void appendJoined(std::string& out, std::string_view piece) {
  const size_t join = out.size();
  out += piece;
  // Only a "]]>" that starts before the join and ends after it is new; one inside either piece
  // was there before (in a CDATA section, a comment or an attribute value).
  for (size_t at = join >= 2 ? join - 2 : 0; at < join; ++at) {
    if (out.compare(at, 3, "]]>") == 0) {
      out.replace(at + 2, 1, "&gt;");
      return;
    }
  }
}

}  // namespace plenvik
