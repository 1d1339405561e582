/*
 * Checks the status line's text, the shortening and unit helpers, and the rate meter, without a
 * console or a real clock. The status line cases start from the one sample that halfway() builds
 * and change just the fields they are about, so an expected line differs from the first one only
 * where the case does. RateMeter gets made-up time points, which makes its rates and silences
 * exact.
 */
#include "run/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace plenvik {
namespace {

using std::chrono::milliseconds;

// 40 + 8 + 2 makes 50 of 100 done in 20 s, so the time left is estimated at another 20 s; the
// bytes come to 3.5 MB.
ProgressSample halfway() {
  ProgressSample s;
  s.total = 100;
  s.fetched = 40;
  s.present = 8;
  s.failed = 2;
  s.bytes = 3 * 1024 * 1024 + 512 * 1024;
  s.rate = 1.5 * 1024 * 1024;
  s.elapsed = milliseconds(20'000);
  return s;
}

TEST(StatusLine, SaysCountsBytesRateTimeAndWhatHoldsTheRunBack) {
  struct Case {
    const char* name;
    ProgressSample sample;
    std::string expected;
  };
  ProgressSample retrying = halfway();
  retrying.retrying = 3;
  retrying.lastRetry = "HTTP 503 for https://cdn.example/v/0001.m4s";
  ProgressSample stalled = halfway();
  stalled.quiet = milliseconds(75'000);
  ProgressSample ended = halfway();
  // 90 + 8 + 2 reaches the total of 100, which drops the estimate.
  ended.fetched = 90;
  ProgressSample starting = halfway();
  // With done() at 0 there is no pace to divide by, so no estimate may appear.
  starting.fetched = starting.present = starting.failed = 0;
  starting.bytes = 0;
  starting.rate = 0;
  const Case cases[] = {
      {"halfway", halfway(),
       "  [segment] 50/100 | 40 fetched, 8 present, 2 failed | 3.5 MB, 1.5 MB/s | 0:20, ~0:20 left"},
      {"retrying", retrying,
       "  [segment] 50/100 | 40 fetched, 8 present, 2 failed | 3.5 MB, 1.5 MB/s | 0:20, ~0:20 "
       "left | 3 retrying (HTTP 503)"},
      {"stalled", stalled,
       "  [segment] 50/100 | 40 fetched, 8 present, 2 failed | 3.5 MB, 1.5 MB/s | 0:20, ~0:20 "
       "left | no data for 1:15"},
      {"no estimate at the end", ended,
       "  [segment] 100/100 | 90 fetched, 8 present, 2 failed | 3.5 MB, 1.5 MB/s | 0:20"},
      {"no estimate before the first file", starting,
       "  [segment] 0/100 | 0 fetched, 0 present, 0 failed | 0 B, 0 B/s | 0:20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusLineText(c.sample, 0), c.expected);
  }
}

TEST(StatusLine, StaysInsideTheTerminalLeavingTheLastColumnFree) {
  EXPECT_EQ(statusLineText(halfway(), 30), "  [segment] 50/100 | 40 fetch");
  EXPECT_EQ(statusLineText(halfway(), 30).size(), 29u);
}

TEST(StatusLine, ShortFailuresAndShownUnits) {
  EXPECT_EQ(shortFailure("HTTP 404 for http://h/x"), "HTTP 404");
  EXPECT_EQ(shortFailure("operation timed out: after 30000 ms"), "operation timed out");
  // The accented letter is two bytes in UTF-8, and each byte becomes its own '?'.
  EXPECT_EQ(shortFailure("caf\xC3\xA9 down"), "caf?? down");
  // 37 characters of the text and three dots.
  EXPECT_EQ(shortFailure(std::string(60, 'x')).size(), 40u);
  EXPECT_EQ(shownBytes(0), "0 B");
  EXPECT_EQ(shownBytes(1536), "1.5 KB");
  EXPECT_EQ(shownBytes(5.0 * 1024 * 1024 * 1024), "5.0 GB");
  EXPECT_EQ(shownDuration(milliseconds(7'900)), "0:07");
  EXPECT_EQ(shownDuration(milliseconds(3'723'000)), "1:02:03");
}

TEST(RateMeter, MeasuresTheLastSecondsAndHowLongNothingCame) {
  RateMeter meter;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(meter.add(t0, 0), 0);
  EXPECT_DOUBLE_EQ(meter.add(t0 + std::chrono::seconds(1), 1000), 1000);
  // Measured from the sample at t0: 3000 bytes over 2 s, not the 2000 of the last second.
  EXPECT_DOUBLE_EQ(meter.add(t0 + std::chrono::seconds(2), 3000), 1500);
  // Only the last few seconds count: an old burst fades.
  meter.add(t0 + std::chrono::seconds(6), 3000);
  EXPECT_DOUBLE_EQ(meter.add(t0 + std::chrono::seconds(8), 3000), 0);
  // The count last changed at 2 s; the later samples repeat 3000 and do not restart the silence.
  EXPECT_EQ(meter.quietFor(t0 + std::chrono::seconds(8)), std::chrono::seconds(6));
  meter.excuse(t0 + std::chrono::seconds(7));
  EXPECT_EQ(meter.quietFor(t0 + std::chrono::seconds(8)), std::chrono::seconds(1));
}

}  // namespace
}  // namespace plenvik
