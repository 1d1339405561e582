/*
 * Tests placeOfTarget from both sides: targets that must give a path, targets that must be refused
 * or called malformed, and names made by sanitizeSeg, which must come back unchanged when
 * requested. The first two tests run tables of plain and percent-encoded targets; the third builds
 * its targets from the names.
 */
#include "serve/request_path.h"

#include <gtest/gtest.h>

#include "mirror/layout.h"

namespace plenvik {
namespace {

using Kind = RequestPlace::Kind;

TEST(PlaceOfTarget, ServesThePathsPlayersAskFor) {
  struct Case {
    const char* target;
    const char* path;
  };
  // The path is compared in its normal form: "/" holds only empty names and gives "", and "/a//b/"
  // loses the doubled and the last slash.
  const Case cases[] = {
      {"/", ""},
      {"/manifest.mpd", "manifest.mpd"},
      {"/v/seg-0001.m4s?token=abc", "v/seg-0001.m4s"},
      {"/a//b/", "a/b"},
      {"/caf%C3%A9%20bar.m4s", "caf\xC3\xA9 bar.m4s"},
      {"/%2e%2ehidden/x", "..hidden/x"},  // a name that only begins with dots
      {"/a%252e%252e/x", "a%2e%2e/x"},    // decoded once: the name holds "%2e%2e"
      {"/seg~1a2b3c4d.m4s", "seg~1a2b3c4d.m4s"},
      {"/a+b.m4s", "a+b.m4s"},
  };
  for (const Case& c : cases) {
    const RequestPlace place = placeOfTarget(c.target);
    EXPECT_EQ(place.kind, Kind::kPath) << c.target;
    EXPECT_EQ(place.path, c.path) << c.target;
  }
}

// Every way of leaving the directory or reaching what is not a file of it, plain and encoded.
TEST(PlaceOfTarget, RefusesEveryFormOfLeavingTheDirectory) {
  struct Case {
    const char* target;
    Kind kind;
  };
  // The kind shows which step stopped the target. A missing first slash or a broken escape is
  // malformed before a name is looked at: "%u0" fails because 'u' is no hex digit.
  // "/a%2f..%2f..%2fetc/passwd" decodes well, becomes "/a/../../etc/passwd" and is refused at its
  // second name.
  const Case cases[] = {
      {"/..", Kind::kRefused},
      {"/../etc/passwd", Kind::kRefused},
      {"/a/../../etc/passwd", Kind::kRefused},
      {"/a/./b", Kind::kRefused},
      {"/%2e%2e/etc/passwd", Kind::kRefused},
      {"/%2E%2E/etc/passwd", Kind::kRefused},
      {"/.%2e/etc/passwd", Kind::kRefused},
      {"/a%2f..%2f..%2fetc/passwd", Kind::kRefused},
      {"/a%2F%2E%2E%2F%2E%2E/x", Kind::kRefused},
      {"/..%5c..%5cwindows/win.ini", Kind::kRefused},
      {"/..\\..\\windows/win.ini", Kind::kRefused},
      {"/a\\b", Kind::kRefused},
      {"/%c0%ae%c0%ae/etc/passwd", Kind::kRefused},  // overlong UTF-8 for "."
      {"/%e0%80%ae%e0%80%ae/x", Kind::kRefused},
      {"/C:/windows/win.ini", Kind::kRefused},
      {"/C%3a%5cwindows/win.ini", Kind::kRefused},
      {"/manifest.mpd::$DATA", Kind::kRefused},  // an NTFS stream
      {"/CON", Kind::kRefused},
      {"/nul.m4s", Kind::kRefused},
      {"/a/..%20", Kind::kRefused},  // Windows drops a trailing blank: ".."
      {"/a/...", Kind::kRefused},
      {"/manifest.mpd.", Kind::kRefused},
      {"/a%00.mpd", Kind::kRefused},
      {"/a%0a.mpd", Kind::kRefused},
      {"/%ff.m4s", Kind::kRefused},
      {"/%", Kind::kMalformed},
      {"/a%2", Kind::kMalformed},
      {"/a%zz", Kind::kMalformed},
      {"/%u002e%u002e/x", Kind::kMalformed},
      {"..", Kind::kMalformed},
      {"http://127.0.0.1/etc/passwd", Kind::kMalformed},
      {"*", Kind::kMalformed},
      {"", Kind::kMalformed},
  };
  for (const Case& c : cases) {
    const RequestPlace place = placeOfTarget(c.target);
    EXPECT_EQ(place.kind, c.kind) << c.target << " -> " << place.path;
  }
}

// What the layout writes is what the server finds: the names a copy holds for hard URLs.
TEST(PlaceOfTarget, ServesEveryNameTheLayoutGives) {
  const std::string written[] = {"CON.m4s", "caf\xE9.m4s", "tab\t.m4s",
                                 "a:b.mp4", "x.",          std::string(300, 'n') + ".m4s"};
  for (const std::string& name : written) {
    // placeOfTarget runs sanitizeSeg again on the decoded name, so this holds only while a
    // sanitized name passes through it unchanged.
    const std::string stored = sanitizeSeg(name);
    std::string target = "/dir/";
    // Escapes each byte, letters too ("C" becomes "%43"). The byte must be unsigned: as a negative
    // char, 0xC3 shifted right would index before the digits.
    for (const unsigned char c : stored) {
      static const char* const hex = "0123456789ABCDEF";
      target += '%';
      target += hex[c >> 4];
      target += hex[c & 15];
    }
    const RequestPlace place = placeOfTarget(target);
    EXPECT_EQ(place.kind, Kind::kPath) << stored;
    EXPECT_EQ(place.path, "dir/" + stored);
  }
}

}  // namespace
}  // namespace plenvik
