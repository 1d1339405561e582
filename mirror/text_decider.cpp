/*
 * Decides whether a URL text can stay as written in the copy or must give way to a new reference.
 * The text is resolved against the download place to a local target, and the copy's resolver is
 * then asked whether the same text already leads there. The result is plain text, so a caller
 * still has to pass it through the escaping helpers before writing it into XML.
 */
#include "mirror/text_decider.h"

#include "mirror/xml_text.h"
#include "platform/text.h"

namespace plenvik {

bool hasScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The colon is tested before the character check, which would refuse it. ":a" gives false
    // because nothing precedes the colon, and "a/b:c" has already failed at "/".
    if (c == ':') return i > 0;
    if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
      return false;
  }
  return false;
}

std::string escapedAttribute(std::string_view s) {
  std::string out;
  appendEscapedAttribute(out, s);
  return out;
}

std::string escapedText(std::string_view s) {
  std::string out;
  appendEscapedText(out, s);
  return out;
}

std::string qualifiedName(std::string_view prefix, std::string_view local) {
  std::string name;
  if (!prefix.empty()) {
    name += prefix;
    name += ':';
  }
  name += local;
  return name;
}

// The layout and the place are held by reference, so both must outlive the decider.
TextDecider::TextDecider(const Layout& layout, const LevelPlace& place)
    : layout_(layout), place_(place), resolver_(place.download), copy_(place.copy) {}

std::optional<std::string> TextDecider::decide(std::string_view text, TextKind kind) const {
  if (kind != TextKind::Initialization) return decide(text, kind == TextKind::Template);
  const std::string filled = fillInitializationNumbers(text);
  std::optional<std::string> chosen = decide(filled, true);
  // When the filled URL already leads to the target, decide returns nothing, yet the filled
  // numbers still have to be written.
  if (!chosen && filled != text) chosen = filled;
  return chosen;
}

std::optional<std::string> TextDecider::decide(std::string_view text, bool isTemplate) const {
  if (text.empty() || keepsItsScheme(text)) return std::nullopt;
  if (!isTemplate) {
    const std::string target = localRootRel(layout_, resolver_.resolve(text));
    if (target.empty() || copy_.leadsTo(text, target, false)) return std::nullopt;
    return referenceTo(place_.copy, target, false);
  }
  // Resolution and comparison both use the guarded text, so the reference built from it goes
  // through the same guard's restore.
  const PlaceholderGuard guard(text);
  const std::string target = localRootRel(layout_, resolver_.resolve(guard.text()));
  if (target.empty() || copy_.leadsTo(guard.text(), target, false)) return std::nullopt;
  return guard.restore(referenceTo(place_.copy, target, false, true));
}

}  // namespace plenvik
