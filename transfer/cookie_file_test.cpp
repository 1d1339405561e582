// What a cookie file must look like to be taken, and the line that shows it is not one.
#include "transfer/cookie_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

TEST(CookieFile, TakesTheCookieLinesOfAnExportAndSkipsTheRest) {
  const std::string file =
      "\xEF\xBB\xBF# Netscape HTTP Cookie File\r\n"
      "# https://curl.se/docs/http-cookies.html\r\n"
      "\r\n"
      ".example.com\tTRUE\t/\tFALSE\t0\tsession\tabc\r\n"
      "#HttpOnly_media.example.com\tFALSE\t/vod\ttrue\t1999999999\ttoken\tx=y;z\n"
      "media.example.com\tFALSE\t/\tFALSE\t1999999999.5\tempty\t\n"
      "media.example.com\tFALSE\t/\tFALSE\t0\tnovalue\n"
      "   \n";
  const Result<std::vector<std::string>> cookies = parseCookieFile(file);
  ASSERT_TRUE(cookies.ok()) << cookies.error().text();
  EXPECT_EQ(*cookies, (std::vector<std::string>{
                          ".example.com\tTRUE\t/\tFALSE\t0\tsession\tabc",
                          "#HttpOnly_media.example.com\tFALSE\t/vod\ttrue\t1999999999\ttoken\tx=y;z",
                          "media.example.com\tFALSE\t/\tFALSE\t1999999999.5\tempty\t",
                          "media.example.com\tFALSE\t/\tFALSE\t0\tnovalue",
                      }));
  EXPECT_TRUE(parseCookieFile("").ok());
}

TEST(CookieFile, RefusesAFileThatIsNotOneWithTheLineThatShowsIt) {
  const std::string good = "a.example\tFALSE\t/\tFALSE\t0\tn\tv\n";
  struct Case {
    std::string line;
    std::string error;  // its beginning, after "line 3: "
  } cases[] = {
      {"a.example FALSE / FALSE 0 n v", "expected 7 fields separated by tabs"},
      {"Set-Cookie: n=v; Domain=a.example", "expected 7 fields"},
      {"a.example\tFALSE\t/\tFALSE\t0\tn\tv\textra", "expected 7 fields"},
      {"\tFALSE\t/\tFALSE\t0\tn\tv", "the domain (field 1) is empty"},
      {"a.example\tyes\t/\tFALSE\t0\tn\tv", "field 2 (subdomains) must be TRUE or FALSE"},
      {"a.example\tFALSE\tvod\tFALSE\t0\tn\tv", "the path (field 3) must begin with /"},
      {"a.example\tFALSE\t/\t1\t0\tn\tv", "field 4 (secure) must be TRUE or FALSE"},
      {"a.example\tFALSE\t/\tFALSE\t-1\tn\tv", "the expiry (field 5)"},
      {"a.example\tFALSE\t/\tFALSE\ttomorrow\tn\tv", "the expiry (field 5)"},
      {"a.example\tFALSE\t/\tFALSE\t0\t\tv", "the cookie's name (field 6) is empty"},
      {"a.example\tFALSE\t/\tFALSE\t0\tn\tv" + std::string(1, '\0'), "a NUL byte"},
      {"a.example\tFALSE\t/\tFALSE\t0\tn\tv\rw", "a carriage return inside the line"},
  };
  for (const Case& c : cases) {
    const Result<std::vector<std::string>> cookies =
        parseCookieFile("# header\n" + good + c.line + "\n" + good);
    ASSERT_FALSE(cookies.ok()) << c.line;
    EXPECT_TRUE(cookies.error().text().starts_with("line 3: " + c.error)) << cookies.error().text();
  }
}

TEST(CookieFile, TheFilesErrorNamesItAndItsLine) {
  testing::TempDir dir;
  const std::string path = (dir / "cookies.txt").string();
  EXPECT_TRUE(readCookieFile(path).error().text().starts_with("cannot read the cookie file: open " + path));
  testing::writeFile(dir / "cookies.txt", "\n\nnot a cookie\n");
  EXPECT_EQ(readCookieFile(path).error().text(),
            "the cookie file " + path + " is not a Netscape cookie file: line 3: expected 7 "
            "fields separated by tabs (domain, subdomains, path, secure, expiry, name, value), "
            "found 1");
}

}  // namespace
}  // namespace plenvik
