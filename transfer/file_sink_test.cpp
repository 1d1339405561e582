// The file side's own buffering: whatever sizes the network hands the body over in, the file
// holds the body, byte for byte and in order, and a body never takes its target's name short.
#include "transfer/file_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/status.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

using testing::readFile;

// Bytes that differ from their neighbours, so that a lost or repeated piece shows.
std::string patterned(size_t size, size_t from = 0) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(((from + i) * 7 + (from + i) / 251) & 0xff);
  return out;
}

constexpr size_t kBuffer = 64;

TEST(FileSinkTest, KeepsTheBodyWhateverTheReadSizes) {
  struct Case {
    const char* what;
    std::vector<size_t> reads;
  } cases[] = {
      {"one small read", {10}},
      {"small reads that fill the buffer exactly", {16, 16, 16, 16, 16}},
      {"a read that does not fit after small ones", {40, 30, 5}},
      {"half the buffer, written where it lies", {kBuffer / 2, kBuffer / 2, 1}},
      {"larger than the buffer, after gathered bytes", {3, kBuffer * 3 + 1, 7}},
      {"one read larger than the buffer", {kBuffer * 10}},
      {"empty reads between", {5, 0, 0, kBuffer, 0, 2}},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    const std::filesystem::path path = dir / "body.part";
    std::vector<char> buffer(kBuffer);
    std::atomic<uint64_t> tally{0};
    FileSink sink(diskFileSystem(), path, &tally);
    ASSERT_OK(sink.open(buffer));
    std::string body;
    for (const size_t n : c.reads) {
      const std::string piece = patterned(n, body.size());
      ASSERT_OK(sink.write(piece)) << c.what;
      body += piece;
    }
    ASSERT_OK(sink.close()) << c.what;
    EXPECT_EQ(readFile(path), body) << c.what;
    EXPECT_EQ(sink.bytes(), body.size()) << c.what;
    EXPECT_EQ(tally.load(), body.size()) << c.what;
  }
}

// The exchange closes the sink before the body is put in place; should a body reach the commit
// with bytes still gathered, they are written before the rename, not lost under the final name.
TEST(FileSinkTest, CommitWritesWhatIsStillGathered) {
  testing::TempDir dir;
  const std::filesystem::path target = dir / "seg.m4s";
  std::vector<char> buffer(kBuffer);
  PartFile file(diskFileSystem());
  file.aim(target);
  FileSink& sink = file.startAttempt();
  ASSERT_OK(sink.open(buffer));
  ASSERT_OK(sink.write("gathered"));
  ASSERT_OK(file.commit("http://host/seg.m4s"));
  EXPECT_EQ(readFile(target), "gathered");
  EXPECT_FALSE(std::filesystem::exists(dir / "seg.m4s.part"));
}

}  // namespace
}  // namespace plenvik
