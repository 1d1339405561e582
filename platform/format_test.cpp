#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace plenvik {
namespace {

// The report's conversions, read the same on every platform: msvcrt's own formatter, which an
// unconfigured Windows build would use, prints "%zu" as "zu" and takes "%lld" for a 32-bit value.
TEST(Format, WritesTheConversionsTheReportUses) {
  EXPECT_EQ(format("%zu files", size_t{18446744073709551615u}), "18446744073709551615 files");
  EXPECT_EQ(format("%lld B", static_cast<long long>(INT64_MIN)), "-9223372036854775808 B");
  EXPECT_EQ(format("%5.1f%%|%-4s|%03d", 99.94, "ab", 7), " 99.9%|ab  |007");
  EXPECT_EQ(format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
  EXPECT_EQ(format("no conversion"), "no conversion");
}

}  // namespace
}  // namespace plenvik
