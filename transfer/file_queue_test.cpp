#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "transfer/transfer_loop.h"

namespace plenvik {
namespace {

// However the loops race for files, own runs and taken ones alike, each file is handed out once.
TEST(FileQueue, HandsOutEveryFileOnceWhateverTheLoopsDo) {
  for (const size_t count : {0u, 1u, 7u, 20000u}) {
    for (const size_t loops : {1u, 3u, 16u}) {
      FileBatch batch;
      batch.count = count;
      FileQueue queue(batch, loops, diskFileSystem());
      std::vector<std::vector<size_t>> taken(loops);
      std::vector<std::thread> threads;
      // Loop 0 stops after its first file, so that the others must take from its run.
      for (size_t loop = 0; loop < loops; ++loop) {
        threads.emplace_back([&, loop] {
          while (const std::optional<size_t> i = queue.next(loop)) {
            taken[loop].push_back(*i);
            if (loop == 0 && loops > 1) break;
          }
        });
      }
      for (std::thread& t : threads) t.join();
      std::vector<int> times(count, 0);
      for (const auto& own : taken) {
        for (const size_t i : own) {
          ASSERT_LT(i, count);
          ++times[i];
        }
      }
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(times[i], 1) << i << " of " << count;
    }
  }
}

}  // namespace
}  // namespace plenvik
