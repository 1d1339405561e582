// What a Range request header asks of a file of `size` bytes, as a static file server answers
// it: one byte range is served (206), a range that starts past the end is refused (416), and
// anything else (no header, another unit, several ranges, a malformed one) gets the whole file
// (200), as a server may answer any range request.
#pragma once

#include <cstdint>
#include <string_view>

namespace plenvik {

struct RangeAnswer {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  // kPartial: the first and last byte served, both inside the file.
  uint64_t first = 0;
  uint64_t last = 0;

  uint64_t length() const { return last - first + 1; }
};

RangeAnswer answerRange(std::string_view header, uint64_t size);

}  // namespace plenvik
