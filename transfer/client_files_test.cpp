// The file side of a fetch: present files, the temporary file and what occupies the target.
#include <string>

#include "transfer/client_test.h"

namespace plenvik {
namespace {

using testing::readFile;
using testing::writeFile;

TEST_F(ClientTest, SkipsPresentFilesUnlessForced) {
  server_.put("/seg.m4s", "fresh body");
  server_.on("/gone.m4s", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  struct Case {
    std::string path;
    std::optional<std::string> before;  // nullopt: no file
    bool force;
    std::string after;
    size_t requests;
  } cases[] = {
      {"/seg.m4s", "old", false, "old", 0},  // present: left alone, even if shorter
      {"/seg.m4s", "", false, "fresh body", 1},
      {"/seg.m4s", std::nullopt, false, "fresh body", 1},
      {"/seg.m4s", "old", true, "fresh body", 1},
      {"/gone.m4s", "old", true, "old", 5},  // the old file stays when all attempts fail
  };
  int n = 0;
  for (const Case& c : cases) {
    server_.clearLog();
    const fs::path target = dir_ / ("skip" + std::to_string(n++)) / "seg.m4s";
    if (c.before) {
      fs::create_directories(target.parent_path());
      writeFile(target, *c.before);
    }
    HttpClient client(settings());
    const Status status = client.fetchToFile(server_.url(c.path), target, c.force);
    EXPECT_EQ(status.has_value(), c.path == "/gone.m4s") << n;
    EXPECT_EQ(readFile(target), c.after) << n;
    EXPECT_EQ(server_.requests().size(), c.requests) << n;
  }
}

// Each call looks at the disk afresh, also on a client whose loop made the directory in an
// earlier call: the second call skips the file the first one put there, and a directory
// removed in between is made again.
TEST_F(ClientTest, EachCallLooksAtTheDiskAfresh) {
  server_.put("/seg.m4s", "body");
  HttpClient client(settings());
  const fs::path target = dir_ / "new/seg.m4s";
  ASSERT_OK(client.fetchToFile(server_.url("/seg.m4s"), target, false));
  ASSERT_OK(client.fetchToFile(server_.url("/seg.m4s"), target, false));
  EXPECT_EQ(server_.requestCount("/seg.m4s"), 1u);

  fs::remove_all(dir_ / "new");
  const Status again = client.fetchToFile(server_.url("/seg.m4s"), target, false);
  EXPECT_OK(again);
  EXPECT_EQ(readFile(target), "body");
  EXPECT_EQ(server_.requestCount("/seg.m4s"), 2u);
}

TEST_F(ClientTest, LeftoverPartFileIsEmptiedNotAppended) {
  server_.put("/seg.m4s", "new");
  const fs::path target = dir_ / "seg.m4s";
  writeFile(dir_ / "seg.m4s.part", "stale bytes from an interrupted run");
  HttpClient client(settings());
  ASSERT_OK(client.fetchToFile(server_.url("/seg.m4s"), target, false));
  EXPECT_EQ(readFile(target), "new");
  EXPECT_FALSE(fs::exists(dir_ / "seg.m4s.part"));
}

TEST_F(ClientTest, ErrorStatusNeverCreatesTheTemporaryFile) {
  HttpClient client(settings());
  const fs::path temporary = dir_ / "x.part";
  const Status status = client.streamTo(server_.url("/nothing"), temporary);
  ASSERT_FAILS(status);
  EXPECT_EQ(status->text(), "HTTP 404 for " + server_.url("/nothing"));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(ClientTest, DirectoryAtTheTarget) {
  server_.put("/seg.m4s", "body");
  HttpClient client(settings());

  const fs::path emptyDir = dir_ / "empty/seg.m4s";
  fs::create_directories(emptyDir);
  ASSERT_OK(client.fetchToFile(server_.url("/seg.m4s"), emptyDir, false));
  EXPECT_EQ(readFile(emptyDir), "body");

  server_.clearLog();
  const fs::path fullDir = dir_ / "full/seg.m4s";
  fs::create_directories(fullDir);
  writeFile(fullDir / "inside", "keep me");
  const Status status = client.fetchToFile(server_.url("/seg.m4s"), fullDir, false);
  ASSERT_FAILS(status);
  EXPECT_TRUE(contains(status->text(), "rename")) << status->text();
  // No later attempt can put a file where a directory with files stands: none is made.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(readFile(fullDir / "inside"), "keep me");
  EXPECT_FALSE(fs::exists(dir_ / "full/seg.m4s.part"));
}

TEST_F(ClientTest, ParentOccupiedByAFileFailsWithoutARequest) {
  server_.put("/b/seg.m4s", "body");
  writeFile(dir_ / "b", "a file where a directory belongs");
  HttpClient client(settings());
  const Status status = client.fetchToFile(server_.url("/b/seg.m4s"), dir_ / "b/seg.m4s", false);
  ASSERT_FAILS(status);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(readFile(dir_ / "b"), "a file where a directory belongs");
}

}  // namespace
}  // namespace plenvik
