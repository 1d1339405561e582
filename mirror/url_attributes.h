// The attribute names whose absolute http(s) values the plain rules rewrite wherever they
// stand, outside the levels' own texts and inside comments: any name ending in one of these, as
// written (so "xlink:href" and "href" alike). One table for the skeleton reader, which finds
// such attributes, and for the comment rewriting, which matches them in text.
#pragma once

#include <array>
#include <string_view>

namespace plenvik {

inline constexpr std::array<std::string_view, 4> kUrlAttributeTails = {"media", "sourceURL", "href",
                                                                       "initialization"};

inline bool endsInUrlAttributeName(std::string_view name) {
  for (const std::string_view tail : kUrlAttributeTails) {
    if (name.ends_with(tail)) return true;
  }
  return false;
}

// Whether the value of such an attribute is a template (the names SegmentTemplate gives them).
inline bool namesTemplate(std::string_view tail) {
  return tail == "media" || tail == "initialization";
}

}  // namespace plenvik
