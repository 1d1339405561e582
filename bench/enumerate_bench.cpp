// Enumeration throughput and memory: decode a generated manifest, enumerate its references into a
// vector, then sort them into a set the way discovery does. Each case runs in its own process so
// that the RSS growth it reports is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "manifest/decode.h"
#include "manifest/enumerate.h"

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
  plenvik::Findings findings;
  std::vector<std::string> refs;
  if (plenvik::Status s = plenvik::enumerateRefs(
          mpd, "https://cdn.example.com/content/some-title/manifest.mpd", findings,
          [&](std::string&& r) { refs.push_back(std::move(r)); })) {
    std::fprintf(stderr, "enumerate failed: %s\n", s->text().c_str());
    std::_Exit(1);
  }
  const auto t1 = Clock::now();
  const long afterEnumerate = residentKiB();

  std::set<std::string> segments;
  for (std::string& r : refs) segments.insert(std::move(r));
  refs.clear();
  refs.shrink_to_fit();
  const auto t2 = Clock::now();
  const long afterSet = residentKiB();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double enumerateSeconds = std::chrono::duration<double>(t1 - t0).count();
  const double setSeconds = std::chrono::duration<double>(t2 - t1).count();
  const double millions = static_cast<double>(segments.size()) / 1e6;
  std::printf(
      "%-8s %9ld refs  enumerate %6.3f s (%5.2f M refs/s)  set %6.3f s  RSS growth per 1M refs: "
      "vector %6.0f MiB, set %6.0f MiB  peak RSS %6.0f MiB\n",
      timeline ? "timeline" : "duration", static_cast<long>(segments.size()), enumerateSeconds,
      millions / enumerateSeconds, setSeconds, (afterEnumerate - before) / 1024.0 / millions,
      (afterSet - before) / 1024.0 / millions, usage.ru_maxrss / 1024.0);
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
