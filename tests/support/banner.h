// The banner the tool prints first, as the tests expect it: the title line, then a rule as wide
// as run/report.cpp draws it.
#pragma once

#include <string>

namespace plenvik::testing {

inline constexpr int kBannerRuleWidth = 49;

inline const std::string kBannerTitle = "Plenvik \u2014 from plenvik.example (DASH download tools)";

// The banner on a stream that is no terminal: no colour, a rule of hyphens.
inline std::string plainBanner() {
  return "\n" + kBannerTitle + "\n" + std::string(kBannerRuleWidth, '-') + "\n";
}

}  // namespace plenvik::testing
