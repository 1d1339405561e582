#include "platform/text_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace plenvik {
namespace {

// The list of `texts`, sorted and each kept once, reads as std::sort and std::unique leave them.
void expectSortedUnique(std::vector<std::string> texts) {
  TextList list;
  for (const std::string& text : texts) list.push_back(text);
  list.sortUnique();
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  ASSERT_EQ(list.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(list[i], texts[i]) << i;
}

TEST(TextList, KeepsTextsAcrossBlocksAndSortsThemUnique) {
  TextList list;
  std::vector<std::string> expected;
  const std::string huge(9u << 20, 'h');  // larger than a block
  for (int i = 0; i < 200000; ++i) {
    const std::string text = "seg-" + std::to_string(i % 150000) + ".m4s";
    list.push_back(text);
    expected.push_back(text);
    if (i == 1000) {
      list.push_back(huge);
      expected.push_back(huge);
    }
  }
  list.push_back("");
  expected.push_back("");
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list[i], expected[i]) << i;

  list.sortUnique();
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list[i], expected[i]) << i;
  EXPECT_EQ(list[0], "");
  EXPECT_EQ(list[1], "hhh" + std::string(huge.size() - 3, 'h'));
}

// An empty text may come first, before any block exists.
TEST(TextList, TakesAnEmptyTextFirst) {
  TextList list;
  // In push_back 0 > 0 is false, so the blocks_.empty() test alone opens the block here.
  list.push_back("");
  list.push_back("a");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], "");
  EXPECT_EQ(list[1], "a");
}

// The order is plain byte order whatever the texts share: long common prefixes, prefixes of
// each other, zero bytes, bytes above 0x7f.
TEST(TextList, SortsInByteOrder) {
  const std::string base = "http://cdn.example/video/";
  std::vector<std::string> texts{base, base + "a", base + std::string("a\0", 2),
                                 base + std::string("a\0\0\0\0\0\0\0\0", 9), base + "\xff",
                                 "", "h", base + "seg-10.m4s", base + "seg-2.m4s"};
  uint32_t seed = 7;
  for (int i = 0; i < 5000; ++i) {
    std::string text = base;
    seed = seed * 1103515245 + 12345;
    for (uint32_t n = seed % 13, r = seed; n > 0; --n, r = r * 69069 + 1)
      text.push_back(static_cast<char>("ab\0\x80z9"[r % 6]));
    texts.push_back(text);
  }
  expectSortedUnique(texts);
}

// Lists large enough to be split before they are sorted: split parts of every shape (texts that
// end where the part's prefix does, parts of one text repeated, a part holding nearly every
// text, parts split again and again down to where they are sorted whatever their size).
TEST(TextList, SortsLargeListsInByteOrder) {
  uint32_t seed = 11;
  const auto next = [&seed] { return seed = seed * 1103515245 + 12345; };
  std::vector<std::string> random, repeated, nested;
  for (int i = 0; i < 300000; ++i) {
    std::string text = "http://cdn.example/";
    for (uint32_t n = next() % 9; n > 0; --n) text.push_back("ab\0\xffz"[next() % 5]);
    random.push_back(text);
    repeated.push_back(i % 1000 ? "http://cdn.example/same" : "http://cdn.example/" + std::to_string(i));
    // Nearly all texts share ever longer prefixes: each split leaves one large part.
    nested.push_back(std::string(static_cast<size_t>(i % 10), 'x') + std::to_string(i % 70000));
  }
  expectSortedUnique(random);
  expectSortedUnique(repeated);
  expectSortedUnique(nested);
}

// A list in order already is left as it is, unless a text repeats.
TEST(TextList, ListInOrderKeepsEachTextOnce) {
  for (const std::vector<std::string>& texts :
       {std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"a", "b", "b", "c"},
        std::vector<std::string>{"a", "a"}, std::vector<std::string>{"a"}}) {
    TextList list;
    for (const std::string& text : texts) list.push_back(text);
    list.sortUnique();
    std::vector<std::string> want = texts;
    want.erase(std::unique(want.begin(), want.end()), want.end());
    ASSERT_EQ(list.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(list[i], want[i]);
  }
}

}  // namespace
}  // namespace plenvik
