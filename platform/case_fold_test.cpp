#include "platform/case_fold.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

TEST(CaseFold, ComparesAsACaseInsensitiveFileSystem) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Seg.M4S", "seg.m4s", true},
      {"caf\xC3\xA9", "CAF\xC3\x89", true},                   // é É
      {"\xCF\x89", "\xCE\xA9", true},                           // ω Ω
      {"\xCF\x82", "\xCE\xA3", true},                           // final sigma and Σ
      {"\xD0\xB4", "\xD0\x94", true},                           // Cyrillic д Д
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", true},           // Deseret, past U+FFFF
      {"\xE1\xBA\x9E", "\xC3\x9F", true},                       // ẞ folds to ß ...
      {"\xC3\x9F", "ss", false},                                // ... but ß is no "ss": simple folding
      {"e\xCC\x81", "\xC3\xA9", false},                         // no normalisation, as NTFS
      {"caf\xE9", "CAF\xC9", false},                            // Latin-1 bytes are not letters
      {"caf\xE9", "caf\xE9", true},
      {"a", "ab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsCaseFolded(c.a, c.b), c.equal) << c.a << " / " << c.b;
    if (c.equal) {
      EXPECT_EQ(caseFoldedHash(c.a), caseFoldedHash(c.b)) << c.a;
    }
  }
  EXPECT_NE(caseFoldedHash("a.m4s"), caseFoldedHash("b.m4s"));
  EXPECT_EQ(caseFolded("CAF\xC3\x89/\xCE\xA9\xE9.M4S"), "caf\xC3\xA9/\xCF\x89\xE9.m4s");
}

}  // namespace
}  // namespace plenvik
