// A loopback HTTP server for run tests: fixed bodies by path (the query is ignored), 404 for
// anything else, and a log of the request paths in arrival order.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace plenvik::testing {

class StaticHost {
 public:
  StaticHost();
  ~StaticHost();
  StaticHost(const StaticHost&) = delete;
  StaticHost& operator=(const StaticHost&) = delete;

  // "http://127.0.0.1:<port>"; two hosts differ by port, which is enough to be another origin.
  std::string origin() const;
  int port() const { return port_; }

  void put(const std::string& path, std::string body);
  std::vector<std::string> log() const;
  void clearLog();

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> log_;
};

}  // namespace plenvik::testing
