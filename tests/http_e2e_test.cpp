// The real binary against servers that behave like CDNs and web servers on loopback: answers
// that say when to come back, a certificate of its own, a URL with a password, a manifest that
// redirects to another host, and a cookie file. Judged by what the servers saw and what the copy
// and the output hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/raw_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_identity.h"

namespace plenvik {
namespace {

using testing::Finished;
using testing::HttpServer;
using testing::LoggedRequest;
using testing::readFile;
using testing::TempDir;

Finished runPlenvik(const std::vector<std::string>& args, bool terminal = false) {
  return testing::runProgram(testing::toolCommand(PLENVIK_BINARY), args, terminal);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `count` media segments v/0001.m4s ... and v/init.mp4, below `base` when one is given.
std::string manifestOf(int count, const std::string& base = "") {
  return "<MPD mediaPresentationDuration=\"PT" + std::to_string(2 * count) +
         "S\"><Period>" + (base.empty() ? "" : "<BaseURL>" + base + "</BaseURL>") +
         "<AdaptationSet><Representation id=\"v\"><SegmentTemplate "
         "initialization=\"$RepresentationID$/init.mp4\" "
         "media=\"$RepresentationID$/$Number%04d$.m4s\" duration=\"2\"/></Representation>"
         "</AdaptationSet></Period></MPD>";
}

std::string segmentName(int number, const std::string& id = "v") {
  std::string digits = std::to_string(number);
  return id + "/" + std::string(4 - digits.size(), '0') + digits + ".m4s";
}

void putMedia(HttpServer& server, const std::string& dir, int count, const std::string& id = "v") {
  server.put(dir + id + "/init.mp4", "init");
  for (int i = 1; i <= count; ++i)
    server.put(dir + segmentName(i, id), "segment " + std::to_string(i));
}

// The cookies of a Cookie header, in any order.
std::vector<std::string> cookiesOf(const std::string& header) {
  std::vector<std::string> cookies;
  for (size_t at = 0; at < header.size();) {
    const size_t end = header.find("; ", at);
    cookies.push_back(header.substr(at, end - at));
    at = end == std::string::npos ? header.size() : end + 2;
  }
  std::sort(cookies.begin(), cookies.end());
  return cookies;
}


class HttpBinary : public ::testing::Test {
 protected:
  std::string out(const std::string& name) const { return testing::toolPath((tmp_ / name).string()); }
  TempDir tmp_;
};

// A tenth of the files answered 429 or 503 with Retry-After: 1, and refused again if asked
// sooner: each is asked for exactly twice, so the run waited as told (the first step, 0.5 s,
// would have been refused), and the copy is complete.
TEST_F(HttpBinary, RetryAfterOnAShareOfFilesIsWaitedForAndEveryFileArrives) {
  constexpr int kFiles = 200;
  HttpServer server;
  server.put("/vod/manifest.mpd", manifestOf(kFiles));
  server.put("/vod/v/init.mp4", "init");
  std::mutex lock;
  std::map<int, std::chrono::steady_clock::time_point> refusedAt;
  for (int i = 1; i <= kFiles; ++i) {
    server.on("/vod/" + segmentName(i), [&, i](const httplib::Request&, httplib::Response& r) {
      if (i % 10 == 3) {
        std::lock_guard<std::mutex> hold(lock);
        const auto now = std::chrono::steady_clock::now();
        const auto first = refusedAt.find(i);
        if (first == refusedAt.end() || now - first->second < std::chrono::seconds(1)) {
          if (first == refusedAt.end()) refusedAt[i] = now;
          r.status = i % 20 == 3 ? 429 : 503;
          r.set_header("Retry-After", "1");
          return;
        }
      }
      r.set_content("segment " + std::to_string(i), "application/octet-stream");
    });
  }
  const Finished run = runPlenvik({"-url", server.url("/vod/manifest.mpd"), "-out", out("copy")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::map<std::string, std::string> tree = testing::readTree(tmp_ / "copy");
  EXPECT_EQ(tree.size(), kFiles + 2u);
  for (int i = 1; i <= kFiles; ++i)
    EXPECT_EQ(tree.at(segmentName(i)), "segment " + std::to_string(i)) << i;
  size_t segmentRequests = 0;
  for (int i = 1; i <= kFiles; ++i) {
    const size_t asked = server.requestCount("/vod/" + segmentName(i));
    EXPECT_EQ(asked, i % 10 == 3 ? 2u : 1u) << i;
    segmentRequests += asked;
  }
  EXPECT_LE(segmentRequests, 250u);
  // A 429 to requests sent beside others lowers the transfers toward the host, said once.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(contains(run.err, "answers 429 (too many requests): at most ")) << run.err;
}

// A server whose certificate is its own: refused at once (one connection, no retry) with a line
// that says how to trust it; -cacert or CURL_CA_BUNDLE naming the certificate copies it.
TEST_F(HttpBinary, ASelfSignedServerIsRefusedAtOnceAndCopiedWithItsCertificateTrusted) {
  const testing::TlsIdentity identity = testing::makeSelfSignedIdentity();
  HttpServer secure(identity);
  secure.put("/vod/manifest.mpd", manifestOf(3));
  putMedia(secure, "/vod/", 3);
  // Every connection passes through here on its way to the server, and is counted.
  testing::RawServer front([&](testing::RawConnection& c) {
    const int server = testing::connectLoopback(secure.port());
    if (server < 0) return;
    testing::relay(c.fd(), server);
  });
  testing::writeFile(tmp_ / "cert.pem", identity.certificatePem);
  const std::string cert = testing::toolPath((tmp_ / "cert.pem").string());
  // By name: Schannel (the Windows build's TLS) matches a certificate's DNS names only.
  const std::string url = front.origin("https", "localhost") + "/vod/manifest.mpd";

  const Finished refused = runPlenvik({"-url", url, "-out", out("refused")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("failed to read manifest " + url + ": ")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "-cacert FILE")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "-insecure")) << refused.err;
  EXPECT_EQ(front.connections(), 1);
  EXPECT_TRUE(secure.requests().empty());

  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string variable;  // CURL_CA_BUNDLE
    std::string shown;     // the settings' line
  } cases[] = {
      {"-cacert", {"-cacert", cert}, "", "trusted CAs    : " + cert + "\n"},
      {"CURL_CA_BUNDLE", {}, cert, "trusted CAs    : " + cert + " (from CURL_CA_BUNDLE)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-url", url, "-out", out(c.name)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (!c.variable.empty()) setenv("CURL_CA_BUNDLE", c.variable.c_str(), 1);
    const Finished copied = runPlenvik(args);
    unsetenv("CURL_CA_BUNDLE");
    EXPECT_EQ(copied.status, 0) << copied.out << copied.err;
    EXPECT_TRUE(contains(copied.out, c.shown)) << copied.out;
    EXPECT_EQ(readFile(tmp_ / c.name / segmentName(3)), "segment 3");
  }
}

// A URL's user:password: the server gets it on every request, the password shows as *** in
// everything printed (banner, errors, the failure list, the status line on a terminal) and in
// plenvik-failed.txt, and nothing of the copy holds it.
TEST_F(HttpBinary, AUrlsPasswordIsSentButNeverShownNorWritten) {
  constexpr int kFiles = 30;  // 25 of them missing: more than the report lists
  HttpServer server;
  server.put("/vod/manifest.mpd", manifestOf(kFiles));
  putMedia(server, "/vod/", 5);
  const std::string secret = "hunter2pw";
  const std::string url =
      "http://alice:" + secret + "@127.0.0.1:" + std::to_string(server.port()) + "/vod/manifest.mpd";
  const std::string shown = "http://alice:***@127.0.0.1:" + std::to_string(server.port());
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "redirected");
    const std::string name = terminal ? "tty" : "plain";
    const Finished run = runPlenvik({"-url", url, "-out", out(name), "-tries", "1"}, terminal);
    EXPECT_EQ(run.status, 1);
    const std::string printed = run.out + run.err;
    EXPECT_FALSE(contains(printed, secret)) << printed;
    EXPECT_TRUE(contains(printed, "manifest url   : " + shown + "/vod/manifest.mpd")) << printed;
    // The failure list names the first 20 failures to end, whichever they are. (A console under
    // wine wraps its lines: the whole line is looked for in the redirected run only.)
    if (!terminal) {
      const std::string literal =
          std::regex_replace(shown, std::regex(R"([.*+?^$()|\[\]{}\\])"), R"(\$&)");
      const std::regex listed("   - " + literal + R"(/vod/v/00(\d\d)\.m4s \| HTTP 404 for )" +
                              literal + R"(/vod/v/00\1\.m4s\n)");
      EXPECT_TRUE(std::regex_search(printed, listed)) << printed;
    }
    const std::map<std::string, std::string> tree = testing::readTree(tmp_ / name);
    ASSERT_TRUE(tree.count("plenvik-failed.txt"));
    EXPECT_TRUE(contains(tree.at("plenvik-failed.txt"), shown + "/vod/" + segmentName(30)));
    for (const auto& [file, bytes] : tree) {
      EXPECT_FALSE(contains(file, secret)) << file;
      EXPECT_FALSE(contains(bytes, secret)) << file;
    }
  }
  for (const LoggedRequest& r : server.requests())
    EXPECT_EQ(r.header("Authorization"), "Basic YWxpY2U6aHVudGVyMnB3") << r.path;
}

// The top manifest redirects to another host, where the rest is: that host gets none of the
// credentials, and the run says so once and how to allow it; named with -trust-host, it gets
// them all.
TEST_F(HttpBinary, CredentialsStayWithTheUsersHostAfterACrossHostRedirect) {
  HttpServer cdn;  // reached as localhost
  cdn.put("/vod/manifest.mpd", manifestOf(35));
  putMedia(cdn, "/vod/", 35);
  HttpServer origin;
  const std::string moved = cdn.url("/vod/manifest.mpd", "localhost");
  origin.on("/m.mpd", [&](const httplib::Request&, httplib::Response& r) {
    r.status = 302;
    r.set_header("Location", moved);
  });
  const std::string url = "http://u:pw@127.0.0.1:" + std::to_string(origin.port()) + "/m.mpd";
  const std::vector<std::string> credentials{"-H", "Authorization: Bearer t0ken", "-H",
                                             "Cookie: session=c00kie", "-H", "X-Trace: 7"};
  struct Case {
    std::string name;
    std::vector<std::string> trust;
    bool cdnGetsThem;
  } cases[] = {
      {"untrusted", {}, false},
      {"trusted", {"-trust-host", "localhost"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    origin.clearLog();
    cdn.clearLog();
    std::vector<std::string> args{"-url", url, "-out", out(c.name)};
    args.insert(args.end(), credentials.begin(), credentials.end());
    args.insert(args.end(), c.trust.begin(), c.trust.end());
    const Finished run = runPlenvik(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(readFile(tmp_ / c.name / ("external/localhost_" + std::to_string(cdn.port())) /
                       "vod" / segmentName(35)),
              "segment 35");
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].header("Authorization"), "Bearer t0ken");
    EXPECT_EQ(origin.requests()[0].header("Cookie"), "session=c00kie");
    const std::vector<LoggedRequest> atCdn = cdn.requests();
    EXPECT_EQ(atCdn.size(), 37u);
    for (const LoggedRequest& r : atCdn) {
      EXPECT_EQ(r.header("Authorization"), c.cdnGetsThem ? "Bearer t0ken" : "") << r.path;
      EXPECT_EQ(r.header("Cookie"), c.cdnGetsThem ? "session=c00kie" : "") << r.path;
      EXPECT_EQ(r.header("X-Trace"), "7") << r.path;
    }
    if (c.cdnGetsThem) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err,
                "plenvik: requests to localhost go without the Authorization and Cookie headers "
                "and the URL's user name and password given for 127.0.0.1; to send them there "
                "too, add -trust-host localhost\n");
    }
  }
}

// A cookie file: each server gets the cookies of its own domain and path only, a cookie the
// manifest's answer sets goes with the later requests to its host, and the file is left as it
// was. The video is on the manifest's host, the audio on another.
TEST_F(HttpBinary, ACookieFileSendsEachCookieToItsDomainOnly) {
  HttpServer media;  // reached as localhost
  putMedia(media, "/vod/", 3, "a");
  HttpServer origin;
  putMedia(origin, "/vod/", 3, "v");
  const std::string manifest =
      "<MPD mediaPresentationDuration=\"PT6S\"><Period><AdaptationSet>"
      "<SegmentTemplate initialization=\"$RepresentationID$/init.mp4\" "
      "media=\"$RepresentationID$/$Number%04d$.m4s\" duration=\"2\"/>"
      "<Representation id=\"v\"/><Representation id=\"a\"><BaseURL>" +
      media.url("/vod/", "localhost") + "</BaseURL></Representation></AdaptationSet></Period></MPD>";
  origin.on("/vod/manifest.mpd", [&](const httplib::Request&, httplib::Response& r) {
    r.set_header("Set-Cookie", "token=fresh; Path=/");
    r.set_content(manifest, "application/dash+xml");
  });
  const std::string cookies =
      "# Netscape HTTP Cookie File\n"
      "127.0.0.1\tFALSE\t/\tFALSE\t0\torigin\to1\n"
      "127.0.0.1\tFALSE\t/elsewhere\tFALSE\t0\tpath\tp1\n"
      "localhost\tFALSE\t/vod\tFALSE\t0\tmedia\tm1\n";
  testing::writeFile(tmp_ / "cookies.txt", cookies);
  const Finished run = runPlenvik({"-url", origin.url("/vod/manifest.mpd"), "-out", out("copy"),
                                   "-cookies", testing::toolPath((tmp_ / "cookies.txt").string())});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "cookies.txt (3 cookies)\n")) << run.out;
  const std::vector<LoggedRequest> atOrigin = origin.requests();
  ASSERT_EQ(atOrigin.size(), 5u);
  EXPECT_EQ(atOrigin[0].header("Cookie"), "origin=o1");
  for (size_t i = 1; i < atOrigin.size(); ++i) {
    EXPECT_EQ(cookiesOf(atOrigin[i].header("Cookie")),
              (std::vector<std::string>{"origin=o1", "token=fresh"}))
        << atOrigin[i].path;
  }
  const std::vector<LoggedRequest> atMedia = media.requests();
  ASSERT_EQ(atMedia.size(), 4u);
  for (const LoggedRequest& r : atMedia) EXPECT_EQ(r.header("Cookie"), "media=m1") << r.path;
  EXPECT_EQ(readFile(tmp_ / "cookies.txt"), cookies);
  EXPECT_EQ(readFile(tmp_ / "copy" / segmentName(3, "v")), "segment 3");
}

}  // namespace
}  // namespace plenvik
