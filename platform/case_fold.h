// Letter case as a case-insensitive file system (NTFS) sees it: Unicode simple case folding,
// one code point to one, so "É" and "é", "Ω" and "ω" name one file there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plenvik {

// The simple case folding of one code point (itself when it has none).
char32_t simpleCaseFold(char32_t code);

// Whether two UTF-8 texts are equal once folded; bytes that are not UTF-8 compare as they are.
bool equalsCaseFolded(std::string_view a, std::string_view b);

// The folded text; bytes that are not UTF-8 stay as they are.
std::string caseFolded(std::string_view text);

// A 64-bit FNV-1a digest of the folded text: texts that equalsCaseFolded calls equal have equal
// digests.
uint64_t caseFoldedHash(std::string_view text);

}  // namespace plenvik
