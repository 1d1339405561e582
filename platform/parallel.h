// Passes over a million items split among the processors this process may use: the summary's
// look-ups of a copy's files, the digests of their places. Each part is a run of consecutive
// items, so a part's results come in order and parts concatenate in order.
#pragma once

#include <cstddef>
#include <functional>

namespace plenvik {

// How many parts `count` items make with at least `leastPerPart` in each, within the usable
// processors and `most`; at least 1.
size_t partsFor(size_t count, size_t leastPerPart, size_t most = 16);

// Runs work(part, from, to) for each of `parts` runs [from, to) covering [0, count) in order,
// part 0 on the calling thread and the others on threads of their own; returns once all are
// done.
void inParts(size_t count, size_t parts,
             const std::function<void(size_t part, size_t from, size_t to)>& work);

}  // namespace plenvik
