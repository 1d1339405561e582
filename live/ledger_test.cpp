// The copy's periods from what a live capture holds: gaps split a period, a stretch lacking a
// kind of track is left out, no track keeps a segment lying mostly past the copy's end.
#include "live/ledger.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plenvik {
namespace {

// One track of whole-second timescale: segments as (start, end, state) on the presentation's
// timeline; media time = start in milliseconds.
struct Seg {
  double start;
  double end;
  SegmentState state = SegmentState::kDone;
};

LedgerTrack track(const std::string& period, size_t set, const std::string& kind,
                  double periodStart, const std::vector<Seg>& segs) {
  LedgerTrack t;
  t.periodKey = period;
  t.set = set;
  t.kind = kind;
  t.timescale = 1000;
  t.periodStart = periodStart;
  for (const Seg& s : segs) {
    LedgerSegment seg;
    seg.time = static_cast<int64_t>((s.start - periodStart) * 1000 + 0.5);
    seg.duration = static_cast<int64_t>((s.end - s.start) * 1000 + 0.5);
    seg.url = "http://o/" + kind + "/" + std::to_string(seg.time);
    seg.start = s.start;
    seg.end = s.end;
    seg.state = s.state;
    if (s.state == SegmentState::kDone) t.newestDone = std::max(t.newestDone, s.end);
    t.segments[seg.time] = seg;
  }
  return t;
}

struct Shape {
  std::string id;
  double duration;
  std::vector<size_t> segmentsPerTrack;
};

std::vector<Shape> shapeOf(const Assembly& a) {
  std::vector<Shape> out;
  for (const CapturedPeriod& p : a.periods) {
    Shape s{p.id, p.duration, {}};
    for (const CapturedTrack& t : p.tracks) s.segmentsPerTrack.push_back(t.segments.size());
    out.push_back(s);
  }
  return out;
}

TEST(LiveLedger, AssemblesPeriodsAsPlayersNeedThem) {
  const SegmentState kFailed = SegmentState::kFailed;
  struct Row {
    const char* name;
    std::vector<LedgerTrack> tracks;
    double from;
    std::vector<Shape> want;
    size_t gaps;
    size_t slivers;
    std::optional<double> lastPeriodEnd = std::nullopt;  // as the final manifest has it
  };
  const std::vector<Row> rows = {
      {"one period, tracks ending alike",
       {track("a", 0, "video", 0, {{10, 11}, {11, 12}}), track("a", 1, "audio", 0, {{10, 11}, {11, 12}})},
       10, {{"a", 2.0, {2, 2}}}, 0, 0},
      // Audio runs 0.98 s past the video's end: its last segment lies mostly past the copy's
      // end and is dropped, as one mostly before its start never came in.
      {"a segment mostly past the end is dropped",
       {track("a", 0, "video", 0, {{10, 11}, {11, 12}}),
        track("a", 1, "audio", 0, {{10, 10.98}, {10.98, 11.96}, {11.96, 12.94}})},
       10, {{"a", 1.96, {2, 2}}}, 0, 0},
      {"a failed segment splits the period",
       {track("a", 0, "video", 0, {{10, 11}, {11, 12, kFailed}, {12, 13}, {13, 14}}),
        track("a", 1, "audio", 0, {{10, 11}, {11, 12}, {12, 13}, {13, 14}})},
       10, {{"a", 1.0, {1, 1}}, {"a-2", 2.0, {2, 2}}}, 1, 0},
      // The capture began just after a boundary: the old period holds only the tail of its
      // audio, which players refuse; it is left out, not counted as a gap.
      {"an audio-only tail of a period is left out",
       {track("p0", 1, "audio", 0, {{29.98, 30.07}}),
        track("p1", 0, "video", 30, {{30, 31}, {31, 32}}), track("p1", 1, "audio", 30, {{30, 31}, {31, 32}})},
       29.98, {{"p1", 2.0, {2, 2}}}, 0, 1},
      {"a stretch lacking a kind between two kept ones is a gap",
       {track("p0", 0, "video", 0, {{0, 1}}), track("p0", 1, "audio", 0, {{0, 1}}),
        track("p1", 1, "audio", 1, {{1, 2}}),
        track("p2", 0, "video", 2, {{2, 3}}), track("p2", 1, "audio", 2, {{2, 3}})},
       0, {{"p0", 1.0, {1, 1}}, {"p2", 1.0, {1, 1}}}, 1, 1},
      // The encoder stopped 1.12 s into the last segment of a list, whose final manifest says
      // the presentation lasts that much less.
      {"a source stopped mid-segment ends where its final manifest says",
       {track("a", 0, "video", 0, {{60, 62}, {62, 64}, {64, 66}}), track("a", 1, "audio", 0, {{60, 62}, {62, 64}, {64, 66}})},
       60, {{"a", 5.12, {3, 3}}}, 0, 0, 65.12},
  };
  for (const Row& row : rows) {
    std::vector<LedgerPeriod> periods;
    std::vector<const LedgerTrack*> tracks;
    for (const LedgerTrack& t : row.tracks) {
      if (periods.empty() || periods.back().key != t.periodKey)
        periods.push_back({t.periodKey, t.periodKey, "<Period/>", {t.periodStart, std::nullopt}});
      tracks.push_back(&t);
    }
    periods.back().timing.end = row.lastPeriodEnd;
    const Assembly a = assembleCopy(periods, tracks, row.from);
    const std::vector<Shape> got = shapeOf(a);
    ASSERT_EQ(got.size(), row.want.size()) << row.name;
    double at = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, row.want[i].id) << row.name;
      EXPECT_NEAR(got[i].duration, row.want[i].duration, 1e-6) << row.name << " period " << i;
      EXPECT_EQ(got[i].segmentsPerTrack, row.want[i].segmentsPerTrack) << row.name << " period " << i;
      EXPECT_NEAR(a.periods[i].start, at, 1e-6) << row.name;
      at += got[i].duration;
    }
    EXPECT_EQ(a.gaps, row.gaps) << row.name;
    EXPECT_EQ(a.slivers, row.slivers) << row.name;
  }
}

// Every track of a copied period is rebased by one offset: the period starts where the last
// track to begin has media, rounded down so no first segment lands a tick before it.
TEST(LiveLedger, TracksOfAPeriodShareOneStart) {
  const LedgerTrack video = track("a", 0, "video", 0, {{10, 11}, {11, 12}});
  const LedgerTrack audio = track("a", 1, "audio", 0, {{9.98, 10.96}, {10.96, 11.94}});
  const std::vector<LedgerPeriod> periods = {{"a", "a", "<Period/>", {0, std::nullopt}}};
  const Assembly a = assembleCopy(periods, {&video, &audio}, 10);
  ASSERT_EQ(a.periods.size(), 1u);
  EXPECT_EQ(a.periods[0].tracks[0].presentationTimeOffset, 10000);
  EXPECT_EQ(a.periods[0].tracks[1].presentationTimeOffset, 10000);
  EXPECT_NEAR(a.duration, 1.94, 1e-6);
}

TEST(LiveLedger, NothingCapturedMakesNoPeriod) {
  const LedgerTrack video = track("a", 0, "video", 0, {{10, 11, SegmentState::kFailed}});
  const std::vector<LedgerPeriod> periods = {{"a", "a", "<Period/>", {0, std::nullopt}}};
  EXPECT_TRUE(assembleCopy(periods, {&video}, 10).periods.empty());
}

}  // namespace
}  // namespace plenvik
