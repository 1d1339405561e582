// The address the server listens on, as -listen gives it: "HOST:PORT", an IPv6 address in
// brackets ("[::1]:8000"). Pure text rules; binding is the server's. Whether only this machine
// can reach it is isLoopbackHost's (transfer/proxy.h), the one rule for loopback hosts.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace plenvik {

struct ListenAddress {
  std::string host;  // without brackets
  int port = 0;      // 0: any free port the system picks

  // "127.0.0.1:8000", "[::1]:8000".
  std::string shown() const;
  // The page's address: "http://127.0.0.1:8000/".
  std::string pageUrl() const;
};

// The address served when -listen is not given; its port moves up when it is taken.
inline constexpr std::string_view kDefaultListen = "127.0.0.1:8000";

// The reason, worded to follow "invalid value ... for flag -listen: ", when the text is not one.
Result<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace plenvik
