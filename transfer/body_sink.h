// Where a response body goes: the seam between an exchange, which only moves bytes, and the
// side that keeps them (memory for a manifest, a temporary file for a media file).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "transfer/file_rules.h"

namespace plenvik {

// `open` comes before the first byte of a body that is kept (and once for an empty one);
// `close` follows whenever `open` succeeded.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Before `open`: the head of the response whose body is kept, the sink's to keep.
  virtual void headArrived(ResponseHead) {}
  // `buffer` belongs to the transfer's handle and stays valid until `close`.
  virtual Status open(std::span<char> buffer) = 0;
  // After `open`, when the response says how long its body is: a hint, which a compressed or
  // lying response may not keep.
  virtual void expectBytes(uint64_t) {}
  virtual Status write(std::string_view bytes) = 0;
  virtual Status close() = 0;
  // Whether the last failure of the sink would recur on every attempt.
  virtual bool failedForGood() const { return false; }
};

}  // namespace plenvik
