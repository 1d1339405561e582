// Which requests may carry the user's credentials, and the -trust-host values.
#include "transfer/credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenvik {
namespace {

using Verdict = CredentialScope::Verdict;

TEST(TrustedHost, TakesAHostWithAnOptionalPortOrAStar) {
  struct Case {
    std::string text, host, port;
  } good[] = {{"cdn.example", "cdn.example", ""},
              {"CDN.Example:8443", "cdn.example", "8443"},
              {"[::1]:8080", "::1", "8080"},
              {"10.0.0.1", "10.0.0.1", ""},
              {"*", "*", ""}};
  for (const Case& c : good) {
    const Result<TrustedHost> t = parseTrustedHost(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
  }
  for (const char* bad : {"", "https://cdn.example/", "cdn.example/path", "u:p@cdn.example",
                          "cdn example", "cdn.example:port", ":80"}) {
    EXPECT_FALSE(parseTrustedHost(bad).ok()) << bad;
  }
  EXPECT_TRUE(parseTrustedHost("https://cdn.example").error().text().starts_with("give the host"));
}

TEST(CredentialScope, TheUsersHostAndTrustedHostsOnlyAndNeverUnencrypted) {
  struct Case {
    std::string user;
    std::vector<std::string> trusted;
    std::string request;
    Verdict verdict;
  } cases[] = {
      {"https://media.example/v/m.mpd", {}, "https://media.example/v/1.m4s", Verdict::kAllowed},
      {"https://media.example/v/m.mpd", {}, "https://MEDIA.example:8443/x", Verdict::kAllowed},
      {"https://media.example/v/m.mpd", {}, "https://cdn.media.example/x", Verdict::kOtherHost},
      {"https://media.example/v/m.mpd", {}, "https://example/x", Verdict::kOtherHost},
      {"https://media.example/v/m.mpd", {}, "http://media.example/x", Verdict::kUnencrypted},
      {"http://media.example/v/m.mpd", {}, "https://media.example/x", Verdict::kAllowed},
      {"http://u:p@[::1]:8080/m.mpd", {}, "http://[::1]:9/x", Verdict::kAllowed},
      {"https://media.example/m", {"cdn.example"}, "https://cdn.example/x", Verdict::kAllowed},
      {"https://media.example/m", {"cdn.example:8443"}, "https://cdn.example/x",
       Verdict::kOtherHost},
      {"https://media.example/m", {"cdn.example:443"}, "https://cdn.example/x", Verdict::kAllowed},
      {"https://media.example/m", {"*"}, "https://anything.example/x", Verdict::kAllowed},
      {"https://media.example/m", {"*"}, "http://anything.example/x", Verdict::kUnencrypted},
      {"not a url", {}, "https://media.example/x", Verdict::kOtherHost},
  };
  for (const Case& c : cases) {
    std::vector<TrustedHost> trusted;
    for (const std::string& t : c.trusted) trusted.push_back(*parseTrustedHost(t));
    const CredentialScope scope(c.user, trusted);
    EXPECT_EQ(scope.judge(*parseUrl(c.request)), c.verdict) << c.user << " -> " << c.request;
  }
  const CredentialScope withUser("https://alice:s3cret@Media.Example/m.mpd", {});
  EXPECT_EQ(withUser.userInfo(), "alice:s3cret");
  EXPECT_EQ(withUser.userHost(), "Media.Example");
}

TEST(CredentialScope, TheNoticeNamesWhatWentWithoutAndHowToSendIt) {
  EXPECT_EQ(withheldNotice("cdn.example", Verdict::kOtherHost, {"Authorization", "Cookie"}, false,
                           "media.example"),
            "plenvik: requests to cdn.example go without the Authorization and Cookie headers "
            "given for media.example; to send them there too, add -trust-host cdn.example\n");
  EXPECT_EQ(withheldNotice("cdn.example", Verdict::kOtherHost, {}, true, "media.example"),
            "plenvik: requests to cdn.example go without the URL's user name and password given "
            "for media.example; to send them there too, add -trust-host cdn.example\n");
  EXPECT_EQ(withheldNotice("media.example", Verdict::kUnencrypted, {"Cookie"}, true, "media.example"),
            "plenvik: plain http requests to media.example go without the Cookie header and the "
            "URL's user name and password given for media.example: credentials given for an "
            "https URL are never sent unencrypted\n");
}

}  // namespace
}  // namespace plenvik
