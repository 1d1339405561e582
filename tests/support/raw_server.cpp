/*
 * Accepts loopback connections and runs the test's script on a thread for each, with blocking
 * reads and writes on the raw socket. The accept loop records each descriptor in open_ before
 * starting its worker, and the worker removes and closes it when the script returns. The
 * destructor relies on that list to wake workers stuck in recv(). connectLoopback() and relay()
 * stand apart from the server and work on plain descriptors.
 */
#include "tests/support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace plenvik::testing {

std::optional<std::string> RawConnection::readHead() {
  // Bytes left over from an earlier read come first, so heads sent back to back are returned in
  // order.
  std::string head = std::move(pending_);
  pending_.clear();
  char buffer[4096];
  for (;;) {
    // For "GET / HTTP/1.1\r\n\r\nabc" `end` is 14: the first 18 bytes are returned and "abc" waits
    // in pending_.
    if (const size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
      pending_ = head.substr(end + 4);
      head.resize(end + 4);
      return head;
    }
    // The limit applies only to a head still lacking its end. On nullopt the bytes read so far are
    // dropped.
    if (head.size() > (64u << 10)) return std::nullopt;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<size_t>(n));
  }
}

bool RawConnection::readExactly(void* data, size_t n) {
  auto* out = static_cast<char*>(data);
  // With 3 bytes pending and `n` 10, 3 are copied and recv() is asked for the other 7. On failure
  // `data` may be partly filled.
  const size_t fromPending = std::min(n, pending_.size());
  std::memcpy(out, pending_.data(), fromPending);
  pending_.erase(0, fromPending);
  for (size_t got = fromPending; got < n;) {
    const ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool RawConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the test process. One send() may take only part of the bytes.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawConnection::waitUntilClosed() {
  char buffer[4096];
  while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
  }
}

RawServer::RawServer(Script script) : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname() reports it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listenFd_, 128) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("raw test server: cannot listen");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
  // Set before the shutdown, so that the accept loop takes the failing accept as the end.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);  // wakes accept()
  // Once the acceptor is joined, open_ and workers_ gain no more entries and the listening
  // descriptor is no longer in use.
  acceptor_.join();
  ::close(listenFd_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);  // wakes every blocked recv()
  }
  // Joined without lock_, which each worker needs in order to finish.
  for (std::thread& worker : workers_) worker.join();
}

std::string RawServer::origin(std::string_view scheme, std::string_view host) const {
  return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_);
}

void RawServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ++accepted_;
    std::lock_guard<std::mutex> hold(lock_);
    // A connection accepted while the server is stopping is closed without running the script,
    // though it has been counted.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    workers_.emplace_back([this, fd] {
      RawConnection connection(fd);
      // All connections share the one script_, so it may run on several threads at once and must
      // guard what it captures.
      script_(connection);
      std::lock_guard<std::mutex> inner(lock_);
      // Removal and close share one hold of lock_; otherwise the destructor could shut down a
      // reused descriptor number.
      std::erase(open_, fd);
      ::close(fd);
    });
  }
}

// The caller owns the returned descriptor and must close it.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Leaves both descriptors open for the caller to close.
void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors go to recv() as well, which returns any remaining data before it
      // reports the end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // The end of one direction stops both; a half-closed connection is not carried on.
      if (n <= 0) return;
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w =
            ::send(fds[1 - i].fd, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += w;
      }
    }
  }
}

}  // namespace plenvik::testing
