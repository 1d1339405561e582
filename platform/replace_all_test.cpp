#include "platform/replace_all.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace plenvik {
namespace {

// text, what, with, and the text wanted.
using ReplaceCase = std::array<std::string_view, 4>;

TEST(ReplaceAll, ReplacesEachOccurrenceOnce) {
  constexpr ReplaceCase cases[] = {
      {"a$$b$$", "$$", "$", "a$b$"},
      {"none here", "$$", "$", "none here"},
      {"aaa", "a", "aa", "aaaaaa"},  // what is written is not searched again
      {"&amp;lt;", "&amp;", "&", "&lt;"},
      {"", "x", "y", ""},
      {"xx", "x", "", ""},
      {"ab", "", "x", "ab"},  // nothing to look for: nothing replaced
  };
  for (const auto& [text, what, with, want] : cases) {
    std::string replaced(text);
    replaceAll(replaced, what, with);
    EXPECT_EQ(replaced, want) << text << " / " << what;
  }
}

}  // namespace
}  // namespace plenvik
