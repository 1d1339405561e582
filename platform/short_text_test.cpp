#include "platform/short_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plenvik {
namespace {

// Inline and heap texts through every way a vector of records copies and moves them.
TEST(ShortText, KeepsInlineAndHeapTextsThroughCopiesAndMoves) {
  const std::vector<std::string> texts{"", "0", std::string(14, 'a'), std::string(15, 'b'),
                                       std::string(1000, 'c')};
  for (const std::string& text : texts) {
    ShortText original(text);
    EXPECT_EQ(original.view(), text);
    EXPECT_EQ(original.empty(), text.empty());
    ShortText copied(original);
    ShortText moved(std::move(original));
    EXPECT_EQ(copied, text);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(original.empty());  // NOLINT: a moved-from text is empty

    ShortText assigned("x");
    assigned = copied;
    EXPECT_EQ(assigned, text);
    assigned = std::move(moved);
    EXPECT_EQ(assigned, text);
    assigned = assigned.view().substr(assigned.size() / 2);  // from its own bytes
    EXPECT_EQ(assigned, text.substr(text.size() / 2));
  }
  // Found by fuzzing: an empty view may carry no data pointer at all.
  ShortText fromNothing{std::string_view()};
  EXPECT_TRUE(fromNothing.empty());
  fromNothing = std::string_view();
  EXPECT_EQ(fromNothing, "");

  std::vector<ShortText> grown;
  for (int i = 0; i < 1000; ++i) grown.emplace_back(std::to_string(i) + std::string(i % 3 * 10, 'z'));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(grown[i], std::to_string(i) + std::string(i % 3 * 10, 'z'));
}

}  // namespace
}  // namespace plenvik
