// Where a level's texts resolve, in the downloads and in the copy, and what a URL text must
// become so that a player reading the copy from that level reaches the file the download wrote.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "manifest/base_resolver.h"
#include "mirror/copy_refs.h"
#include "mirror/layout.h"
#include "mirror/skeleton.h"
#include "platform/text.h"

namespace plenvik {

// Where one level's relative texts resolve: against a URL in the downloads, and against a place
// in the copy.
struct LevelPlace {
  std::string download;
  CopyPlace copy;
};

using LevelPlaces = std::unordered_map<const Level*, LevelPlace>;

// The three levels of a representation, the period first.
inline std::array<const Level*, 3> chainOf(const Level& rep) {
  return {rep.parent->parent, rep.parent, &rep};
}

// Whether a reference text begins with a scheme ("name:" before any "/", "?" or "#").
bool hasScheme(std::string_view text);

// Absolute URLs are rewritten when written with a lower-case http or https scheme; other
// schemes and spellings stay as written.
inline bool keepsItsScheme(std::string_view text) {
  return hasScheme(text) && !startsWithHttp(text);
}

std::string escapedAttribute(std::string_view s);
std::string escapedText(std::string_view s);
// An element name with the prefix of the element it stands beside.
std::string qualifiedName(std::string_view prefix, std::string_view local);

// A URL text of segment information: a plain URL, a media template, or an initialization
// template (whose numbers players do not fill).
enum class TextKind { Plain, Template, Initialization };

// Resolves relative texts against one place, and says what a text must become so that the copy
// leads where the download went.
class TextDecider {
 public:
  TextDecider(const Layout& layout, const LevelPlace& place);

  // Nothing when the text may stay as written; else the reference to write (not yet escaped).
  std::optional<std::string> decide(std::string_view text, TextKind kind) const;

 private:
  std::optional<std::string> decide(std::string_view text, bool isTemplate) const;

  const Layout& layout_;
  const LevelPlace& place_;
  BaseResolver resolver_;
  CopyResolver copy_;
};

}  // namespace plenvik
