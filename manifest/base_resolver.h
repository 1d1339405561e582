// Resolution of many references against one base URL, parsing the base once: the same result
// as resolveURL(base, ref) for each reference, without re-reading the base per segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace plenvik {

class BaseResolver {
 public:
  explicit BaseResolver(std::string_view base) : base_(parseUrl(base)) {}

  std::string resolve(std::string_view ref) const {
    if (!base_) return std::string(ref);
    const std::optional<Url> r = parseUrl(ref);
    if (!r) return std::string(ref);
    return toString(resolveReference(*base_, *r));
  }

 private:
  std::optional<Url> base_;
};

}  // namespace plenvik
