// The loopback test server under the name run/run_test.cpp still uses; HttpServer is the one
// server (its paths() is this log()). Goes when that test names HttpServer.
#pragma once

#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace plenvik::testing {

class StaticHost : public HttpServer {
 public:
  std::vector<std::string> log() const { return paths(); }
};

}  // namespace plenvik::testing
