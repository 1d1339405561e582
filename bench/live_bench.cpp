// A long live capture on an accelerated clock: a loopback origin serves a dynamic presentation
// whose clock is the capture's own, and every wait of the capture moves that clock on at once,
// so hours of a live stream are captured in the time their transfers take.
//
//   live_bench [hours=6] [representations=8] [segment seconds=2]
//
// Prints the CPU time per captured hour and the peak resident memory. The origin runs in the
// same process: its CPU time is part of the figure, so the figure is an upper bound.
#include <httplib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/format.h"
#include "run/downloader.h"

namespace {

using plenvik::format;

constexpr double kStart = 1.7e9;  // the presentation's availabilityStartTime
constexpr int64_t kTimescale = 1000;
constexpr double kWindow = 30;

std::string isoTime(double seconds) {
  const auto whole = static_cast<time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return format("%s.%03dZ", text, static_cast<int>((seconds - std::floor(seconds)) * 1000));
}

class Origin {
 public:
  Origin(std::atomic<double>& now, int reps, double segment)
      : now_(now), reps_(reps), segment_(segment) {
    // The capture keeps its connections open between refreshes: a thread for each, or new
    // ones would queue behind idle ones.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };  // httplib owns it
    server_.set_tcp_nodelay(true);
    server_.Get("/live.mpd", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest(), "application/dash+xml");
    });
    server_.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "video/mp4");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Origin() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return format("http://127.0.0.1:%d/live.mpd", port_); }

 private:
  std::string manifest() const {
    const double now = now_.load();
    const auto length = static_cast<int64_t>(segment_ * kTimescale);
    const auto newest = static_cast<int64_t>(std::floor((now - kStart) / segment_)) - 1;
    const int64_t oldest = std::max<int64_t>(0, newest - static_cast<int64_t>(kWindow / segment_));
    std::string mpd = format(
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
        "availabilityStartTime=\"%s\" minimumUpdatePeriod=\"PT2S\" timeShiftBufferDepth=\"PT%.0fS\" "
        "minBufferTime=\"PT2S\" profiles=\"urn:mpeg:dash:profile:isoff-live:2011\">\n"
        "<UTCTiming schemeIdUri=\"urn:mpeg:dash:utc:direct:2014\" value=\"%s\"/>\n<Period id=\"1\" "
        "start=\"PT0S\">\n",
        isoTime(kStart).c_str(), kWindow, isoTime(now).c_str());
    for (int set = 0; set < 2; ++set) {
      mpd += format("<AdaptationSet mimeType=\"%s\">\n", set == 0 ? "video/mp4" : "audio/mp4");
      for (int r = set; r < reps_; r += 2) {
        mpd += format(
            "<Representation id=\"r%d\" bandwidth=\"%d\"><SegmentTemplate timescale=\"%lld\" "
            "media=\"$RepresentationID$/$Time$.m4s\" initialization=\"$RepresentationID$/init.mp4\" "
            "startNumber=\"%lld\"><SegmentTimeline><S t=\"%lld\" d=\"%lld\" r=\"%lld\"/>"
            "</SegmentTimeline></SegmentTemplate></Representation>\n",
            r, 100000 * (r + 1), static_cast<long long>(kTimescale),
            static_cast<long long>(oldest + 1), static_cast<long long>(oldest * length),
            static_cast<long long>(length), static_cast<long long>(newest - oldest));
      }
      mpd += "</AdaptationSet>\n";
    }
    return mpd + "</Period>\n</MPD>\n";
  }

  std::atomic<double>& now_;
  int reps_;
  double segment_;
  std::string body_ = std::string(4096, 'm');
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 6;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 8;
  const double segment = argc > 3 ? std::atof(argv[3]) : 2;
  std::atomic<double> now{kStart + kWindow + 5};
  Origin origin(now, reps, segment);

  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / format("plenvik-live-bench-%d", getpid());
  plenvik::RunSettings settings;
  settings.manifestURL = origin.url();
  settings.outDir = out.string();
  settings.live.span = plenvik::LiveSettings::Span::kDuration;
  settings.live.duration = std::chrono::milliseconds(static_cast<int64_t>(hours * 3600 * 1000));
  settings.live.asked = true;
  plenvik::LiveHooks hooks;
  hooks.wallNow = [&] { return now.load(); };
  hooks.sleep = [&](std::chrono::milliseconds span) {
    now.store(now.load() + static_cast<double>(span.count()) / 1000);
  };
  const int quiet = open("/dev/null", O_WRONLY);
  settings.outFd = quiet;
  settings.errFd = quiet;

  const auto started = std::chrono::steady_clock::now();
  const int status = plenvik::Downloader(settings, hooks).run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  close(quiet);

  std::printf("live capture: %.1f h of %d representations of %.0f s segments, exit %d\n", hours,
              reps, segment, status);
  std::printf("  wall %.1f s, CPU %.1f s (origin included), %.2f CPU s per captured hour\n", wall,
              cpuSeconds(usage), cpuSeconds(usage) / hours);
  std::printf("  peak resident memory %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024);
  return status;
}
