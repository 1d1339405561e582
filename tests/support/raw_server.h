// A loopback TCP server whose every connection runs a test's own script: for servers that
// misbehave in ways an HTTP library will not (silence, short bodies, broken handshakes) and for
// the test proxy. Each connection gets a thread; the destructor cuts every connection and joins.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plenvik::testing {

class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // Reads up to and including the blank line that ends an HTTP head (at most 64 KiB);
  // nullopt when the peer closes first.
  std::optional<std::string> readHead();
  // Reads exactly `n` bytes; false when the peer closes first.
  bool readExactly(void* data, size_t n);
  bool write(std::string_view bytes);
  // Blocks until the peer closes the connection (or the server stops), discarding what comes.
  void waitUntilClosed();

 private:
  int fd_;
  std::string pending_;  // read past the end of a head
};

class RawServer {
 public:
  using Script = std::function<void(RawConnection&)>;

  explicit RawServer(Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string origin(std::string_view scheme = "http", std::string_view host = "127.0.0.1") const;
  int connections() const { return accepted_; }

 private:
  void acceptLoop();

  Script script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<int> open_;  // connection descriptors still open
  std::vector<std::thread> workers_;
};

// Opens a TCP connection to 127.0.0.1:`port`; -1 on failure.
int connectLoopback(int port);

// Copies bytes both ways between two connected sockets until either side closes.
void relay(int a, int b);

}  // namespace plenvik::testing
