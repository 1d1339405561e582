// An in-process HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, for tests: handlers
// by exact path (the query is ignored; 404 for the rest), fixed bodies, and a log of every
// request with its headers. Starts in the constructor, stops in the destructor. HTTPS needs
// OpenSSL (http_server_tls.cpp), so the Windows build of the tests has plain HTTP only.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/tls_identity.h"

namespace plenvik::testing {

struct LoggedRequest {
  std::string method;
  std::string path;          // decoded, without the query
  std::string target;        // the request target as sent, query included
  httplib::Headers headers;  // every header line as received; names compare without case
  int remotePort = 0;        // tells connections apart

  // The first value of `name`, or "" when absent.
  std::string header(const std::string& name) const;
  size_t headerCount(const std::string& name) const;
};

class HttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpServer();
  explicit HttpServer(const TlsIdentity& identity);  // HTTPS
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://..."; `host` replaces 127.0.0.1 (for names that
  // resolve here, like localhost, or that a test proxy maps here).
  std::string origin(std::string_view host = "127.0.0.1") const;
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

  // Routes may be added while the server runs; a later route for a path replaces the earlier.
  void on(const std::string& path, Handler handler);
  void put(const std::string& path, std::string body,
           std::string contentType = "application/octet-stream");

  std::vector<LoggedRequest> requests() const;
  // The paths of the requests, in arrival order.
  std::vector<std::string> paths() const;
  size_t requestCount(const std::string& path) const;
  void clearLog();

 private:
  void start();
  void serve(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, Handler> routes_;
  std::vector<LoggedRequest> log_;
};

}  // namespace plenvik::testing
