// The one console printer: each call is written with a single write(2), so lines printed by
// concurrent download workers never interleave. Write errors are ignored.
#pragma once

#include <string>
#include <string_view>

namespace plenvik {

class Console {
 public:
  // The process's standard output and standard error.
  Console();
  // Any two descriptors; tests hand in pipes or files.
  Console(int outFd, int errFd);

  // Whether standard output is a character device (a terminal; the null device too).
  bool outIsCharDevice() const { return outIsCharDevice_; }

  void out(std::string_view text) const;
  void err(std::string_view text) const;

 private:
  int outFd_;
  int errFd_;
  bool outIsCharDevice_;
};

}  // namespace plenvik
