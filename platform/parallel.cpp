/*
 * Sizes a split of items to the usable processors and runs its parts on short-lived threads.
 */
#include "platform/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/processors.h"

namespace plenvik {

size_t partsFor(size_t count, size_t leastPerPart, size_t most) {
  const size_t fit = leastPerPart == 0 ? count : count / leastPerPart;
  return std::clamp<size_t>(fit, 1, std::max<size_t>(1, std::min(usableProcessors(), most)));
}

void inParts(size_t count, size_t parts,
             const std::function<void(size_t part, size_t from, size_t to)>& work) {
  parts = std::max<size_t>(parts, 1);
  // Neighbouring parts share a bound, so no item is skipped or doubled: 7 items in 3 parts cut at
  // 0, 2, 4, 7.
  const auto from = [&](size_t k) { return count * k / parts; };
  // Declared after from, so its destructor joins the threads before what they capture goes, even
  // if part 0 throws.
  std::vector<std::jthread> helpers;
  helpers.reserve(parts - 1);
  for (size_t k = 1; k < parts; ++k) helpers.emplace_back([&, k] { work(k, from(k), from(k + 1)); });
  work(0, from(0), from(1));
}

}  // namespace plenvik
