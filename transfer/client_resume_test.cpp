// Bodies cut short and continued with a range request, and present files checked against their
// server, as the server sees the requests: a scripted origin logs every Range and condition and
// answers as each case says.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/raw_server.h"
#include "transfer/client_test.h"
#include "transfer/file_sink.h"

namespace plenvik {
namespace {

using testing::RawConnection;
using testing::RawServer;
using testing::readFile;
using testing::writeFile;

// What a request asked for, beside its path.
struct Asked {
  std::string range;
  std::string ifRange;
  std::string ifNoneMatch;
  std::string ifModifiedSince;
};

struct Reply {
  int status = 200;
  std::string headers;  // further lines, each ending in CRLF
  std::string body;
  size_t sent = std::string::npos;  // how much of the body goes out before the connection closes
};

// A bodiless answer of `status`.
Reply only(int status) { return {status, "", ""}; }

// A 200 for `body` with a strong ETag from a server that takes ranges.
Reply whole(const std::string& body, std::string etag = "\"v1\"") {
  return {200, "ETag: " + etag + "\r\nAccept-Ranges: bytes\r\n", body};
}
Reply cut(Reply reply, size_t sent) {
  reply.sent = sent;
  return reply;
}
// The 206 for `body` from `from` on.
Reply rest(const std::string& body, size_t from, std::string etag = "\"v1\"") {
  return {206,
          "ETag: " + etag + "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
              std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n",
          body.substr(from)};
}

class ScriptedOrigin {
 public:
  using Answer = std::function<Reply(const Asked& asked, size_t n)>;  // n: 0 for the first

  explicit ScriptedOrigin(Answer answer)
      : answer_(std::move(answer)), server_([this](RawConnection& c) { serve(c); }) {}
  std::string url() const { return server_.origin() + "/big.mp4"; }
  std::vector<Asked> asked() const {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_;
  }

 private:
  static std::string header(const std::string& head, const std::string& name) {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
  }
  void serve(RawConnection& c) {
    const std::optional<std::string> head = c.readHead();
    if (!head) return;
    const Asked asked{header(*head, "Range"), header(*head, "If-Range"),
                      header(*head, "If-None-Match"), header(*head, "If-Modified-Since")};
    size_t n = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      n = asked_.size();
      asked_.push_back(asked);
    }
    const Reply reply = answer_(asked, n);
    const std::string length = reply.status == 304 ? "" : "Content-Length: " +
                                                              std::to_string(reply.body.size()) +
                                                              "\r\n";
    c.write("HTTP/1.1 " + std::to_string(reply.status) + " X\r\n" + length + reply.headers +
            "Connection: close\r\n\r\n");
    if (reply.status != 304) c.write(std::string_view(reply.body).substr(0, reply.sent));
  }

  Answer answer_;
  mutable std::mutex lock_;
  std::vector<Asked> asked_;
  RawServer server_;
};

// One file through a batch, with what its FileEnd said.
struct Ended {
  Status status;
  FileEnd::Became became = FileEnd::Became::kFailed;
  bool resumed = false;
  std::string etag;
  std::optional<KeptPart> part;
};

class ResumeTest : public ClientTest {
 protected:
  Ended fetch(const std::string& url, FileRequest request, bool verify = false,
              bool keepParts = false) {
    Ended got;
    request.url = url;
    request.target = (dir_ / "big.mp4").string();
    FileBatch batch;
    batch.count = 1;
    batch.parallel = 1;
    batch.verify = verify;
    batch.keepParts = keepParts;
    batch.request = [&](size_t) { return std::optional<FileRequest>(request); };
    batch.ended = [&](size_t, const FileEnd& end) {
      got.became = end.became;
      got.resumed = end.resumed;
      got.etag = std::string(end.etag);
      got.part = end.part;
    };
    batch.done = [&](size_t, const Status& status) { got.status = status; };
    HttpClient client(settings());
    client.fetchFiles(batch);
    return got;
  }
  std::filesystem::path part() const { return dir_ / "big.mp4.part"; }
};

// A body of two mebibytes cut off half way: the next attempt asks for the rest, and what the
// server answers decides what it becomes. Below a mebibyte, without Accept-Ranges or without a
// strong validator, the next attempt starts over.
TEST_F(ResumeTest, ABodyCutShortIsContinuedWithRangeAndIfRange) {
  const std::string body = patterned(2u << 20);
  const std::string changed = patterned((2u << 20) + 17).substr(17);
  const size_t half = body.size() / 2;
  const std::string small = body.substr(0, 600u << 10);
  struct Case {
    const char* what;
    ScriptedOrigin::Answer answer;
    std::string expected;
    std::vector<std::string> ranges;  // of each request, "" for none
    bool resumed;
  } cases[] = {
      {"the rest",
       [&](const Asked&, size_t n) {
         return n == 0 ? cut(whole(body), half) : rest(body, half);
       },
       body, {"", "bytes=" + std::to_string(half) + "-"}, true},
      {"changed meanwhile: the whole new body",
       [&](const Asked&, size_t n) {
         return n == 0 ? cut(whole(body), half) : whole(changed, "\"v2\"");
       },
       changed, {"", "bytes=" + std::to_string(half) + "-"}, false},
      {"another range: asked again for all of it",
       [&](const Asked&, size_t n) {
         return n == 0 ? cut(whole(body), half) : n == 1 ? rest(body, 7) : whole(body);
       },
       body, {"", "bytes=" + std::to_string(half) + "-", ""}, false},
      {"another ETag in the 206: asked again for all of it",
       [&](const Asked&, size_t n) {
         return n == 0 ? cut(whole(body), half) : n == 1 ? rest(body, half, "\"v2\"") : whole(body);
       },
       body, {"", "bytes=" + std::to_string(half) + "-", ""}, false},
      {"a failed request in between keeps the part",
       [&](const Asked&, size_t n) {
         return n == 0 ? cut(whole(body), half) : n == 1 ? only(503) : rest(body, half);
       },
       body, {"", "bytes=" + std::to_string(half) + "-", "bytes=" + std::to_string(half) + "-"},
       true},
      {"less than a mebibyte kept",
       [&](const Asked&, size_t n) {
         return n == 0 ? cut(whole(small), small.size() - 1) : whole(small);
       },
       small, {"", ""}, false},
      {"no Accept-Ranges",
       [&](const Asked&, size_t n) {
         Reply r{200, "ETag: \"v1\"\r\n", body};
         return n == 0 ? cut(r, half) : r;
       },
       body, {"", ""}, false},
      {"a weak ETag",
       [&](const Asked&, size_t n) {
         Reply r = whole(body, "W/\"v1\"");
         return n == 0 ? cut(r, half) : r;
       },
       body, {"", ""}, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "big.mp4");
    ScriptedOrigin origin(c.answer);
    const Ended got = fetch(origin.url(), {});
    ASSERT_OK(got.status) << c.what;
    EXPECT_TRUE(readFile(dir_ / "big.mp4") == c.expected) << c.what;
    EXPECT_FALSE(std::filesystem::exists(part())) << c.what;
    EXPECT_EQ(got.resumed, c.resumed) << c.what;
    const std::vector<Asked> asked = origin.asked();
    ASSERT_EQ(asked.size(), c.ranges.size()) << c.what;
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].range, c.ranges[i]) << c.what << ", request " << i;
      EXPECT_EQ(asked[i].ifRange, c.ranges[i].empty() ? "" : "\"v1\"") << c.what << ", request " << i;
    }
  }
}

// A file that never arrives whole keeps its part for a later run only when the batch asks; the
// later run's first request asks for the rest, and the part never takes the target's name.
TEST_F(ResumeTest, APartOutlivesItsRunOnlyWhenAskedAndALaterRunResumesIt) {
  const std::string body = patterned(3u << 20);
  const size_t third = body.size() / 3;
  for (const bool keep : {false, true}) {
    ScriptedOrigin failing([&](const Asked&, size_t n) {
      return n == 0 ? cut(whole(body), third) : only(503);
    });
    const Ended got = fetch(failing.url(), {}, false, keep);
    ASSERT_FAILS(got.status);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "big.mp4"));
    EXPECT_EQ(failing.asked().size(), 5u);
    EXPECT_EQ(std::filesystem::exists(part()), keep);
    ASSERT_EQ(got.part.has_value(), keep);
  }
  const Ended first = fetch(ScriptedOrigin([&](const Asked&, size_t n) {
                              return n == 0 ? cut(whole(body), third) : only(503);
                            }).url(),
                            {}, false, true);
  ASSERT_TRUE(first.part);
  EXPECT_EQ(first.part->total, body.size());
  EXPECT_EQ(first.part->etag, "\"v1\"");

  ScriptedOrigin later([&](const Asked&, size_t) { return rest(body, third); });
  FileRequest resume;
  resume.part = first.part;
  const Ended got = fetch(later.url(), resume);
  ASSERT_OK(got.status);
  EXPECT_TRUE(got.resumed);
  EXPECT_TRUE(readFile(dir_ / "big.mp4") == body);
  EXPECT_FALSE(std::filesystem::exists(part()));
  ASSERT_EQ(later.asked().size(), 1u);
  EXPECT_EQ(later.asked()[0].range, "bytes=" + std::to_string(third) + "-");
  EXPECT_EQ(later.asked()[0].ifRange, "\"v1\"");
}

// A present file under -verify: a conditional request with its validators, else one for its
// size; what changed or differs in size is fetched, the rest is left as it is.
TEST_F(ResumeTest, PresentFilesAreCheckedAgainstTheirServer) {
  const std::string old = "old body";
  struct Case {
    const char* what;
    std::string etag;
    std::string lastModified;
    ScriptedOrigin::Answer answer;
    FileEnd::Became became;
    std::string after;
    std::vector<Asked> asked;
  } cases[] = {
      {"an ETag, not modified", "\"v1\"", "", [](const Asked&, size_t) { return only(304); },
       FileEnd::Became::kUnchanged, old, {{"", "", "\"v1\"", ""}}},
      {"an ETag, changed", "\"v1\"", "Sun, 06 Nov 1994 08:49:37 GMT",
       [](const Asked&, size_t) { return whole("new body!", "\"v2\""); },
       FileEnd::Became::kFetched, "new body!",
       {{"", "", "\"v1\"", "Sun, 06 Nov 1994 08:49:37 GMT"}}},
      {"a date only, not modified", "", "Sun, 06 Nov 1994 08:49:37 GMT",
       [](const Asked&, size_t) { return only(304); }, FileEnd::Became::kUnchanged, old,
       {{"", "", "", "Sun, 06 Nov 1994 08:49:37 GMT"}}},
      {"no validators, the same size", "", "",
       [&](const Asked&, size_t) { return Reply{206, "Content-Range: bytes 0-0/8\r\n", "o"}; },
       FileEnd::Became::kUnchanged, old, {{"bytes=0-0", "", "", ""}}},
      {"no validators, another size", "", "",
       [](const Asked&, size_t n) {
         const std::string now = "the whole body, longer";
         return n == 0 ? Reply{206, "Content-Range: bytes 0-0/22\r\n", "t"} : whole(now);
       },
       FileEnd::Became::kFetched, "the whole body, longer", {{"bytes=0-0", "", "", ""}, {"", "", "", ""}}},
      {"no validators, ranges not taken", "", "",
       [](const Asked&, size_t) { return Reply{200, "", "new body"}; },
       FileEnd::Became::kUnchanged, "new body", {{"bytes=0-0", "", "", ""}}},
  };
  for (const Case& c : cases) {
    writeFile(dir_ / "big.mp4", old);
    ScriptedOrigin origin(c.answer);
    FileRequest request;
    request.recordedSize = old.size();
    request.etag = c.etag;
    request.lastModified = c.lastModified;
    const Ended got = fetch(origin.url(), request, true);
    ASSERT_OK(got.status) << c.what;
    EXPECT_EQ(got.became, c.became) << c.what;
    EXPECT_EQ(readFile(dir_ / "big.mp4"), c.after) << c.what;
    const std::vector<Asked> asked = origin.asked();
    ASSERT_EQ(asked.size(), c.asked.size()) << c.what;
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].range, c.asked[i].range) << c.what << ", request " << i;
      EXPECT_EQ(asked[i].ifNoneMatch, c.asked[i].ifNoneMatch) << c.what << ", request " << i;
      EXPECT_EQ(asked[i].ifModifiedSince, c.asked[i].ifModifiedSince) << c.what << ", request " << i;
    }
  }
}

}  // namespace
}  // namespace plenvik
