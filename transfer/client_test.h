// What every test of HttpClient shares: a fixture whose client runs in a fake environment and
// records the waits instead of sleeping them, a loopback server, a scratch directory, and small
// helpers for bodies and redirects. The tests are split by concern into client_*_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/status.h"
#include "tests/support/temp_dir.h"
#include "transfer/client.h"

namespace plenvik {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

inline constexpr milliseconds kUnit{1};

inline bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Bytes that differ from their neighbours, so that a lost or repeated piece shows.
inline std::string patterned(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

inline void redirectTo(httplib::Response& response, int status, const std::string& location) {
  response.status = status;
  response.set_header("Location", location);
}

class ClientTest : public ::testing::Test {
 protected:
  ClientSettings settings(HeaderMap headers = {}) {
    ClientSettings s;
    s.waitUnit = kUnit;
    s.customHeaders = std::move(headers);
    s.getenv = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env_.find(std::string(name));
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    s.sleep = [this](milliseconds wait) {
      std::lock_guard<std::mutex> hold(lock_);
      waits_.push_back(wait);
    };
    return s;
  }
  std::vector<milliseconds> waits() {
    std::lock_guard<std::mutex> hold(lock_);
    return waits_;
  }
  static std::vector<milliseconds> fiveWaits() {
    return {1 * kUnit, 2 * kUnit, 3 * kUnit, 4 * kUnit, 5 * kUnit};
  }

  std::map<std::string, std::string> env_;
  std::mutex lock_;
  std::vector<milliseconds> waits_;
  testing::TempDir dir_;
  testing::HttpServer server_;
};

}  // namespace plenvik
