/*
 * Accepts HTTP and SOCKS5 clients on one listener and forwards them to servers on loopback.
 * handle() looks at the first byte to tell the protocols apart, then parses the request, records
 * it and connects to the requested port; the host name matters for the log alone. After that
 * relay() carries the bytes between the two sockets. The log and the credentials are written by
 * connection handlers and read by the test, so both stay behind one mutex.
 */
#include "tests/support/test_proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>

#include "platform/text.h"
#include "platform/url.h"

namespace plenvik::testing {
namespace {

int portOf(std::string_view hostPort, int fallback) {
  const std::string_view port = splitHostPort(hostPort).port;
  return port.empty() ? fallback : std::stoi(std::string(port));
}

// Returns the value of the first header called name, with trailing CR and spaces and leading
// spaces removed, or an empty string when there is none.
std::string headerValue(const std::string& head, std::string_view name) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    // The size test comes first because it keeps the index in range. The colon must directly
    // follow the name, so a longer header that merely starts with it does not match.
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    if (!equalsIgnoringAsciiCase(std::string_view(line).substr(0, name.size()), name)) continue;
    std::string value = line.substr(name.size() + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return {};
}

// The request head in origin form, without the proxy's own headers, closing after one reply.
std::string originHead(const std::string& head, std::string_view path) {
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  std::istringstream words(line);
  std::string method, target, version;
  words >> method >> target >> version;
  std::string out = method + " " + std::string(path) + " " + version + "\r\n";
  while (std::getline(lines, line)) {
    // getline removes the LF but leaves the CR, so the blank line that ends the head arrives as
    // "\r". For the same reason a kept header needs just "\n" added back.
    if (line == "\r" || line.empty()) break;
    const std::string lower = lowerAscii(line.substr(0, line.find(':')));
    // The first two are meant for the proxy, and the client's Connection header would contradict
    // the "Connection: close" appended below.
    if (lower == "proxy-authorization" || lower == "proxy-connection" || lower == "connection")
      continue;
    out += line + "\n";
  }
  return out + "Connection: close\r\n\r\n";
}

}  // namespace

TestProxy::TestProxy() : server_([this](RawConnection& c) { handle(c); }) {}

std::vector<std::string> TestProxy::log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

std::vector<std::string> TestProxy::credentials() const {
  std::lock_guard<std::mutex> hold(lock_);
  return credentials_;
}

void TestProxy::record(std::string entry, std::string credential) {
  std::lock_guard<std::mutex> hold(lock_);
  log_.push_back(std::move(entry));
  // Requests without credentials add nothing here, so the indexes of credentials_ need not line up
  // with those of log_.
  if (!credential.empty()) credentials_.push_back(std::move(credential));
}

void TestProxy::handle(RawConnection& connection) {
  char first = 0;
  // MSG_PEEK leaves the byte in the socket, so whichever parser takes over still reads its message
  // from the start. SOCKS5 opens with version byte 5, which no HTTP method starts with.
  if (::recv(connection.fd(), &first, 1, MSG_PEEK) != 1) return;
  if (first == 0x05) return handleSocks(connection);

  for (;;) {
    const std::optional<std::string> head = connection.readHead();
    if (!head) return;
    std::istringstream words(head->substr(0, head->find('\r')));
    std::string method, target;
    words >> method >> target;
    // Recorded before connecting, so a request whose upstream cannot be reached still shows in the
    // log.
    record(method + " " + target, headerValue(*head, "Proxy-Authorization"));
    if (method == "CONNECT") {
      const int upstream = connectLoopback(portOf(target, 443));
      if (upstream < 0) {
        connection.write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      connection.write("HTTP/1.1 200 Connection established\r\n\r\n");
      relay(connection.fd(), upstream);
      ::close(upstream);
      return;
    }
    // Absolute form: scheme://authority/path
    const size_t authorityStart = target.find("://");
    if (authorityStart == std::string::npos) return;
    const size_t pathStart = target.find('/', authorityStart + 3);
    const std::string authority = target.substr(authorityStart + 3, pathStart - authorityStart - 3);
    const std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
    const int upstream = connectLoopback(portOf(authority, 80));
    if (upstream < 0) {
      connection.write(
          "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    RawConnection origin(upstream);
    origin.write(originHead(*head, path));
    // The origin closes after its reply (we asked it to), so relaying ends with it; the
    // client's connection goes with it.
    relay(connection.fd(), upstream);
    ::close(upstream);
    return;
  }
}

void TestProxy::handleSocks(RawConnection& connection) {
  // The greeting is a version byte and a count, followed by that many one-byte authentication
  // methods.
  uint8_t greeting[2];
  if (!connection.readExactly(greeting, 2)) return;
  std::string methods(greeting[1], '\0');
  if (!connection.readExactly(methods.data(), methods.size())) return;
  std::string credential;
  // User name and password (method 2) win whenever the client offers them, even beside "no
  // authentication", so that the test can see what was sent. The pair is recorded, not compared
  // with anything.
  if (methods.find('\x02') != std::string::npos) {
    connection.write(std::string("\x05\x02", 2));
    uint8_t version = 0, length = 0;
    if (!connection.readExactly(&version, 1) || !connection.readExactly(&length, 1)) return;
    std::string user(length, '\0');
    if (!connection.readExactly(user.data(), user.size()) || !connection.readExactly(&length, 1))
      return;
    std::string password(length, '\0');
    if (!connection.readExactly(password.data(), password.size())) return;
    credential = user + ":" + password;
    // The explicit length is needed because the literal contains a zero byte, at which the plain
    // constructor would stop.
    connection.write(std::string("\x01\x00", 2));
  } else {
    connection.write(std::string("\x05\x00", 2));
  }
  uint8_t request[4];
  if (!connection.readExactly(request, 4)) return;
  std::string host;
  // Type 3 is a name with a length byte in front, type 1 four IPv4 bytes. Other types, such as
  // IPv6, end the connection without a reply.
  if (request[3] == 0x03) {
    uint8_t length = 0;
    if (!connection.readExactly(&length, 1)) return;
    host.resize(length);
    if (!connection.readExactly(host.data(), host.size())) return;
  } else if (request[3] == 0x01) {
    uint8_t a[4];
    if (!connection.readExactly(a, 4)) return;
    host = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
  } else {
    return;
  }
  uint8_t portBytes[2];
  if (!connection.readExactly(portBytes, 2)) return;
  // The port comes high byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
  const int port = portBytes[0] << 8 | portBytes[1];
  record("SOCKS5 " + host + ":" + std::to_string(port), credential);
  const int upstream = connectLoopback(port);
  if (upstream < 0) {
    // The second byte is the result: 5 means connection refused, 0 in the reply further down means
    // success. The last six bytes are an IPv4 address and port.
    connection.write(std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  connection.write(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
  relay(connection.fd(), upstream);
  ::close(upstream);
}

}  // namespace plenvik::testing
