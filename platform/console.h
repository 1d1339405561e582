// The one console printer: each call is written with a single write(2), so lines printed by
// concurrent download workers never interleave. Write errors are ignored.
#pragma once

#include <cstddef>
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
  // Whether the user lets us colour text: NO_COLOR is unset or empty, and TERM is not "dumb".
  bool colourAllowed() const { return colourAllowed_; }
  // The width of the terminal standard output is, in characters; 0 when unknown or not one.
  size_t outColumns() const;

  void out(std::string_view text) const;
  void err(std::string_view text) const;

 private:
  int outFd_;
  int errFd_;
  bool outIsCharDevice_;
  bool colourAllowed_;
};

// The colour rule of the environment, as colourAllowed() reads it.
bool colourAllowedBy(const char* noColor, const char* term);

}  // namespace plenvik
