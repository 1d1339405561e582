// A forward proxy for tests on 127.0.0.1: plain HTTP requests in absolute form, CONNECT
// tunnels and SOCKS5 (with or without a user name and password). Every host name it is asked
// for is reached on 127.0.0.1, at the port asked for, so tests can use names that are not
// loopback (and so not exempt from proxying) for servers that run here.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/raw_server.h"

namespace plenvik::testing {

class TestProxy {
 public:
  TestProxy();

  int port() const { return server_.port(); }
  // "http://127.0.0.1:<port>"; `scheme` may be "socks5" or "socks5h" for the same listener.
  std::string url(std::string_view scheme = "http") const { return server_.origin(scheme); }

  // One entry per request or tunnel: "GET http://media.test:8080/a", "CONNECT media.test:443",
  // "SOCKS5 media.test:8080".
  std::vector<std::string> log() const;
  // The Proxy-Authorization values and SOCKS5 "user:password" pairs seen, in order.
  std::vector<std::string> credentials() const;

 private:
  void handle(RawConnection& connection);
  void handleSocks(RawConnection& connection);
  void record(std::string entry, std::string credential);

  mutable std::mutex lock_;
  std::vector<std::string> log_;
  std::vector<std::string> credentials_;
  RawServer server_;  // last, so it stops before the log goes
};

}  // namespace plenvik::testing
