/*
 * Splits the header at '=' and the range at '-', then turns both ends into offsets within the
 * file. `whole` is returned as soon as the text breaks a rule; `answer` starts as unsatisfiable
 * and turns partial once there is a byte to serve. Syntax is judged before size, so a malformed
 * range gets the whole file even when the file is empty.
 */
#include "serve/byte_range.h"

#include <limits>
#include <optional>

#include "platform/text.h"

namespace plenvik {
namespace {

constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

std::string_view trimmedOws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits only; a number too large for 64 bits reads as the largest one, which is past
// the end of any file.
std::optional<uint64_t> digits(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return decimalDigits(text).value_or(kHuge);
}

}  // namespace

RangeAnswer answerRange(std::string_view header, uint64_t size) {
  RangeAnswer whole;
  const size_t equals = header.find('=');
  if (equals == std::string_view::npos) return whole;
  if (!equalsIgnoringAsciiCase(trimmedOws(header.substr(0, equals)), "bytes")) return whole;
  const std::string_view range = trimmedOws(header.substr(equals + 1));
  if (range.find(',') != std::string_view::npos) return whole;
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view from = range.substr(0, dash);
  const std::string_view to = range.substr(dash + 1);

  RangeAnswer answer;
  answer.kind = RangeAnswer::Kind::kUnsatisfiable;
  if (from.empty()) {  // the last N bytes
    const std::optional<uint64_t> suffix = digits(to);
    if (!suffix) return whole;
    // Must precede the subtraction below: with size 0, size - 1 would wrap around.
    if (*suffix == 0 || size == 0) return answer;
    answer.kind = RangeAnswer::Kind::kPartial;
    // With size 10, a suffix of 3 starts at 10 - 3 = 7; one of 10 or more starts at 0.
    answer.first = *suffix >= size ? 0 : size - *suffix;
    answer.last = size - 1;
    return answer;
  }
  const std::optional<uint64_t> first = digits(from);
  const std::optional<uint64_t> last = to.empty() ? std::optional<uint64_t>(kHuge) : digits(to);
  // A start too large for 64 bits with an open end gives kHuge twice, which passes here and is
  // refused by the size check next.
  if (!first || !last || *last < *first) return whole;
  if (*first >= size) return answer;
  answer.kind = RangeAnswer::Kind::kPartial;
  answer.first = *first;
  answer.last = *last >= size ? size - 1 : *last;
  return answer;
}

}  // namespace plenvik
