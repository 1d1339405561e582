// nginx on a loopback port serving one directory, for tests that need a real server's ways
// (limit_rate pacing, sendfile, its own access log). Starts in the constructor and stops in the
// destructor; it runs in the foreground under a thread of the test and dies with the test
// process, so a crashed test leaves no server behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace plenvik::testing {

struct NginxOptions {
  uint64_t limitRate = 0;  // bytes per second and response; 0: unpaced
};

// One line of the access log, written when a response has ended (completed or cut).
struct NginxRequest {
  std::string method;
  std::string uri;  // as the client sent it
  int status = 0;
  uint64_t bodyBytes = 0;  // the body bytes nginx sent
};

class NginxHost {
 public:
  // The nginx binary on PATH, or nothing when there is none (tests skip then).
  static std::optional<std::string> binary();

  // Throws std::runtime_error when nginx does not start.
  explicit NginxHost(std::filesystem::path root, NginxOptions options = {});
  ~NginxHost();
  NginxHost(const NginxHost&) = delete;
  NginxHost& operator=(const NginxHost&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;

  std::vector<NginxRequest> requests() const;
  std::string errorLog() const;

 private:
  struct RunnerState;

  bool start();
  void stop();

  std::filesystem::path root_;
  NginxOptions options_;
  TempDir dir_;
  int port_ = 0;
  std::string startErrors_;
  std::thread runner_;  // waits for nginx, which is its child
  std::shared_ptr<RunnerState> runnerState_;
};

}  // namespace plenvik::testing
