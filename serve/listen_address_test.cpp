/*
 * Checks parseListenAddress through two tables, one of accepted texts and one of refused texts
 * with their exact reasons. Accepted rows also go through pageUrl and isLoopbackHost, so the host
 * as parsed, without brackets, is shown to suit both.
 */
#include "serve/listen_address.h"

#include <gtest/gtest.h>

#include "transfer/proxy.h"

namespace plenvik {
namespace {

TEST(ParseListenAddress, AddressesAndPorts) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool loopback;
    const char* page;
  };
  // The rows include both ends of the port range, 0 and 65535, and a name that merely begins like
  // a loopback address, "127.0.0.1.example", which must not count as one.
  const Case cases[] = {
      {"127.0.0.1:8000", "127.0.0.1", 8000, true, "http://127.0.0.1:8000/"},
      {"127.1.2.3:0", "127.1.2.3", 0, true, "http://127.1.2.3:0/"},
      {"localhost:9000", "localhost", 9000, true, "http://localhost:9000/"},
      {"[::1]:8000", "::1", 8000, true, "http://[::1]:8000/"},
      {"0.0.0.0:8000", "0.0.0.0", 8000, false, "http://0.0.0.0:8000/"},
      {"[::]:8000", "::", 8000, false, "http://[::]:8000/"},
      {"192.168.1.20:65535", "192.168.1.20", 65535, false, "http://192.168.1.20:65535/"},
      {"127.0.0.1.example:80", "127.0.0.1.example", 80, false, "http://127.0.0.1.example:80/"},
      {"media.example:80", "media.example", 80, false, "http://media.example:80/"},
  };
  for (const Case& c : cases) {
    const Result<ListenAddress> parsed = parseListenAddress(c.text);
    // ASSERT rather than EXPECT: it leaves the test here, before a failed result is dereferenced
    // below.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(isLoopbackHost(parsed->host), c.loopback) << c.text;
    EXPECT_EQ(parsed->pageUrl(), c.page);
  }
}

TEST(ParseListenAddress, RefusedTexts) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each text breaks a different step: no colon at all, an empty host, brackets around something
  // without a colon, a bare IPv6 host, then ports that are empty, too large, signed or followed by
  // a letter.
  const Case cases[] = {
      {"8000", "must be address:port"},
      {":8000", "the address is missing"},
      {"[]:8000", "only an IPv6 address goes in brackets"},
      {"[127.0.0.1]:80", "only an IPv6 address goes in brackets"},
      {"::1:8000", "an IPv6 address goes in brackets, as in [::1]:8000"},
      {"127.0.0.1:", "the port must be a number from 0 to 65535"},
      {"127.0.0.1:65536", "the port must be a number from 0 to 65535"},
      {"127.0.0.1:-1", "the port must be a number from 0 to 65535"},
      {"127.0.0.1:80a", "the port must be a number from 0 to 65535"},
  };
  for (const Case& c : cases) {
    const Result<ListenAddress> parsed = parseListenAddress(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    // The wording is compared in full, so changing a message in the parser means changing its row.
    EXPECT_EQ(parsed.error().text(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace plenvik
