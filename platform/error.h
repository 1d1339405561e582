// Errors as values: a message that may wrap a cause, printed as "message: cause".
//
// How error texts are worded, wherever one is made:
// - they begin in lower case (a name or a quoted input aside) and end without a full stop;
// - they say what failed and name its input (the URL as the caller asked for it, or the path)
//   once: a caller that wraps a cause already naming the input does not name it again, and a
//   cause made below a caller that names the input does not name it either;
// - what the system or a library says comes last, after ": ", with its first letter lower-cased;
//   failed system calls read "<call> <path>: <reason>" (systemError);
// - the texts that the manual and the report fix ("HTTP %d for %s", "empty response for %s",
//   "failed to read manifest %s: ...", "failed to parse MPD %s: ...") stay exactly as they are.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace plenvik {

// What an error means to a caller that stops on it, so that none has to read its text: most
// are failures of what was asked for; a stop asked for (an interrupt) and a file system that
// takes no more data end the work without failing it.
enum class ErrorKind { kFailure, kInterrupted, kNoStorage };

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kFailure)
      : text_(std::move(message)), kind_(kind) {}

  // "message: <cause's text>", the way callers one level up add what they were doing; the
  // cause's kind stays.
  static Error wrap(std::string_view message, const Error& cause) {
    std::string text(message);
    text += ": ";
    text += cause.text();
    return Error(std::move(text), cause.kind());
  }

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }

 private:
  std::string text_;
  ErrorKind kind_;
};

// A failed system call: "<call> <path>: <reason>", the reason from strerror, lower-cased.
Error systemError(std::string_view call, std::string_view path, int err);

// The outcome of an operation that yields nothing: no value means success.
using Status = std::optional<Error>;

// A value or the error that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit on purpose
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace plenvik
