/*
 * Prints a sample presentation and checks that no line exceeds 100 characters, counted as code
 * points so that an ellipsis is one column, then looks for a few telling pieces of the text.
 */
#include "run/listing_print.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "manifest/listing_test_support.h"

namespace plenvik {
namespace {

using testing::kListedPresentation;
using testing::listingOfText;

TEST(ListingPrint, ATableFitsAHundredColumnsWhateverTheTexts) {
  const std::string text = listingText(listingOfText(kListedPresentation));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t columns = 0;
    for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 100u) << line;
  }
  EXPECT_NE(text.find("1920x1080   29.97"), std::string::npos) << text;
  // The id column is 18 wide: 16 characters are kept, then come the ellipsis and the blank.
  EXPECT_NE(text.find("a-representation\u2026"), std::string::npos) << text;
  EXPECT_NE(text.find("DRM: Widevine"), std::string::npos) << text;
  EXPECT_NE(text.find("  audio  de  main"), std::string::npos) << text;
  // 2.5 Mb/s for 60 s and 128 kb/s for 60 s.
  EXPECT_NE(text.find("total  2 representations, 31 segments, about 18.8 MB"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace plenvik
