#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/utf8_path.h"
#include "tests/support/status.h"
#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

using plenvik::testing::readFile;
using plenvik::testing::TempDir;
using plenvik::testing::writeFile;

class FsTest : public ::testing::Test {
 protected:
  // A path below the temporary directory, from slash-separated UTF-8 text.
  std::filesystem::path at(const std::string& local) const {
    return pathFromUtf8(utf8FromPath(tmp_.path()) + "/" + local);
  }
  TempDir tmp_;
};

TEST_F(FsTest, WritesWholeFilesUnderAnyNameAndDepth) {
  const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" +
                           std::string(60, 'f') + "/" + std::string(60, 'g') + "/" +
                           std::string(60, 'h');
  const std::string cases[] = {
      "plain/top.mpd",
      "\xC3\xA9\xE6\x97\xA5 copy/\xE2\x80\x94.mpd",  // "é日 copy/—.mpd"
      deep + "/past-the-260-character-limit.m4s",    // needs the long form on Windows
  };
  for (const std::string& local : cases) {
    const std::filesystem::path file = at(local);
    ASSERT_EQ(makeDirs(file.parent_path()), std::nullopt) << local;
    ASSERT_EQ(writeWholeFile(file, "old"), std::nullopt) << local;
    ASSERT_EQ(writeWholeFile(file, "new body"), std::nullopt) << local;  // replaces
  }
  // What a reader of the directory sees: each file whole, no temporary left beside it.
  EXPECT_EQ(readFile(at("plain/top.mpd")), "new body");
  const std::filesystem::path named = at("\xC3\xA9\xE6\x97\xA5 copy");
  EXPECT_EQ(named.filename().u16string(), u"\u00e9\u65e5 copy");
  EXPECT_EQ(readFile(at("\xC3\xA9\xE6\x97\xA5 copy/\xE2\x80\x94.mpd")), "new body");
  const TreeTotals totals = walkTree(tmp_.path());
  EXPECT_EQ(totals.files, 3);
  EXPECT_EQ(totals.bytes, 3 * 8);
  const DirectoryFiles root(tmp_.path());
  EXPECT_TRUE(root.holdsFile(deep + "/past-the-260-character-limit.m4s"));
  EXPECT_FALSE(root.holdsFile("plain"));  // a directory
  EXPECT_FALSE(root.holdsFile("plain/missing.m4s"));
}

// A file written on after its first bytes: what lay past them is gone, and a file that is not
// there or holds fewer bytes is refused rather than grown with a hole.
TEST_F(FsTest, ContinuesAFileAfterItsFirstBytes) {
  const std::filesystem::path file = at("part");
  writeFile(file, "abcdef");
  Result<OutputFile> opened = OutputFile::continueAfter(file, 3);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->write("XY"), 0);
  EXPECT_EQ(opened->close(), 0);
  EXPECT_EQ(readFile(file), "abcXY");

  int err = 0;
  EXPECT_FALSE(OutputFile::continueAfter(file, 6, &err));
  EXPECT_NE(err, 0);
  EXPECT_EQ(readFile(file), "abcXY");
  EXPECT_FALSE(OutputFile::continueAfter(at("missing"), 0));
  EXPECT_FALSE(std::filesystem::exists(at("missing")));
}

// The summary's totals: files at every depth, temporaries left out, a directory counted by what
// it holds whatever its name; a link is an entry of its own, never followed.
TEST_F(FsTest, WalkCountsFilesBelowEveryDirectoryButTemporaries) {
  writeFile(at("top.mpd"), "12345");
  ASSERT_EQ(makeDirs(at("a/b/c")), std::nullopt);
  writeFile(at("a/b/c/seg.m4s"), "123");
  writeFile(at("a/b/c/seg.m4s.part"), "1234567");
  ASSERT_EQ(makeDirs(at("d.part")), std::nullopt);
  writeFile(at("d.part/inner.m4s"), "12");
#ifndef _WIN32
  std::filesystem::create_directory_symlink(at("a"), at("link"));
  const int64_t link = static_cast<int64_t>(std::filesystem::symlink_status(at("link")).type() ==
                                            std::filesystem::file_type::symlink);
  EXPECT_EQ(link, 1);
#else
  const int64_t link = 0;
#endif
  const TreeTotals totals = walkTree(tmp_.path());
  EXPECT_EQ(totals.files, 3 + link);
  if (!link) {
    EXPECT_EQ(totals.bytes, 5 + 3 + 2);
  }
  EXPECT_TRUE(totals.regularFiles.empty());  // only listed when asked
#ifndef _WIN32
  // The listing holds the regular files by their paths below the root, and nothing else.
  std::vector<uint64_t> want = {pathDigest("top.mpd"), pathDigest("a/b/c/seg.m4s"),
                                pathDigest("d.part/inner.m4s")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(walkTree(tmp_.path(), true).regularFiles, want);
#endif
}

#ifndef _WIN32
// A directory larger than one batch of entries, looked up by several threads: every file is
// counted once, and a directory read in a later batch is walked too. (Windows reads sizes
// with the names, in one pass.)
TEST_F(FsTest, WalkCountsEveryFileOfAVeryLargeDirectory) {
  constexpr int kFiles = 70000;
  std::vector<uint64_t> want;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "s" + std::to_string(i) + ".m4s";
    writeFile(at(name), i % 3 ? "" : "x");
    want.push_back(pathDigest(name));
    if (i % 10000 == 9999) {
      const std::string dir = "d" + std::to_string(i);
      ASSERT_EQ(makeDirs(at(dir)), std::nullopt);
      writeFile(at(dir + "/in.m4s"), "yy");
      writeFile(at(dir + "/in.m4s.part"), "zzz");
      want.push_back(pathDigest(dir + "/in.m4s"));
    }
  }
  writeFile(at("t.m4s.part"), "zzzz");
  const TreeTotals totals = walkTree(tmp_.path(), true);
  EXPECT_EQ(totals.files, kFiles + 7);
  EXPECT_EQ(totals.bytes, (kFiles + 2) / 3 + 7 * 2);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(totals.regularFiles, want);
}
#endif

TEST_F(FsTest, FailuresNameTheCallAndThePathInTheHouseWording) {
  const std::filesystem::path file = at("no-such-dir/x.mpd");
  const Status failed = writeWholeFile(file, "x");
  ASSERT_FAILS(failed);
  const std::string prefix = "open " + utf8FromPath(file) + ".part: ";
  ASSERT_TRUE(failed->text().starts_with(prefix)) << failed->text();
  const std::string reason = failed->text().substr(prefix.size());
  ASSERT_FALSE(reason.empty());
  EXPECT_TRUE(reason[0] < 'A' || reason[0] > 'Z') << reason;
  EXPECT_NE(reason.back(), '.') << reason;
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;

  writeFile(at("file"), "x");
  const Status notDir = makeDirs(at("file/below"));
  ASSERT_FAILS(notDir);
  EXPECT_TRUE(notDir->text().starts_with("mkdir " + utf8FromPath(at("file")) + ": "))
      << notDir->text();
}

#ifdef _WIN32
// Windows opens a device for these names instead of a file: each write fails on its own with
// a clear error, and nothing reaches the disk or the device.
TEST_F(FsTest, DeviceNamesFailWithAClearError) {
  const char* names[] = {"CON", "nul.m4s", "aux/seg.m4s", "com1.mpd", "LPT9"};
  for (const char* name : names) {
    const std::filesystem::path file = at(name);
    const Status dirs = makeDirs(file.parent_path());
    const Status whole = dirs ? dirs : writeWholeFile(file, "x");
    ASSERT_FAILS(whole) << name;
    EXPECT_NE(whole->text().find("is the name of a device on Windows"), std::string::npos)
        << whole->text();
    const Result<OutputFile> opened = OutputFile::open(file);
    ASSERT_FALSE(opened) << name;
  }
  EXPECT_EQ(walkTree(tmp_.path()).files, 0);
}

// A relative path below a deep current directory is long only once made absolute; a path given
// with the "\\?\" prefix is taken as it is. Both reach their files.
TEST_F(FsTest, LongPathsFromADeepCurrentDirectoryAndPrefixedOnes) {
  const std::string top = utf8FromPath(tmp_.path());
  const std::string deep = top + "\\" + std::string(200 - std::min<size_t>(top.size(), 150), 'c');
  ASSERT_EQ(makeDirs(pathFromUtf8(deep)), std::nullopt);
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_TRUE(::SetCurrentDirectoryW(pathFromUtf8(deep).c_str()));
  const std::string relative = "out/" + std::string(80, 'r') + "/seg.m4s";
  const std::filesystem::path file = pathFromUtf8(relative);
  const Status dirs = makeDirs(file.parent_path());
  const Status written = dirs ? dirs : writeWholeFile(file, "deep");
  ::SetCurrentDirectoryW(before.c_str());
  ASSERT_EQ(written, std::nullopt);
  EXPECT_TRUE(file.native().starts_with(L"\\\\?\\")) << utf8FromPath(file);
  EXPECT_EQ(readFile(pathFromUtf8(deep + "/" + relative)), "deep");

  const std::filesystem::path prefixed = pathFromUtf8("\\\\?\\" + top + "\\given\\x\\y.mpd");
  ASSERT_EQ(makeDirs(prefixed.parent_path()), std::nullopt);
  ASSERT_EQ(writeWholeFile(prefixed, "given"), std::nullopt);
  EXPECT_EQ(readFile(at("given/x/y.mpd")), "given");
}

// Another program holding the target for a moment (a scanner, an indexer) delays the rename; one
// that holds it longer than the retries wait makes it fail with the system's reason.
TEST_F(FsTest, RenameWaitsForAFileHeldByAnotherProgram) {
  const std::filesystem::path target = at("held.m4s");
  writeFile(target, "old");
  for (const DWORD holdMs : {300u, 3000u}) {
    writeFile(at("held.m4s.part"), "new");
    HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([&] {
      ::Sleep(holdMs);
      ::CloseHandle(held);
    });
    int err = 0;
    const Status renamed = renameReplacing(at("held.m4s.part"), target, &err);
    release.join();
    if (holdMs < 1000) {
      EXPECT_EQ(renamed, std::nullopt);
      EXPECT_EQ(readFile(target), "new");
    } else {
      ASSERT_FAILS(renamed);
      EXPECT_EQ(err, EACCES);
      EXPECT_EQ(readFile(target), "new") << "the old file stays until a rename succeeds";
    }
  }
}
#endif

}  // namespace
}  // namespace plenvik
