/*
 * Serves in-memory bodies over loopback HTTP. A single GET handler logs the requested path and
 * answers from the map that put() fills, so a test can add or replace bodies while the server
 * runs. The handler runs on the server's threads, so one mutex guards both map and log.
 */
#include "tests/support/static_host.h"

#include <httplib.h>

#include <chrono>

namespace plenvik::testing {

StaticHost::StaticHost() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    bool found = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      log_.push_back(req.path);
      auto it = files_.find(req.path);
      if (it != files_.end()) {
        found = true;
        // Copied under the lock, so a put() on the same path cannot change the body while the
        // response is built.
        body = it->second;
      }
    }
    if (!found) {
      res.status = 404;
      return;
    }
    res.status = 200;
    res.set_content(body, "application/octet-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StaticHost::~StaticHost() {
  // stop() makes listen_after_bind() return; without it the join would never end.
  server_->stop();
  thread_.join();
}

std::string StaticHost::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StaticHost::put(const std::string& path, std::string body) {
  std::lock_guard<std::mutex> hold(lock_);
  files_[path] = std::move(body);
}

std::vector<std::string> StaticHost::log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

void StaticHost::clearLog() {
  std::lock_guard<std::mutex> hold(lock_);
  log_.clear();
}

}  // namespace plenvik::testing
