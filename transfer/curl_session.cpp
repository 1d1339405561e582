#include "transfer/curl_session.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plenvik {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRequests = 10;  // the first and up to nine redirected ones
// A body we discard (an error's, a redirect's) is read this far so that its connection can
// serve again; a longer one costs the connection instead.
constexpr size_t kDrainLimit = 64u << 10;
constexpr size_t kReceiveBuffer = 128u << 10;  // libcurl's read size per socket read
constexpr size_t kFileBuffer = 128u << 10;     // write buffering on the sink's side
// Each pooled handle keeps its own idle connections (libcurl does not support one connection
// cache shared by concurrent threads). A handle runs one transfer at a time, so it holds at
// most one idle connection per host: at most 64 per host and 192 in all.
constexpr size_t kMaxIdleHandles = 64;
constexpr long kConnectionsPerHandle = 3;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kKeepAliveSeconds = 30;

void initCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lowerAscii(text.substr(0, prefix.size())) == prefix;
}

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

HostPort splitHost(const Url& url) {
  std::string_view text = url.host;
  HostPort out;
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    out.host = std::string(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
    if (close != std::string_view::npos && close + 1 < text.size()) port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    out.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  out.port = port.empty() ? (url.scheme == "https" ? "443" : "80") : std::string(port);
  return out;
}

// Credentials stay with the first host and its subdomains.
bool withinHost(std::string_view host, std::string_view first) {
  const std::string h = lowerAscii(host);
  const std::string f = lowerAscii(first);
  if (h == f) return true;
  if (h.find_first_of(":%") != std::string::npos) return false;  // IPv6 literals
  return h.size() > f.size() && h.ends_with(f) && h[h.size() - f.size() - 1] == '.';
}

// The URL without its user information and fragment, as a Referer names it.
std::string refererOf(const Url& url) {
  Url r = url;
  r.hasUser = false;
  r.user.clear();
  r.hasFragment = false;
  return toString(r);
}

std::string wireUrl(const Url& url) {
  Url w = url;
  w.hasFragment = false;
  return toString(w);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request/response exchange (one hop of a redirect chain) has seen so far; filled by
// libcurl's callbacks on the transferring thread.
struct Hop {
  const ClientSettings* settings = nullptr;
  BodySink* sink = nullptr;
  std::span<char> buffer;

  Clock::time_point started = Clock::now();
  std::vector<curl_socket_t> sockets;  // opened for this hop, not yet closed
  std::optional<Clock::time_point> connectedAt;
  std::optional<Clock::time_point> requestSentAt;

  int status = 0;
  bool hasLocation = false;
  bool headersDone = false;

  enum class Body { kUndecided, kKeep, kDiscard } body = Body::kUndecided;
  size_t discarded = 0;
  bool sinkOpen = false;
  Status sinkError;
  std::string abortReason;  // set by our own callbacks when they stop the transfer

  bool followable() const { return isRedirect(status) && hasLocation; }
};

// A pooled easy handle with what its transfers reuse: the error buffer and the sink's buffer.
struct Handle {
  CURL* easy = nullptr;
  Hop* hop = nullptr;  // the exchange in progress, null between transfers
  char error[CURL_ERROR_SIZE] = {};
  std::vector<char> fileBuffer;

  Handle() : easy(curl_easy_init()) {}
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

bool socketConnected(curl_socket_t fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

int onSocketOpened(void* data, curl_socket_t fd, curlsocktype purpose) {
  auto* handle = static_cast<Handle*>(data);
  if (handle->hop && purpose == CURLSOCKTYPE_IPCXN) handle->hop->sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

int onSocketClosed(void* data, curl_socket_t fd) {
  auto* handle = static_cast<Handle*>(data);
  if (handle->hop) std::erase(handle->hop->sockets, fd);
#ifdef _WIN32
  return closesocket(fd);
#else
  return close(fd);
#endif
}

int onRequestReady(void* data, char*, char*, int, int) {
  if (Hop* hop = static_cast<Handle*>(data)->hop) {
    hop->requestSentAt = Clock::now();
    hop->connectedAt = hop->connectedAt.value_or(*hop->requestSentAt);
  }
  return CURL_PREREQFUNC_OK;
}

// libcurl has knobs for the connect phase as a whole and for the whole transfer only; the TLS
// handshake and the wait for the response headers are timed here. libcurl calls this at least
// once a second while a transfer is open.
int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Hop* hop = static_cast<Handle*>(data)->hop;
  if (!hop || hop->headersDone) return 0;
  const Clock::time_point now = Clock::now();
  const ClientSettings& s = *hop->settings;
  if (hop->requestSentAt) {
    if (now - *hop->requestSentAt <= s.responseHeaderTimeout) return 0;
    hop->abortReason = "timeout awaiting response headers";
    return 1;
  }
  if (!hop->connectedAt) {
    for (const curl_socket_t fd : hop->sockets) {
      if (socketConnected(fd)) hop->connectedAt = now;
    }
  }
  if (!hop->connectedAt) {
    if (now - hop->started <= s.connectTimeout) return 0;
    hop->abortReason = "connect timeout";
    return 1;
  }
  // Between the TCP connection and the request: the TLS handshake (and a proxy's CONNECT).
  if (now - *hop->connectedAt <= s.tlsHandshakeTimeout) return 0;
  hop->abortReason = "tls handshake timeout";
  return 1;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Handle*>(user)->hop;
  const size_t n = size * count;
  if (!hop) return n;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {  // a new response (after an interim 1xx one, say)
    const size_t space = line.find(' ');
    int status = 0;
    for (size_t i = space + 1; space != line.npos && i < line.size() && i < space + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      status = status * 10 + (line[i] - '0');
    }
    hop->status = status;
    hop->hasLocation = false;
  } else if (startsWithNoCase(line, "location:")) {
    hop->hasLocation = line.substr(9).find_first_not_of(" \t\r\n") != std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    if (hop->status >= 200) hop->headersDone = true;
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Handle*>(user)->hop;
  const size_t n = size * count;
  if (!hop) return 0;
  if (hop->body == Hop::Body::kUndecided) {
    const bool keep = hop->status < 400 && !hop->followable();
    hop->body = keep ? Hop::Body::kKeep : Hop::Body::kDiscard;
    if (keep) {
      hop->sinkError = hop->sink->open(hop->buffer);
      if (hop->sinkError) return 0;
      hop->sinkOpen = true;
    }
  }
  if (hop->body == Hop::Body::kDiscard) {
    hop->discarded += n;
    return hop->discarded > kDrainLimit ? 0 : n;
  }
  hop->sinkError = hop->sink->write(std::string_view(data, n));
  return hop->sinkError ? 0 : n;
}

void redact(std::string& text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 7)) {
      text.replace(at, secret.size(), "[proxy]");
    }
  }
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist makeSlist(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) break;
    list = grown;
  }
  return Slist(list);
}

struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

}  // namespace

struct CurlSession::State {
  ClientSettings settings;
  HeaderPlan headers;
  Slist lines;
  Slist safeLines;
  ProxyChooser proxies;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::mutex poolLock;
  std::vector<std::unique_ptr<Handle>> idle;

  explicit State(const ClientSettings& s)
      : settings(s),
        headers(planHeaders(s.customHeaders)),
        lines(makeSlist(headers.lines)),
        safeLines(makeSlist(headers.safeLines)),
        proxies(s.getenv),
        share(curl_share_init()) {
    if (!share) return;
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &State::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &State::unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->shareLocks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<State*>(user)->shareLocks[static_cast<size_t>(data)].unlock();
  }

  std::unique_ptr<Handle> acquire();
  void release(std::unique_ptr<Handle> handle);
  void configure(Handle& handle);
  Outcome fail(std::string_view asked, std::string detail) const {
    return Outcome{0, Error("get " + std::string(asked) + ": " + detail)};
  }
};

std::unique_ptr<Handle> CurlSession::State::acquire() {
  {
    std::lock_guard<std::mutex> hold(poolLock);
    if (!idle.empty()) {
      std::unique_ptr<Handle> handle = std::move(idle.back());
      idle.pop_back();
      return handle;
    }
  }
  auto handle = std::make_unique<Handle>();
  if (handle->easy) configure(*handle);
  return handle;
}

void CurlSession::State::release(std::unique_ptr<Handle> handle) {
  handle->hop = nullptr;
  std::lock_guard<std::mutex> hold(poolLock);
  if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
}

// The options that are the same for every request of the client.
void CurlSession::State::configure(Handle& h) {
  CURL* e = h.easy;
  const ClientSettings& s = settings;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (share) curl_easy_setopt(e, CURLOPT_SHARE, share.get());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  // libcurl's connect timeout spans the TCP connection and the TLS handshake together; the
  // two are also timed apart in onProgress.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((s.connectTimeout + s.tlsHandshakeTimeout).count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.stallTimeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kConnectionsPerHandle);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  const long verify = s.insecure ? 0L : 1L;
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify * 2);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, verify * 2);
  // Proxies are chosen here per hop; libcurl must not read the environment on its own.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.error);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBuffer));
  curl_easy_setopt(e, CURLOPT_USERAGENT, headers.userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, headers.askGzip ? "gzip" : nullptr);

  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &h);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &h);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &h);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &onRequestReady);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &h);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &onSocketOpened);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &h);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &onSocketClosed);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &h);
}

CurlSession::CurlSession(const ClientSettings& settings) {
  initCurlOnce();
  state_ = std::make_unique<State>(settings);
}

CurlSession::~CurlSession() = default;

Outcome CurlSession::get(std::string_view asked, const Url& first, BodySink& sink) {
  State& st = *state_;
  if (st.headers.invalid) return st.fail(asked, st.headers.invalid->text());

  std::unique_ptr<Handle> owned = st.acquire();
  if (!owned->easy) return st.fail(asked, "cannot create a transfer");
  struct Return {  // gives the handle back to the pool on every way out
    State& st;
    std::unique_ptr<Handle>& handle;
    ~Return() { st.release(std::move(handle)); }
  } giveBack{st, owned};
  Handle& h = *owned;
  CURL* e = h.easy;
  if (h.fileBuffer.empty()) h.fileBuffer.resize(kFileBuffer);

  const Clock::time_point deadline = Clock::now() + st.settings.overallTimeout;
  const std::string firstHost = splitHost(first).host;
  Url current = first;
  std::string referer;
  bool foreign = false;  // a hop has left the first host: credentials stay behind from now on

  for (int request = 1;; ++request) {
    if (current.scheme != "http" && current.scheme != "https")
      return st.fail(asked, "unsupported protocol scheme \"" + current.scheme + "\"");
    const HostPort target = splitHost(current);
    if (target.host.empty()) return st.fail(asked, "no host in url");
    const auto proxy = st.proxies.choose(current.scheme, target.host, target.port);
    if (!proxy) return st.fail(asked, proxy.error().text());
    foreign = foreign || !withinHost(target.host, firstHost);

    const milliseconds left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return st.fail(asked, "timeout");

    const std::string url = wireUrl(current);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, *proxy ? (*proxy)->url.c_str() : "");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, foreign ? st.safeLines.get() : st.lines.get());
    curl_easy_setopt(e, CURLOPT_REFERER,
                     referer.empty() || st.headers.hasReferer ? nullptr : referer.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));

    Hop hop;
    hop.settings = &st.settings;
    hop.sink = &sink;
    hop.buffer = std::span<char>(h.fileBuffer);
    h.error[0] = '\0';
    h.hop = &hop;
    const CURLcode rc = curl_easy_perform(e);
    h.hop = nullptr;

    const bool stoppedDiscarding =
        rc == CURLE_WRITE_ERROR && hop.body == Hop::Body::kDiscard && !hop.sinkError;
    Status error;
    if (hop.sinkError) {
      error = hop.sinkError;
    } else if (!hop.abortReason.empty()) {
      error = Error("get " + std::string(asked) + ": " + hop.abortReason);
    } else if (rc != CURLE_OK && !stoppedDiscarding &&
               !(hop.headersDone && (hop.status >= 400 || hop.followable()))) {
      // Once the headers of an error or redirect are in, its body does not matter.
      std::string detail = h.error[0] ? h.error : curl_easy_strerror(rc);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
      if (*proxy) redact(detail, (*proxy)->secrets);
      error = Error("get " + std::string(asked) + ": " + lowerFirst(detail));
    }
    if (hop.sinkOpen) {
      Status closed = sink.close();
      if (!error) error = closed;
    }
    if (error) return Outcome{hop.status, error};

    if (hop.followable()) {
      if (request == kMaxRequests)
        return st.fail(asked, "stopped after " + std::to_string(kMaxRequests) + " redirects");
      char* location = nullptr;
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
      const std::optional<Url> next = location ? parseUrl(location) : std::nullopt;
      if (!next || next->scheme.empty()) return st.fail(asked, "invalid redirect location");
      // No Referer from an encrypted page to a plain one.
      referer = current.scheme == "https" && next->scheme == "http" ? "" : refererOf(current);
      current = *next;
      continue;
    }
    if (hop.status >= 400) return Outcome{hop.status, std::nullopt};
    if (!hop.sinkOpen) {  // an empty body is a body too
      if (Status opened = sink.open(std::span<char>(h.fileBuffer)))
        return Outcome{hop.status, opened};
      if (Status closed = sink.close()) return Outcome{hop.status, closed};
    }
    return Outcome{hop.status, std::nullopt};
  }
}

}  // namespace plenvik
