// Discovery's work on one manifest, timed step by step the way discovery does it: decode a
// generated manifest, enumerate its references into the segment set's text list, rewrite the
// manifest for the copy, then sort the list and keep each reference once. Each case runs in its
// own process so that the RSS growth it reports is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "mirror/rewrite.h"
#include "platform/text_list.h"

namespace {

using Clock = std::chrono::steady_clock;

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string manifest(bool timeline, long count) {
  std::string segments = timeline ? "<SegmentTimeline><S t=\"0\" d=\"180000\" r=\"" +
                                        std::to_string(count - 1) + "\"/></SegmentTimeline>"
                                  : "";
  const std::string duration = timeline ? "" : " duration=\"180000\"";
  // 2 s segments at timescale 90000; in duration mode the period length sets the count.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" mediaPresentationDuration=\"PT" +
         std::to_string(count * 2) +
         "S\">\n<BaseURL>https://cdn.example.com/content/some-title/dash/</"
         "BaseURL>\n<Period><AdaptationSet>"
         "<SegmentTemplate timescale=\"90000\" initialization=\"$RepresentationID$/init.mp4\" "
         "media=\"$RepresentationID$/segment_$Number%06d$_$Time$.m4s\"" +
         duration + ">" + segments +
         "</SegmentTemplate><Representation id=\"video_1080p\" bandwidth=\"6000000\"/>"
         "</AdaptationSet></Period></MPD>\n";
}

void runCase(bool timeline, long count) {
  const std::string text = manifest(timeline, count);
  const long before = residentKiB();
  const auto t0 = Clock::now();

  plenvik::xMPD mpd;
  if (plenvik::Status s = plenvik::decodeMpd(text, mpd)) {
    std::fprintf(stderr, "decode failed: %s\n", s->text().c_str());
    std::_Exit(1);
  }
  constexpr std::string_view kURL = "https://cdn.example.com/content/some-title/manifest.mpd";
  plenvik::Findings findings;
  plenvik::TextList refs;
  if (plenvik::Status s = plenvik::enumerateRefs(
          mpd, kURL, findings, [&](std::string&& r) { refs.push_back(r); })) {
    std::fprintf(stderr, "enumerate failed: %s\n", s->text().c_str());
    std::_Exit(1);
  }
  const auto t1 = Clock::now();
  const long afterEnumerate = residentKiB();

  const std::string saved = plenvik::rewriteMpd(plenvik::baseOriginOf(kURL), text, kURL);
  const auto t2 = Clock::now();

  refs.sortUnique();
  const auto t3 = Clock::now();
  const long afterSort = residentKiB();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
  const double millions = static_cast<double>(refs.size()) / 1e6;
  std::printf(
      "%-8s %9ld refs  enumerate %6.3f s (%5.2f M refs/s)  rewrite %6.3f s  sort %6.3f s  "
      "RSS growth per 1M refs: listed %5.0f MiB, sorted %5.0f MiB  peak RSS %5.0f MiB  (%zu bytes saved)\n",
      timeline ? "timeline" : "duration", static_cast<long>(refs.size()), seconds(t0, t1),
      millions / seconds(t0, t1), seconds(t1, t2), seconds(t2, t3),
      (afterEnumerate - before) / 1024.0 / millions, (afterSort - before) / 1024.0 / millions,
      usage.ru_maxrss / 1024.0, saved.size());
  std::fflush(stdout);
}

}  // namespace

int main() {
  for (const bool timeline : {true, false}) {
    for (const long count : {10'000L, 100'000L, 1'000'000L}) {
      const pid_t child = fork();
      if (child == 0) {
        runCase(timeline, count);
        std::_Exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
  }
  return 0;
}
