/*
 * Turns figures about a running download into short texts and keeps one console line up to date
 * with them. StatusLine::draw has statusLineText build the text and remembers its length, so that
 * the next draw or erase knows how much to blank. RateMeter derives a rate and a quiet time from
 * successive byte counts. NoticeBoard guards its queue with a mutex; StatusLine and RateMeter have
 * no lock, so their calls must not overlap.
 */
#include "run/progress.h"

#include <algorithm>

#include "platform/format.h"

namespace plenvik {
namespace {

// A transfer that has brought nothing for this long is worth a word: it may be stalled.
constexpr std::chrono::seconds kQuietShown{5};
// A failure's text on the line is cut to this many characters.
constexpr size_t kFailureShown = 40;

}  // namespace

std::string shownBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0) return format("%.0f B", bytes);
  return format("%.1f %s", bytes, kUnits[unit]);
}

std::string shownDuration(std::chrono::milliseconds span) {
  // Part seconds are dropped and a negative span counts as zero: 3723900 ms gives 3723 s, shown as
  // 1:02:03.
  const long long seconds = std::max<long long>(0, span.count() / 1000);
  if (seconds >= 3600)
    return format("%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return format("%lld:%02lld", seconds / 60, seconds % 60);
}

std::string shortFailure(const std::string& failure) {
  std::string shown = failure;
  if (failure.starts_with("HTTP ")) {
    // Without " for " the search yields npos, and substr then keeps the whole text.
    shown = failure.substr(0, failure.find(" for "));
  } else if (const size_t colon = failure.find(": "); colon != std::string::npos) {
    shown = failure.substr(0, colon);
  }
  if (shown.size() > kFailureShown) shown = shown.substr(0, kFailureShown - 3) + "...";
  // The line is measured in characters: anything beyond ASCII is shown as '?'.
  for (char& c : shown) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
    // first test. Control characters go too, since a carriage return or newline would move the
    // cursor.
    if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return shown;
}

std::string statusLineText(const ProgressSample& s, size_t columns) {
  std::string line = format("  [segment] %lld/%lld | %lld fetched, %lld present, %lld failed",
                            static_cast<long long>(s.done()), static_cast<long long>(s.total),
                            static_cast<long long>(s.fetched), static_cast<long long>(s.present),
                            static_cast<long long>(s.failed));
  line += " | " + shownBytes(static_cast<double>(s.bytes)) + ", " + shownBytes(s.rate) + "/s";
  line += " | " + shownDuration(s.elapsed);
  // The rest, at the pace of the files done so far.
  if (s.done() > 0 && s.done() < s.total) {
    // With 25 of 100 files done in 10 s, 10 s * 75 / 25 leaves 30 s. The guard above keeps the
    // divisor from being zero.
    const auto left = s.elapsed * (s.total - s.done()) / s.done();
    line += ", ~" + shownDuration(left) + " left";
  }
  if (s.done() < s.total && s.quiet >= kQuietShown)
    line += " | no data for " + shownDuration(s.quiet);
  if (s.retrying > 0) {
    line += format(" | %lld retrying", static_cast<long long>(s.retrying));
    if (!s.lastRetry.empty()) line += " (" + shortFailure(s.lastRetry) + ")";
  }
  // The last column stays free: a terminal that wraps there would break the redraw in place.
  if (columns > 1 && line.size() > columns - 1) line.resize(columns - 1);
  return line;
}

double RateMeter::add(std::chrono::steady_clock::time_point at, uint64_t bytes) {
  // The first sample starts the quiet time even if it brings no bytes.
  if (samples_.empty() || bytes != lastBytes_) lastMoved_ = at;
  lastBytes_ = bytes;
  samples_.emplace_back(at, bytes);
  while (samples_.size() > 2 && at - samples_[1].first >= kWindow) samples_.pop_front();
  // The front is now the latest sample at least kWindow old, if there is one: with samples at 0,
  // 1, 2, 3 and 4 s, the one at 0 is dropped and the rate spans 1 to 4.
  const auto& [since, from] = samples_.front();
  const double seconds = std::chrono::duration<double>(at - since).count();
  // A lone sample spans no time, and a count that fell would wrap in the unsigned subtraction
  // below.
  if (seconds <= 0 || bytes < from) return 0;
  return static_cast<double>(bytes - from) / seconds;
}

std::chrono::milliseconds RateMeter::quietFor(std::chrono::steady_clock::time_point now) const {
  if (samples_.empty()) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - lastMoved_);
}

void StatusLine::draw(const ProgressSample& sample) {
  const std::string text = statusLineText(sample, console_.outColumns());
  std::string shown = "\r" + text;
  // A 55-character text after one of 60 gets five blanks.
  if (text.size() < shown_) shown.append(shown_ - text.size(), ' ');
  shown_ = text.size();
  drawn_ = true;
  console_.out(shown);
}

void StatusLine::erase() {
  if (!drawn_ || shown_ == 0) return;
  console_.out("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

void StatusLine::finish() {
  if (drawn_) console_.out("\n");
  drawn_ = false;
  shown_ = 0;
}

void NoticeBoard::post(std::string_view line) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (held_) {
      pending_.emplace_back(line);
      return;
    }
  }
  console_.err(line);
}

void NoticeBoard::hold(bool on) {
  std::vector<std::string> held;
  {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = on;
    // Swapped out under the lock and written after its release, so posting threads don't wait for
    // the console.
    if (!on) held.swap(pending_);
  }
  for (const std::string& line : held) console_.err(line);
}

std::vector<std::string> NoticeBoard::take() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> taken;
  // Emptying the queue here keeps hold(false) from writing the same lines again; held_ stays as it
  // was.
  taken.swap(pending_);
  return taken;
}

}  // namespace plenvik
