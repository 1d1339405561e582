#include "platform/url.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

TEST(ResolveURL, Rfc3986Examples) {
  // RFC 3986, 5.4.1 (normal) and 5.4.2 (abnormal), base "http://a/b/c/d;p?q".
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveURL("http://a/b/c/d;p?q", c.ref), c.want) << "ref " << c.ref;
  }
}

TEST(ResolveURL, ManifestCases) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      // Absolute references lose their dot segments too, also at the end of the path.
      {"https://h/x/m.mpd", "https://o/a/./b/../c", "https://o/a/c"},
      {"https://h/x/m.mpd", "https://o/a/b/.", "https://o/a/b/"},
      {"https://h/x/m.mpd", "https://o/a/b/..", "https://o/a/"},
      {"https://h/x/m.mpd", "https://o/../../a", "https://o/a"},
      // A network-path reference takes only the scheme.
      {"https://u@h:1/x/m.mpd?q#f", "//cdn:8080/v/s.m4s", "https://cdn:8080/v/s.m4s"},
      // The empty reference keeps the base's query and fragment.
      {"https://h/x/m.mpd?q=1#f", "", "https://h/x/m.mpd?q=1#f"},
      {"https://h/x/m.mpd?q=1#f", "?r", "https://h/x/m.mpd?r"},
      {"https://h/x/m.mpd?q=1#f", "#g", "https://h/x/m.mpd?q=1#g"},
      // Merging uses the base's directory; a base without a path gives the root.
      {"https://h", "seg.m4s", "https://h/seg.m4s"},
      {"https://h/dir/", "seg.m4s", "https://h/dir/seg.m4s"},
      // Scheme lower-cased, user and host as written, IPv6 literal with port.
      {"HTTPS://User:pw@Host.Example:8443/a/", "b", "https://User:pw@Host.Example:8443/a/b"},
      {"http://[::1]:8080/a/m.mpd", "v/1.m4s", "http://[::1]:8080/a/v/1.m4s"},
      // The path as written when valid; a space or a raw non-ASCII byte gets escaped, while
      // an escaped "/" keeps standing for a character of one segment.
      {"https://h/a%2Fb/m.mpd", "s.m4s", "https://h/a%2Fb/s.m4s"},
      {"https://h/a%2Fb/c/m.mpd", "../s.m4s", "https://h/a%2Fb/s.m4s"},
      {"https://h/v/", "seg 1.m4s", "https://h/v/seg%201.m4s"},
      {"https://h/v/", "caf\xC3\xA9.m4s", "https://h/v/caf%C3%A9.m4s"},
      {"https://h/v/", "a(1)%41.m4s", "https://h/v/a(1)%41.m4s"},
      // A query keeps its bad escapes; the query and fragment are written as they came.
      {"https://h/v/", "s.m4s?sig=%zz&a=b/c", "https://h/v/s.m4s?sig=%zz&a=b/c"},
      // Templates with width formats are not URLs: the reference comes back unchanged.
      {"https://h/v/", "seg-$Number%d$.m4s", "seg-$Number%d$.m4s"},
      // An unparsable base returns the reference as written.
      {"https://h/\x01/", "a b", "a b"},
      {"https://h:xx/", "../a", "../a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveURL(c.base, c.ref), c.want) << "base " << c.base << " ref " << c.ref;
  }
}

// Found by fuzzing: without an authority, a resolved path that begins with "//" was written
// as it was and read back with its first segment as a host.
TEST(ToString, APathThatBeginsWithTwoSlashesStaysAPath) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"", ".///*", "/.//*"},
      {"file:/a/b", "/.//evil.example/x", "file:/.//evil.example/x"},
      {"s:/a/b", "..//c", "s:/.//c"},
  };
  for (const Case& c : cases) {
    const std::string text = resolveURL(c.base, c.ref);
    EXPECT_EQ(text, c.want) << c.base << " " << c.ref;
    const std::optional<Url> back = parseUrl(text);
    ASSERT_TRUE(back) << text;
    EXPECT_FALSE(back->hasAuthority) << text;
    EXPECT_EQ(back->host, "") << text;
  }
  EXPECT_EQ(resolveURL("http://h/d/f", "/.//*"), "http://h//*");
}

TEST(ParseUrl, Components) {
  const std::optional<Url> u =
      parseUrl("HTTPS://User@Ex%C3%A9.com:8080/a%20b/c%2Fd%3A?x=%zz&y=1#fr%41g");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->hasUser);
  EXPECT_EQ(u->user, "User");
  EXPECT_EQ(u->host, "Ex\xC3\xA9.com:8080");
  EXPECT_EQ(u->path, "/a b/c/d:");
  EXPECT_EQ(u->rawPath, "/a%20b/c%2Fd%3A");
  EXPECT_TRUE(u->hasQuery);
  EXPECT_EQ(u->rawQuery, "x=%zz&y=1");
  EXPECT_EQ(u->fragment, "frAg");

  const std::optional<Url> v6 = parseUrl("http://[fe80::1%25en0]:8080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[fe80::1%en0]:8080");
  EXPECT_EQ(v6->path, "");
  EXPECT_EQ(toString(*v6), "http://[fe80::1%25en0]:8080");

  const std::optional<Url> opaque = parseUrl("urn:mpeg:dash:profile");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme, "urn");
  EXPECT_EQ(opaque->opaque, "mpeg:dash:profile");
}

TEST(ParseUrl, Refusals) {
  const char* const refused[] = {
      "https://h/a\nb",             // control characters anywhere
      "https://h/a\x7F",            //
      "https://h/a?b\tc",           //
      "https://h/bad%zz.m4s",       // bad escapes in path, host, fragment, user
      "https://h/bad%4",            //
      "https://h%zz/a",             //
      "https://h/a#%g1",            //
      "https://u%x@h/a",            //
      "https://h:80a/a",            // non-numeric ports
      "https://[::1]x/a",           //
      "https://[::1:80/a",          // unbalanced "["
      "https://a[b/a",              //
      "https://a%2F..%2F..%2Fx/y",  // escapes that would smuggle delimiters into the host
      "https://a%2E/y",             //
      ":no-scheme",                 // a missing scheme
      "seg_1:2/a.m4s",              // a colon in the first segment of a relative path
      "1a:b",                       //
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parseUrl(text)) << text;
  }
  // Only the query may hold bad escapes, and a colon may follow the first slash.
  EXPECT_TRUE(parseUrl("https://h/a?b=%zz"));
  EXPECT_TRUE(parseUrl("./seg:1.m4s"));
  EXPECT_TRUE(parseUrl("https://h:/a"));
}

TEST(ToString, EncodesHandBuiltUrls) {
  Url u;
  u.scheme = "HTTP";
  u.host = "h";
  u.path = "a b/%/\xC3\xA9";
  EXPECT_EQ(toString(u), "http://h/a%20b/%25/%C3%A9");

  Url rel;
  rel.path = "a:b/c";
  EXPECT_EQ(toString(rel), "./a:b/c");
  const std::optional<Url> back = parseUrl(toString(rel));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, "./a:b/c");
}

TEST(SplitHostPort, TakesThePortAfterTheLastColonOfAHostOrAfterBrackets) {
  struct Case {
    std::string_view text, host, port;
  };
  for (const Case& c : {Case{"h", "h", ""}, Case{"h:80", "h", "80"}, Case{"[::1]", "::1", ""},
                        Case{"[::1]:8080", "::1", "8080"}, Case{"::1", "::1", ""},
                        Case{":80", "", "80"}, Case{"[::1", "::1", ""}}) {
    const HostAndPort split = splitHostPort(c.text);
    EXPECT_EQ(split.host, c.host) << c.text;
    EXPECT_EQ(split.port, c.port) << c.text;
  }
}

TEST(HidePasswords, ShowsEveryUrlPasswordAsStarsAndNothingElse) {
  struct Case {
    std::string_view text, shown;
  };
  const Case cases[] = {
      {"http://alice:hunter2pw@h/v/m.mpd", "http://alice:***@h/v/m.mpd"},
      {"manifest url   : https://a:b@h:8080/x?q=1\n", "manifest url   : https://a:***@h:8080/x?q=1\n"},
      // every URL of a line, the failure list's reference and an error naming another
      {"   - http://u:p1@h/s.m4s | HTTP 404 for http://u:p2@h/s.m4s",
       "   - http://u:***@h/s.m4s | HTTP 404 for http://u:***@h/s.m4s"},
      {"http://u:p%40ss@h/", "http://u:***@h/"},        // an escaped @ belongs to the password
      {"http://u:a:b@c@h/", "http://u:***@h/"},         // the last @ ends the user information
      {"(http://u:pw@[::1]:80/x)", "(http://u:***@[::1]:80/x)"},
      {"\"http://u:pw@h\"", "\"http://u:***@h\""},
      {"http://u:p\"w@h/", "http://u:***@h/"},  // a quote in a password hides like the rest
      // no password: left as it is
      {"http://alice@h/x", "http://alice@h/x"},
      {"http://alice:@h/x", "http://alice:@h/x"},
      {"http://h/x?u=a:b@c", "http://h/x?u=a:b@c"},
      {"http://h:80/a:b@c", "http://h:80/a:b@c"},
      {"a:b@c and ://", "a:b@c and ://"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hidePasswords(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace plenvik
