/*
 * Answers requests from a table of handlers and keeps a record of what came in. start() sets up
 * the library's server, binds a port and launches the listening thread; the library's worker
 * threads then enter serve(), which logs the request, picks the handler and runs it. Workers and
 * the test's own threads share routes_ and log_, so both are touched only under lock_.
 */
#include "tests/support/http_server.h"

#include <chrono>
#include <stdexcept>

namespace plenvik::testing {
namespace {

// Enough workers that a few dozen kept-alive client connections never wait for one.
constexpr size_t kWorkers = 96;

// The header lines as the client sent them: the library adds the connection's addresses as
// headers of its own.
httplib::Headers sentHeaders(const httplib::Headers& all) {
  httplib::Headers sent;
  for (const auto& [name, value] : all) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    // Headers is a multimap, so repeated header lines survive the copy and headerCount() can see
    // them.
    sent.emplace(name, value);
  }
  return sent;
}

}  // namespace

// An absent header and one with an empty value both give ""; headerCount() tells them apart.
std::string LoggedRequest::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

size_t LoggedRequest::headerCount(const std::string& name) const { return headers.count(name); }

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) { start(); }

void HttpServer::start() {
  // The library takes ownership of the pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_keep_alive_max_count(100000);
  // Head and body go out in separate writes; without this each response waits for the
  // client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
  // Binding comes before the thread starts, so port_ is settled before any request or origin()
  // call.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind a port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  // stop() ends listen_after_bind(). The join must finish before the members go, because running
  // handlers still use lock_, routes_ and log_.
  server_->stop();
  thread_.join();
}

std::string HttpServer::origin(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_);
}

std::string HttpServer::url(std::string_view path, std::string_view host) const {
  return origin(host) + std::string(path);
}

void HttpServer::on(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  routes_[path] = std::move(handler);
}

void HttpServer::put(const std::string& path, std::string body, std::string contentType) {
  // The handler owns the body and only reads it, so several workers may send it at once.
  on(path, [body = std::move(body), contentType = std::move(contentType)](
               const httplib::Request&, httplib::Response& response) {
    response.set_content(body, contentType.c_str());
  });
}

void HttpServer::serve(const httplib::Request& request, httplib::Response& response) {
  // The handler is copied out and runs without lock_, so a slow one holds up no other request and
  // it may itself call on() or requests().
  Handler handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Logging comes before the lookup, so requests that end in 404 are recorded too.
    log_.push_back(LoggedRequest{request.method, request.path, request.target,
                                 sentHeaders(request.headers), request.remote_port});
    const auto it = routes_.find(request.path);
    if (it != routes_.end()) handler = it->second;
  }
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
    response.set_content("not found", "text/plain");
  }
}

std::vector<LoggedRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

size_t HttpServer::requestCount(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  size_t n = 0;
  // The path carries no query, so "/a?x=1" and "/a?x=2" both count for "/a".
  for (const LoggedRequest& r : log_) n += r.path == path ? 1 : 0;
  return n;
}

std::vector<std::string> HttpServer::paths() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  out.reserve(log_.size());
  for (const LoggedRequest& r : log_) out.push_back(r.path);
  return out;
}

void HttpServer::clearLog() {
  std::lock_guard<std::mutex> hold(lock_);
  log_.clear();
}

}  // namespace plenvik::testing
