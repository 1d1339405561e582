// The record as a later run reads it: what one run writes, merged with what an earlier one
// wrote, and a file of that name that is no record left alone.
#include "run/fetch_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/memory_file_system.h"
#include "tests/support/status.h"

namespace plenvik {
namespace {

class FetchRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(files_.makeDirs("/copy")); }
  std::filesystem::path file() const { return "/copy/plenvik-record.txt"; }
  std::string readFile(const std::filesystem::path& path) const {
    return files_.read(path).value_or("(none)");
  }
  bool exists(const std::filesystem::path& path) const { return files_.read(path).has_value(); }
  testing::MemoryFileSystem files_;
};

TEST_F(FetchRecordTest, WhatOneRunWritesTheNextReads) {
  {
    RecordWriter writer(files_, file());
    writer.fileInPlace("v/0001.m4s", 20002, "\"5e1-4e22\"", "Sun, 06 Nov 1994 08:49:37 GMT");
    writer.fileInPlace("v/init.mp4", 800, "", "");
    writer.partKept("big.mp4", KeptPart{50331648, "\"big\"", ""});
    // No place of the copy has a control character: a line would not read back as written.
    writer.fileInPlace(std::string("tab\tname", 8), 1, "", "");
    writer.fileInPlace(std::string("nul\0name", 8), 1, "", "");
    ASSERT_OK(writer.finish(FetchRecord{}));
  }
  EXPECT_FALSE(exists("/copy/plenvik-record.txt.part"));
  // The format the manual gives: one file a line, fields split by tabs.
  const std::string text = readFile(file());
  EXPECT_TRUE(text.starts_with("# plenvik record 1")) << text;
  EXPECT_NE(text.find("\nf\t20002\t\"5e1-4e22\"\tSun, 06 Nov 1994 08:49:37 GMT\tv/0001.m4s\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nf\t800\t\t\tv/init.mp4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\np\t50331648\t\"big\"\t\tbig.mp4\n"), std::string::npos) << text;

  const FetchRecord plain = FetchRecord::read(files_, file(), false);
  EXPECT_EQ(plain.files(), 2u);
  EXPECT_EQ(plain.size("v/0001.m4s"), 20002u);
  EXPECT_EQ(plain.size("v/init.mp4"), 800u);
  EXPECT_EQ(plain.size("v/0002.m4s"), std::nullopt);
  EXPECT_EQ(plain.size("big.mp4"), std::nullopt);  // a part is not the file
  EXPECT_EQ(plain.validators("v/0001.m4s").etag, "");  // not asked for
  const FetchRecord full = FetchRecord::read(files_, file(), true);
  EXPECT_EQ(full.validators("v/0001.m4s").etag, "\"5e1-4e22\"");
  EXPECT_EQ(full.validators("v/0001.m4s").lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(full.validators("v/init.mp4").etag, "");
  const std::optional<KeptPart> part = full.part("big.mp4");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->total, 50331648u);
  EXPECT_EQ(ifRangeValue(*part), "\"big\"");
  EXPECT_EQ(recordFileSize(files_, file()), text.size());
}

// A run's lines replace the earlier ones of their paths; the rest stays, whether this run saw
// the files or not. A part taken up by this run is gone unless it kept one again.
TEST_F(FetchRecordTest, ARunsLinesReplaceTheEarlierOnesOfTheirPaths) {
  {
    RecordWriter first(files_, file());
    first.fileInPlace("a.m4s", 100, "\"a1\"", "");
    first.fileInPlace("b.m4s", 200, "\"b1\"", "");
    first.partKept("c.mp4", KeptPart{4u << 20, "\"c1\"", ""});
    first.partKept("d.mp4", KeptPart{4u << 20, "\"d1\"", ""});
    ASSERT_OK(first.finish(FetchRecord{}));
  }
  {
    const FetchRecord earlier = FetchRecord::read(files_, file(), false);
    RecordWriter second(files_, file());
    second.fileInPlace("a.m4s", 150, "\"a2\"", "");
    second.forget("c.mp4");
    second.fileInPlace("c.mp4", 4u << 20, "\"c1\"", "");
    second.forget("d.mp4");
    second.partKept("d.mp4", KeptPart{4u << 20, "\"d2\"", ""});
    ASSERT_OK(second.finish(earlier));
  }
  const FetchRecord now = FetchRecord::read(files_, file(), true);
  EXPECT_EQ(now.size("a.m4s"), 150u);
  EXPECT_EQ(now.validators("a.m4s").etag, "\"a2\"");
  EXPECT_EQ(now.size("b.m4s"), 200u);
  EXPECT_EQ(now.validators("b.m4s").etag, "\"b1\"");
  EXPECT_EQ(now.size("c.mp4"), 4u << 20);
  EXPECT_FALSE(now.part("c.mp4"));
  ASSERT_TRUE(now.part("d.mp4"));
  EXPECT_EQ(now.part("d.mp4")->etag, "\"d2\"");
  EXPECT_EQ(now.files(), 3u);
}

// A record of many files (more than the reader takes at a time) is carried over whole.
TEST_F(FetchRecordTest, AnEarlierRecordOfManyFilesIsCarriedOverWhole) {
  constexpr int kEarlier = 100'000;
  {
    RecordWriter first(files_, file());
    for (int i = 0; i < kEarlier; ++i) first.fileInPlace("s/" + std::to_string(i) + ".m4s", 1, "", "");
    ASSERT_OK(first.finish(FetchRecord{}));
  }
  ASSERT_GT(readFile(file()).size(), 1u << 20);  // more than one block
  {
    const FetchRecord earlier = FetchRecord::read(files_, file(), false);
    ASSERT_EQ(earlier.files(), static_cast<size_t>(kEarlier));
    RecordWriter second(files_, file());
    second.fileInPlace("s/new.m4s", 7, "", "");
    second.fileInPlace("s/5.m4s", 9, "", "");
    ASSERT_OK(second.finish(earlier));
  }
  const FetchRecord now = FetchRecord::read(files_, file(), false);
  EXPECT_EQ(now.files(), static_cast<size_t>(kEarlier) + 1);
  EXPECT_EQ(now.size("s/new.m4s"), 7u);
  EXPECT_EQ(now.size("s/5.m4s"), 9u);
  EXPECT_EQ(now.size("s/99999.m4s"), 1u);
}

TEST_F(FetchRecordTest, ARunWithNothingToSayLeavesTheRecordAsItIs) {
  files_.put(file(), std::string(kRecordHead) + "f\t5\t\t\tx.m4s\n");
  const auto before = files_.files();
  {
    RecordWriter writer(files_, file());
    ASSERT_OK(writer.finish(FetchRecord::read(files_, file(), false)));
  }
  EXPECT_EQ(files_.files(), before);
  EXPECT_FALSE(exists("/copy/plenvik-record.txt.part"));
}

TEST_F(FetchRecordTest, LinesThatMakeNoSenseArePassedOver) {
  files_.put(file(), std::string(kRecordHead) +
                        "f\t5\t\t\tgood.m4s\n"
                        "f\tfive\t\t\tbad-size.m4s\n"
                        "x\t5\t\t\tbad-kind.m4s\n"
                        "f\t5\t\tno-path\n"
                        "p\t9\t\t\tno-validator.mp4\n"
                        "f\t99999999999999999999\t\t\thuge.m4s\n"
                        "\n");
  const FetchRecord record = FetchRecord::read(files_, file(), true);
  EXPECT_EQ(record.files(), 1u);
  EXPECT_EQ(record.size("good.m4s"), 5u);
  EXPECT_FALSE(record.part("no-validator.mp4"));
}

// A file of the copy may bear the record's name: it is read as no record and never replaced.
TEST_F(FetchRecordTest, AFileOfTheCopyWithTheRecordsNameStays) {
  files_.put(file(), "a media file that happens to have this name");
  const FetchRecord earlier = FetchRecord::read(files_, file(), false);
  EXPECT_TRUE(earlier.foreign());
  EXPECT_TRUE(earlier.empty());
  EXPECT_EQ(recordFileSize(files_, file()), std::nullopt);
  RecordWriter writer(files_, file());
  writer.fileInPlace("a.m4s", 1, "", "");
  EXPECT_FAILS(writer.finish(earlier));
  EXPECT_EQ(readFile(file()), "a media file that happens to have this name");
  EXPECT_FALSE(exists("/copy/plenvik-record.txt.part"));
}

}  // namespace
}  // namespace plenvik
