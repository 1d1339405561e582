// Segment templates: placeholder expansion with fuzzed patterns, numbers and widths, and the
// URLs of one template record.
//
// Input: newline-separated fields:
//   0 pattern (also the record's media pattern)   6 timescale
//   1 representation id                           7 start number
//   2 bandwidth                                   8 segment duration
//   3 segment number                              9 period duration, seconds or PT...
//   4 segment time                               10 base URL
//   5 initialization pattern                     11... timeline entries "t,d,r" ("-" for none)
//
// What must hold:
// - expandTemplate and expandFmtPlaceholders give what the plain step-by-step replacement of
//   the template rules gives, formatting by the C library's printf;
// - the URLs of a record are, in order, the initialization URL and one URL per segment that
//   the timeline or the fixed duration names, each the plain expansion resolved against the
//   base; they stay within the budget, and the budget refuses only what would exceed it.
#include <re2/re2.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "manifest/duration.h"
#include "manifest/template.h"
#include "platform/url.h"

namespace plenvik::fuzz {
namespace {

constexpr int64_t kRefLimit = 3000;
constexpr int64_t kByteLimit = int64_t{1} << 20;

void replaceEvery(std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out += with;
    from = at + what.size();
  }
  out.append(text, from);
  text = std::move(out);
}

// One formatted placeholder by printf, or nullopt when it is not expanded.
std::optional<std::string> printfValue(std::string_view ident, std::string_view widthDigits,
                                       int64_t number, int64_t time, std::string_view bandwidth) {
  if (ident == "RepresentationID") return std::nullopt;
  const size_t first = widthDigits.find_first_not_of('0');
  const std::string_view significant =
      first == std::string_view::npos ? std::string_view() : widthDigits.substr(first);
  if (significant.size() > 4 || (significant.size() == 4 && significant > "4096"))
    return std::nullopt;
  const long long value = ident == "Number" ? number : ident == "Time" ? time : toInt(bandwidth, 0);
  const std::string format = std::string("%") + (widthDigits.starts_with('0') ? "0" : "") +
                             std::string(significant) + "lld";
  char buffer[4200];
  const int n = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
  return std::string(buffer, static_cast<size_t>(n));
}

std::string plainFmtStep(const std::string& text, int64_t number, int64_t time,
                         std::string_view bandwidth) {
  static const RE2 pattern(
      R"(\$(Number|Time|Bandwidth|RepresentationID)%([0-9]*)(?:\.([0-9]+))?d\$)");
  std::string out;
  const re2::StringPiece input(text);
  re2::StringPiece groups[3];  // the whole match, the identifier, the width digits
  size_t from = 0;
  while (from < text.size() &&
         pattern.Match(input, from, text.size(), RE2::UNANCHORED, groups, 3)) {
    const re2::StringPiece& match = groups[0];
    const size_t at = static_cast<size_t>(match.data() - text.data());
    out.append(text, from, at - from);
    const std::optional<std::string> value =
        printfValue(std::string_view(groups[1].data(), groups[1].size()),
                    std::string_view(groups[2].data(), groups[2].size()), number, time, bandwidth);
    out += value ? *value : std::string(match.data(), match.size());
    from = at + match.size();
  }
  if (from < text.size()) out.append(text, from);
  return out;
}

// The template rules, one textual step after the other over the whole text.
std::string plainExpand(std::string_view pattern, std::string_view id, std::string_view bandwidth,
                        int64_t number, int64_t time) {
  if (pattern.empty()) return {};
  std::string text(pattern);
  replaceEvery(text, "$$", std::string_view("\0", 1));
  text = plainFmtStep(text, number, time, bandwidth);
  replaceEvery(text, "$RepresentationID$", id);
  replaceEvery(text, "$Bandwidth$", bandwidth);
  replaceEvery(text, "$Number$", std::to_string(number));
  replaceEvery(text, "$Time$", std::to_string(time));
  replaceEvery(text, std::string_view("\0", 1), "$");
  return text;
}

int64_t wrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The (number, time) of every media segment the record names, up to `most` of them; the
// count may be larger than what is listed.
struct Segments {
  std::vector<std::pair<int64_t, int64_t>> listed;
  uint64_t count = 0;
};

Segments segmentsOf(const xSegmentTemplate& tpl, double periodSeconds, uint64_t most) {
  Segments out;
  const int64_t start = toInt(tpl.StartNumber, 1);
  const auto add = [&](int64_t number, int64_t time) {
    if (out.listed.size() < most) out.listed.emplace_back(number, time);
  };
  if (tpl.SegmentTimeline && !tpl.SegmentTimeline->S.empty()) {
    // DASH: a negative repeat runs up to the next entry's t, else to the period's end (a media
    // time: the offset plus the period's length in the timescale); with neither, nothing from
    // that entry on can be placed.
    const std::vector<TimelineEntries::Entry> entries(tpl.SegmentTimeline->S.begin(),
                                                      tpl.SegmentTimeline->S.end());
    const double timescale = static_cast<double>(toInt(tpl.Timescale, 1));
    const double offset = static_cast<double>(toInt(tpl.PresentationTimeOffset, 0));
    int64_t time = 0;
    int64_t counter = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const TimelineEntries::Entry& s = entries[i];
      const int64_t d = toInt(s.D, 0);
      if (!s.T.empty()) time = toInt(s.T, time);
      const int64_t r = toInt(s.R, 0);
      uint64_t n = static_cast<uint64_t>(r) + 1;
      if (r < 0) {
        double until = 0;
        if (i + 1 < entries.size() && !entries[i + 1].T.empty())
          until = static_cast<double>(toInt(entries[i + 1].T, time));
        else if (periodSeconds > 0)
          until = offset + periodSeconds * timescale;
        else
          return out;
        if (std::isnan(until)) return out;
        const double span = d > 0 ? std::ceil((until - static_cast<double>(time)) / static_cast<double>(d)) : 0;
        n = !(span > 0) ? 0 : span >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(span);
      }
      out.count = out.count > UINT64_MAX - n ? UINT64_MAX : out.count + n;
      for (uint64_t k = 0; k < n && out.listed.size() < most; ++k) {
        add(wrapAdd(start, counter), time);
        time = wrapAdd(time, d);
        counter = wrapAdd(counter, 1);
      }
      if (out.count > most) return out;  // far beyond the budget: nothing more to compare
    }
    return out;
  }
  const int64_t duration = toInt(tpl.Duration, 0);
  if (duration < 1 || periodSeconds <= 0) {
    out.count = 1;
    add(start, 0);
    return out;
  }
  const double count = std::trunc(periodSeconds / (static_cast<double>(duration) /
                                                   static_cast<double>(toInt(tpl.Timescale, 1))) +
                                  0.999);
  if (!std::isfinite(count) || count <= 0 || count >= 9223372036854775808.0) return out;
  out.count = static_cast<uint64_t>(count);
  for (uint64_t i = 0; i < out.count && i < most; ++i) {
    const double t = static_cast<double>(i) * static_cast<double>(duration);
    add(wrapAdd(start, static_cast<int64_t>(i)),
        t >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(t));
  }
  return out;
}

void checkRecord(const xSegmentTemplate& tpl, std::string_view id, std::string_view bandwidth,
                 std::string_view base, double periodSeconds) {
  std::vector<std::string> want;
  uint64_t wantCount = 0;
  uint64_t wantBytes = 0;
  const auto expect = [&](int64_t number, int64_t time, const std::string& pattern) {
    const std::string url = resolveURL(base, plainExpand(pattern, id, bandwidth, number, time));
    ++wantCount;
    wantBytes += url.size();
    if (!url.empty()) want.push_back(url);
  };
  if (!tpl.Init.empty()) expect(0, 0, tpl.Init);
  Segments media;
  if (!tpl.Media.empty()) {
    media = segmentsOf(tpl, periodSeconds, kRefLimit + 1);
    for (const auto& [number, time] : media.listed) expect(number, time, tpl.Media);
    wantCount += media.count - media.listed.size();
  }

  std::vector<std::string> got;
  uint64_t gotBytes = 0;
  SegmentBudget budget{"m.mpd", kRefLimit, 0, kByteLimit, 0};
  const Status status = expandTemplateRefs(
      tpl, id, bandwidth, base,
      [&](std::string&& url) {
        gotBytes += url.size();
        got.push_back(std::move(url));
      },
      periodSeconds, budget);

  check(
      got.size() <= static_cast<size_t>(kRefLimit) && gotBytes <= static_cast<uint64_t>(kByteLimit),
      "template URLs exceed their budget");
  for (size_t i = 0; i < got.size(); ++i) {
    check(i < want.size() && got[i] == want[i], "template URL differs from the plain expansion",
          {got[i], i < want.size() ? want[i] : "(none)", tpl.Media, id, bandwidth, base});
  }
  // Past kRefLimit segments the list is cut short, but the count alone is then over budget.
  const bool overBudget =
      wantCount > static_cast<uint64_t>(kRefLimit) || wantBytes > static_cast<uint64_t>(kByteLimit);
  if (!status) {
    check(!overBudget, "a record beyond the budget was accepted", {tpl.Media});
    check(got.size() == want.size(), "template URLs missing", {tpl.Media, base});
  } else {
    check(overBudget, "a record within the budget was refused", {status->text(), tpl.Media});
  }
}

xSegmentTemplate recordOf(const std::vector<std::string_view>& f) {
  xSegmentTemplate tpl;
  tpl.Media = field(f, 0);
  tpl.Init = field(f, 5);
  tpl.Timescale = field(f, 6);
  tpl.StartNumber = field(f, 7);
  tpl.Duration = field(f, 8);
  if (f.size() > 11) {
    xSegmentTimeline& timeline = tpl.SegmentTimeline.emplace();
    for (size_t i = 11; i < f.size(); ++i) {
      const std::vector<std::string_view> tdr = splitFields(f[i], ',');
      const auto part = [&](size_t k) {
        const std::string_view v = field(tdr, k);
        return v == "-" ? std::string_view() : v;
      };
      timeline.S.push_back(xS{part(0), part(1), part(2)});
    }
  }
  return tpl;
}

double periodSecondsOf(std::string_view text) {
  double seconds = 0;
  if (parseDouble(text, seconds)) return seconds;
  return parseDuration(text).seconds;
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik;
  using namespace plenvik::fuzz;
  const std::vector<std::string_view> f = splitFields(asText(data, size), '\n');
  const std::string_view pattern = field(f, 0);
  const std::string_view id = field(f, 1);
  const std::string_view bandwidth = field(f, 2);
  const int64_t number = toInt(field(f, 3), 0);
  const int64_t time = toInt(field(f, 4), 0);

  const std::string got = expandTemplate(pattern, id, bandwidth, number, time);
  const std::string want = plainExpand(pattern, id, bandwidth, number, time);
  check(got == want, "expandTemplate differs from the plain expansion", {got, want, pattern});
  const std::string fmt = expandFmtPlaceholders(pattern, number, time, bandwidth);
  const std::string fmtWant = plainFmtStep(std::string(pattern), number, time, bandwidth);
  check(fmt == fmtWant, "expandFmtPlaceholders differs from the plain step",
        {fmt, fmtWant, pattern});

  const std::string_view base = f.size() > 10 ? f[10] : "https://cdn.example/v/rep/";
  checkRecord(recordOf(f), id, bandwidth, base, periodSecondsOf(field(f, 9)));
  return 0;
}
