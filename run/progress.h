// What the download phase tells while it runs: on a terminal, one status line redrawn in place
// (counts, bytes, rate, time, and what holds the run back); the run's own totals at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace plenvik {

// The download phase at one moment.
struct ProgressSample {
  int64_t total = 0;
  int64_t fetched = 0;
  int64_t present = 0;  // left alone: the file was there already, or another reference's is
  int64_t failed = 0;
  uint64_t bytes = 0;  // body bytes written by this run
  std::chrono::milliseconds elapsed{0};
  double rate = 0;                   // bytes per second, lately
  std::chrono::milliseconds quiet{0};  // since the last byte arrived while files are under way
  int64_t retrying = 0;              // files waiting to try again
  std::string lastRetry;             // the failure the latest of them tries again after

  int64_t done() const { return fetched + present + failed; }
};

// The status line for `sample`, at most `columns` characters wide (0: no bound). Pure.
std::string statusLineText(const ProgressSample& sample, size_t columns);

// "HTTP 503" of "HTTP 503 for <url>"; any other failure's text up to its first colon, shortened.
std::string shortFailure(const std::string& failure);

// 12.3 MB, 1.5 GB, ... in units of 1024, like the summary's size line.
std::string shownBytes(double bytes);
// 0:07, 12:34, 1:02:03.
std::string shownDuration(std::chrono::milliseconds span);

// The byte rate over the last few seconds, from samples of the byte count.
class RateMeter {
 public:
  // Adds a sample; returns the rate over the samples of the last `window`.
  double add(std::chrono::steady_clock::time_point at, uint64_t bytes);
  // How long the byte count has not moved.
  std::chrono::milliseconds quietFor(std::chrono::steady_clock::time_point now) const;
  // Nothing was expected until `at` (every file under way waited to try again): the quiet
  // counts from then.
  void excuse(std::chrono::steady_clock::time_point at) { lastMoved_ = at; }

 private:
  static constexpr std::chrono::seconds kWindow{3};
  std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> samples_;
  std::chrono::steady_clock::time_point lastMoved_{};
  uint64_t lastBytes_ = 0;
};

// The status line on a terminal: each draw replaces the previous one in place (a carriage
// return, the text, blanks over what is left of a longer previous text). No escape sequence:
// it reads the same on a dumb terminal.
class StatusLine {
 public:
  explicit StatusLine(const Console& console) : console_(console) {}
  void draw(const ProgressSample& sample);
  // Blanks the line and puts the cursor at its start, for a line of another kind; the next
  // draw shows it again.
  void erase();
  // The last draw stays on screen; what follows starts on a new line.
  void finish();

 private:
  const Console& console_;
  size_t shown_ = 0;  // characters of the line on screen
  bool drawn_ = false;
};

// Lines for standard error that the transfers say while they run (transfer/settings.h,
// `notice`). While a status line may be on screen they are held, and the line's drawer puts
// them above it (take); otherwise they are written at once.
class NoticeBoard {
 public:
  explicit NoticeBoard(const Console& console) : console_(console) {}
  void post(std::string_view line);
  // Holding off writes what is held.
  void hold(bool on);
  std::vector<std::string> take();

 private:
  const Console& console_;
  std::mutex lock_;
  bool held_ = false;
  std::vector<std::string> pending_;
};

}  // namespace plenvik
