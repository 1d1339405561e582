#include "tests/support/nginx_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/raw_server.h"

namespace plenvik::testing {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr int kStartTries = 3;  // a port picked as free may be taken before nginx binds it

// A port that was free a moment ago on 127.0.0.1 (the kernel picks it); 0 on failure.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// nginx is started, configured and waited for by the end-to-end drivers' support module
// (tests/support/harness.py), which serves every nginx of the tests and of the benchmark; its
// files go to `dir`, and it stops when nginx does.
std::vector<std::string> serveCommand(const fs::path& dir, const fs::path& root, int port,
                                      const NginxOptions& options) {
  std::vector<std::string> args{PLENVIK_PYTHON, PLENVIK_HARNESS_PY, "nginx", "--workdir", dir.string()};
  if (options.limitRate > 0)
    args.insert(args.end(), {"--limit-rate", std::to_string(options.limitRate)});
  args.insert(args.end(), {"--port", std::to_string(port), root.string()});
  return args;
}

// The pid in a complete pid file, or nothing.
std::optional<pid_t> pidIn(const std::string& text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, pid);
  if (error != std::errc() || end != text.data() + text.size() - 1 || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

// What the runner thread leaves behind; shared, so that a runner that cannot be stopped may be
// let go without pointing into a destroyed host.
struct NginxHost::RunnerState {
  std::atomic<bool> exited{false};
  std::string err;  // nginx's standard error, once it has exited
};

std::optional<std::string> NginxHost::binary() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/nginx";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

NginxHost::NginxHost(fs::path root, NginxOptions options)
    : root_(fs::absolute(std::move(root))), options_(options) {
  if (!binary()) throw std::runtime_error("nginx not found on PATH");
  for (int attempt = 0; attempt < kStartTries; ++attempt) {
    if (start()) return;
  }
  throw std::runtime_error("nginx did not start: " + startErrors_ + errorLog());
}

NginxHost::~NginxHost() { stop(); }

std::string NginxHost::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool NginxHost::start() {
  port_ = freePort();
  std::error_code ignored;
  fs::remove(dir_ / "nginx.pid", ignored);  // only our own server's pid may be signalled
  std::vector<std::string> args = serveCommand(dir_.path(), root_, port_, options_);
  // The server must not outlive a test that was killed: it is the child of the runner thread,
  // which lives exactly as long as the server unless the whole process dies.
  std::string program = "/usr/bin/setpriv";
  if (::access(program.c_str(), X_OK) == 0) {
    args.insert(args.begin(), {"--pdeathsig", "TERM", "--"});
  } else {
    program = args.front();
    args.erase(args.begin());
  }
  auto state = std::make_shared<RunnerState>();
  runner_ = std::thread([state, program, args] {
    Finished finished = runProgram(program, args);
    state->err = std::move(finished.err);
    state->exited = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!state->exited && std::chrono::steady_clock::now() < deadline) {
    if (const int fd = connectLoopback(port_); fd >= 0) {
      ::close(fd);
      runnerState_ = state;
      return true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  runnerState_ = state;
  stop();
  startErrors_ = state->err;
  return false;
}

void NginxHost::stop() {
  if (!runner_.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  bool signalled = false;
  while (!runnerState_->exited && std::chrono::steady_clock::now() < deadline) {
    // The pid file is written just after the port is bound, so it may lag a moment.
    const std::optional<pid_t> pid = pidIn(readFile(dir_ / "nginx.pid"));
    if (!signalled && pid && !runnerState_->exited) {
      ::kill(*pid, SIGTERM);
      signalled = true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (runnerState_->exited) {
    runner_.join();
  } else {
    runner_.detach();  // nginx would not stop; the runner keeps only its shared state
  }
  runnerState_.reset();
}

std::vector<NginxRequest> NginxHost::requests() const {
  std::vector<NginxRequest> out;
  std::istringstream log(readFile(dir_ / "access.log"));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    NginxRequest r;
    std::string port;  // one server here: the port is always ours
    std::string status;
    std::string bytes;
    if (std::getline(fields, port, '\t') && std::getline(fields, r.method, '\t') &&
        std::getline(fields, r.uri, '\t') && std::getline(fields, status, '\t') &&
        std::getline(fields, bytes)) {
      r.status = std::stoi(status);
      r.bodyBytes = std::stoull(bytes);
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::string NginxHost::errorLog() const { return readFile(dir_ / "error.log"); }

}  // namespace plenvik::testing
