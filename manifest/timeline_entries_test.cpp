#include "manifest/timeline_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenvik {
namespace {

struct Written {
  std::string t, d, r;
};

std::vector<Written> readBack(const TimelineEntries& entries) {
  std::vector<Written> out;
  for (const TimelineEntries::Entry& e : entries)
    out.push_back({std::string(e.T), std::string(e.D), std::string(e.R)});
  return out;
}

// Texts of every length class, empty ones, and enough entries to fill several chunks; an entry
// read before later ones were added must still read the same (nothing moves).
TEST(TimelineEntries, GivesBackEveryEntryAsWrittenAndNothingMovesAsItGrows) {
  std::vector<Written> written = {
      {"", "", ""},
      {"0", "1", ""},
      {"", "180000", "-1"},
      {std::string(254, 't'), std::string(255, 'd'), std::string(70000, 'r')},
      {"9223372036854775808", " 5 ", "x"},
  };
  for (int i = 0; i < 200000; ++i) written.push_back({i % 7 ? "" : std::to_string(i), "2", ""});
  written.push_back({std::string(5u << 20, 'T'), "", "3"});  // larger than any chunk
  written.push_back({"", "4", ""});

  TimelineEntries entries;
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(entries.begin(), entries.end());
  entries.push_back(written[0].t, written[0].d, written[0].r);
  const TimelineEntries::Entry first = *entries.begin();
  for (size_t i = 1; i < written.size(); ++i) entries.push_back(written[i].t, written[i].d, written[i].r);

  EXPECT_EQ(first.T.data(), entries.begin()->T.data());
  ASSERT_EQ(entries.size(), written.size());
  const std::vector<Written> back = readBack(entries);
  ASSERT_EQ(back.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(back[i].t, written[i].t) << i;
    EXPECT_EQ(back[i].d, written[i].d) << i;
    EXPECT_EQ(back[i].r, written[i].r) << i;
  }

  TimelineEntries copy = entries;  // a copy reads the same and grows on its own
  copy.push_back("", "5", "");
  EXPECT_EQ(copy.size(), entries.size() + 1);
  EXPECT_EQ(readBack(entries).size(), written.size());
  const std::vector<Written> copied = readBack(copy);
  EXPECT_EQ(copied[written.size() - 1].d, "4");
  EXPECT_EQ(copied.back().d, "5");
}

}  // namespace
}  // namespace plenvik
