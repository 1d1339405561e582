#include "transfer/exchange.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "platform/text.h"

namespace plenvik {
namespace {


constexpr int kMaxRequests = 10;  // the first and up to nine redirected ones
// A body we discard (an error's, a redirect's) is read this far so that its connection can
// serve again; a longer one costs the connection instead.
constexpr size_t kDrainLimit = 64u << 10;
constexpr size_t kFileBuffer = 128u << 10;  // write buffering on the sink's side
constexpr std::string_view kLocationHeader = "location:";
constexpr std::string_view kProxyMask = "[proxy]";  // stands for a proxy's secrets in errors

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

HostPort splitHost(const Url& url) {
  const auto [host, port] = splitHostPort(url.host);
  return HostPort{std::string(host),
                  port.empty() ? (url.scheme == "https" ? "443" : "80") : std::string(port)};
}

// The URL without its user information and fragment, as a Referer names it.
std::string refererOf(const Url& url) {
  Url r = url;
  r.hasUser = false;
  r.user.clear();
  r.hasFragment = false;
  return toString(r);
}

// The URL as libcurl gets it: without a fragment, and with the user's credentials when the
// request may carry them (libcurl sends them as Basic authentication), else with none, whatever
// user information the URL itself holds.
std::string wireUrl(const Url& url, std::string_view userInfo) {
  Url w = url;
  w.hasFragment = false;
  w.hasUser = !userInfo.empty();
  w.user = userInfo;
  return toString(w);
}

bool asksToWait(int status) { return status == 429 || status == 503; }

// A TLS failure that every attempt would meet again: a certificate that does not verify, a
// handshake the server refuses. A handshake that failed because the connection itself broke
// (reset, closed, timed out) may go through next time, as any connection failure may.
bool tlsFailsForGood(CURLcode rc, std::string_view detail) {
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CIPHER:
      return true;
    case CURLE_SSL_CONNECT_ERROR: {
      const std::string text = lowerAscii(detail);
      for (const char* broken : {"reset by peer", "ssl_error_syscall", "unexpected eof",
                                 "failed to receive handshake", "connection was closed",
                                 "broken pipe", "timed out", "connection closed"}) {
        if (text.find(broken) != std::string::npos) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// What a user can do about a certificate that does not verify.
constexpr std::string_view kTlsHint =
    " (to trust the server's certificate, name its CA with -cacert FILE; to skip the check, "
    "knowingly, -insecure)";

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The value of a header line, without the blanks around it and the line's end.
std::string_view headerValueOf(std::string_view line, size_t nameSize) {
  size_t from = nameSize;
  size_t to = line.size();
  while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
  while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t' || line[to - 1] == '\r' ||
                       line[to - 1] == '\n'))
    --to;
  return line.substr(from, to - from);
}

// Whether a header's name (or a value) is `lower` (lower-case letters and dashes), in any case.
bool sameName(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (static_cast<char>(name[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// Whether a list of tokens ("bytes", "none", "bytes, other") holds `lower`, in any case.
bool listsToken(std::string_view list, std::string_view lower) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view token = headerValueOf(list.substr(0, comma), 0);
    if (sameName(token, lower)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Keeps what the file side reads of a response's head (validators, ranges, coding) as its lines
// come: a look at each name's length and letters, where asking libcurl for each header after
// the head would look through every line again.
void noteHeader(ResponseHead& head, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const auto value = [&] { return headerValueOf(line, colon + 1); };
  switch (name.size()) {
    case 4:
      if (sameName(name, "etag")) head.etag = value();
      else if (sameName(name, "date")) head.date = value();
      break;
    case 13:
      if (sameName(name, "last-modified")) head.lastModified = value();
      else if (sameName(name, "content-range")) head.contentRange = value();
      else if (sameName(name, "accept-ranges")) head.acceptsRanges = listsToken(value(), "bytes");
      break;
    case 16:
      if (sameName(name, "content-encoding"))
        head.encoded = !value().empty() && !sameName(value(), "identity");
      break;
    default:
      break;
  }
}

// The head of the response whose body is kept, as its lines told it; the hop needs it no more.
ResponseHead takeHead(Hop& hop, CURL* easy) {
  hop.head.status = hop.status;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    hop.head.contentLength = static_cast<uint64_t>(length);
  return std::move(hop.head);
}

bool socketConnected(curl_socket_t fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

int onSocketOpened(void* data, curl_socket_t fd, curlsocktype purpose) {
  auto* handle = static_cast<EasyHandle*>(data);
  if (handle->hop && purpose == CURLSOCKTYPE_IPCXN) handle->hop->sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

int onSocketClosed(void* data, curl_socket_t fd) {
  auto* handle = static_cast<EasyHandle*>(data);
  if (handle->hop) std::erase(handle->hop->sockets, fd);
#ifdef _WIN32
  return closesocket(fd);
#else
  return close(fd);
#endif
}

int onRequestReady(void* data, char*, char*, int, int) {
  if (Hop* hop = static_cast<EasyHandle*>(data)->hop) {
    hop->requestSentAt = Clock::now();
    hop->connectedAt = hop->connectedAt.value_or(*hop->requestSentAt);
  }
  return CURL_PREREQFUNC_OK;
}

// The first moment the hop's connection stands, which starts its TLS handshake bound.
void noteConnection(Hop& hop, Clock::time_point now) {
  if (hop.connectedAt || hop.requestSentAt || hop.phase != Hop::Phase::kHeaders) return;
  for (const curl_socket_t fd : hop.sockets) {
    if (socketConnected(fd)) hop.connectedAt = now;
  }
}

// libcurl calls this at least once a second while a transfer is open, and more often while
// data comes (each driver runs libcurl at least every 100 ms); the cancel hook and the
// exchange's deadlines say whether the hop must stop.
int onProgress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  Hop* hop = static_cast<EasyHandle*>(data)->hop;
  if (!hop) return 0;
  if (hop->settings && isCancelled(*hop->settings)) {
    hop->interrupted = true;
    return 1;
  }
  if (!hop->deadlines) return 0;
  const Clock::time_point now = Clock::now();
  noteConnection(*hop, now);
  std::optional<std::string> reason = hop->deadlines->passed(*hop, now, received);
  if (!reason) return 0;
  hop->abortReason = std::move(*reason);
  return 1;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<EasyHandle*>(user)->hop;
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
    hop->head = ResponseHead{};
  } else if (startsWithIgnoringAsciiCase(line, kLocationHeader)) {
    const std::string_view value = line.substr(kLocationHeader.size());
    hop->hasLocation = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    if (hop->status >= 200) hop->endHeaders();
  } else {
    noteHeader(hop->head, line);
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<EasyHandle*>(user)->hop;
  const size_t n = size * count;
  if (!hop) return 0;
  if (hop->phase == Hop::Phase::kHeaders) hop->endHeaders();
  if (hop->phase == Hop::Phase::kKeptBody && !hop->sinkOpen) {
    ResponseHead head = takeHead(*hop, static_cast<EasyHandle*>(user)->easy);
    const std::optional<uint64_t> length = head.contentLength;
    hop->sink->headArrived(std::move(head));
    hop->sinkError = hop->sink->open(hop->buffer);
    if (hop->sinkError) return 0;
    hop->sinkOpen = true;
    if (length && *length > 0) hop->sink->expectBytes(*length);
  }
  if (hop->phase == Hop::Phase::kDrainedBody) {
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
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kProxyMask.size())) {
      text.replace(at, secret.size(), kProxyMask);
    }
  }
}

}  // namespace

EasyHandle::EasyHandle() : easy(curl_easy_init()) {}

EasyHandle::~EasyHandle() {
  // The multi handle's idle connections close first, while the close callback's handle lives.
  if (ownMulti) curl_multi_cleanup(ownMulti);
  if (easy) curl_easy_cleanup(easy);
}

std::unique_ptr<EasyHandle> newHandle(const SessionState& state) {
  auto h = std::make_unique<EasyHandle>();
  CURL* e = h->easy;
  if (!e) return h;
  state.configure(e);
  EasyHandle* data = h.get();
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h->error);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, data);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, data);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, data);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &onRequestReady);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, data);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &onSocketOpened);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, data);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &onSocketClosed);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, data);
  return h;
}

bool Hop::followable() const { return isRedirect(status) && hasLocation; }


Exchange::Exchange(const SessionState& state, EasyHandle& handle, const Url& first, BodySink& sink,
                   Bound bound, std::vector<std::string> extraLines)
    : state_(state),
      handle_(handle),
      sink_(sink),
      extraLines_(std::move(extraLines)),
      deadlines_(state.settings(), bound, Clock::now()),
      current_(first) {
  if (!state_.scope()) ownScope_ = CredentialScope(first, state.settings().trustedHosts);
  if (handle_.fileBuffer.empty()) handle_.fileBuffer.resize(kFileBuffer);
}

Exchange::~Exchange() { handle_.hop = nullptr; }

// A request that cannot be made. When it is the one asked for, the cause lies in the settings
// (headers, proxy variables) or in the URL, which no attempt changes: the failure is permanent.
// A redirected request stands on a server's answer, which may change, and is retried like any
// failed exchange.
Outcome Exchange::refuse(std::string detail) const {
  return Outcome{0, Error(std::move(detail)), request_ <= 1 ? Failure::kPermanent : Failure::kExchange};
}

std::optional<Outcome> Exchange::prepare() {
  if (isCancelled(state_.settings())) return Outcome{0, interruptedError(), Failure::kPermanent};
  if (state_.headers().invalid) return refuse(state_.headers().invalid->text());
  if (state_.caBundleProblem()) return refuse(state_.caBundleProblem()->text());
  if (!handle_.easy) return refuse("cannot create a transfer");
  ++request_;
  if (current_.scheme != "http" && current_.scheme != "https")
    return refuse("unsupported protocol scheme \"" + current_.scheme + "\"");
  const HostPort target = splitHost(current_);
  if (target.host.empty()) return refuse("no host in url");
  auto proxy = state_.proxies().choose(current_.scheme, target.host, target.port);
  if (!proxy) return refuse(proxy.error().text());
  proxy_ = std::move(*proxy);
  const CredentialScope::Verdict verdict = scope().judge(current_);
  const bool credentials = verdict == CredentialScope::Verdict::kAllowed;
  if (!credentials) state_.noteWithheld(target.host, verdict, scope());

  const Clock::time_point now = Clock::now();
  if (deadlines_.overBeforeHop(now)) return Outcome{0, Error("timeout")};

  CURL* e = handle_.easy;
  // libcurl keeps its own copy of string options.
  const std::string url = wireUrl(current_, credentials ? scope().userInfo() : "");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_ ? proxy_->url.c_str() : "");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerLines(credentials));
  curl_easy_setopt(e, CURLOPT_REFERER,
                   referer_.empty() || state_.headers().hasReferer ? nullptr : referer_.c_str());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, deadlines_.libcurlTimeoutMs(now));

  hop_ = Hop{};
  hop_.settings = &state_.settings();
  hop_.deadlines = &deadlines_;
  hop_.sink = &sink_;
  hop_.buffer = std::span<char>(handle_.fileBuffer);
  handle_.error[0] = '\0';
  handle_.hop = &hop_;
  return std::nullopt;
}

// The session's lines for this hop, and this exchange's own after them when it has any.
curl_slist* Exchange::headerLines(bool withCredentials) {
  curl_slist* shared = state_.lines(withCredentials);
  if (extraLines_.empty()) return shared;
  curl_slist* own = nullptr;
  const auto append = [&own](const char* line) {
    if (curl_slist* longer = curl_slist_append(own, line)) own = longer;
  };
  for (const curl_slist* line = shared; line; line = line->next) append(line->data);
  for (const std::string& line : extraLines_) append(line.c_str());
  ownLines_.reset(own);
  return own;
}

// What failed the request just performed, if anything; the first cause that applies names it.
// Our own stops come before libcurl's code because they caused it: a sink's error makes libcurl
// report a write error, a timeout of our callbacks an aborted transfer, and ours say why. A body
// that nobody reads (an error's or a redirect's) fails nothing, however it ended.
Status Exchange::requestFailure(CURLcode rc) const {
  if (hop_.sinkError) return hop_.sinkError;
  if (hop_.bodyUnwanted()) return std::nullopt;
  if (!hop_.abortReason.empty()) return Error(hop_.abortReason);
  if (rc != CURLE_OK) return Error(libcurlError(rc));
  return std::nullopt;
}

std::string Exchange::libcurlError(CURLcode rc) const {
  std::string detail = handle_.error[0] ? handle_.error : curl_easy_strerror(rc);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  if (proxy_) redact(detail, proxy_->secrets);
  return lowerFirst(detail);
}

std::optional<Outcome> Exchange::finish(CURLcode rc) {
  handle_.hop = nullptr;
  if (hop_.interrupted) {  // whatever else went wrong, the caller gave up first
    if (hop_.sinkOpen) (void)sink_.close();
    return Outcome{hop_.status, interruptedError(), Failure::kPermanent};
  }
  Status error = requestFailure(rc);
  if (hop_.sinkOpen) {
    Status closed = sink_.close();
    if (!error) error = closed;
  }
  if (error) {
    // libcurl refuses a URL that our parser took before it sends anything, and will again.
    // So does a sink that cannot take the body where it must go, and a server whose TLS
    // handshake fails for good.
    const bool tls = !hop_.sinkError && hop_.abortReason.empty() && tlsFailsForGood(rc, error->text());
    if (tls && !state_.settings().insecure) error = Error(error->text() + std::string(kTlsHint));
    const bool permanent = (rc == CURLE_URL_MALFORMAT && request_ == 1) ||
                           (hop_.sinkError && sink_.failedForGood()) || tls;
    return Outcome{hop_.status, error, permanent ? Failure::kPermanent : Failure::kExchange};
  }
  if (hop_.followable()) return followRedirect();
  if (hop_.status >= 400) {
    Outcome refused{hop_.status, std::nullopt};
    if (asksToWait(hop_.status)) refused.retryAfter = askedWait();
    return refused;
  }
  if (!hop_.sinkOpen) {  // an empty body is a body too
    sink_.headArrived(takeHead(hop_, handle_.easy));
    if (Status opened = sink_.open(std::span<char>(handle_.fileBuffer)))
      return Outcome{hop_.status, opened,
                     sink_.failedForGood() ? Failure::kPermanent : Failure::kExchange};
    if (Status closed = sink_.close()) return Outcome{hop_.status, closed};
  }
  Outcome done{hop_.status, std::nullopt};
  curl_header* date = nullptr;
  if (curl_easy_header(handle_.easy, "Date", 0, CURLH_HEADER, -1, &date) == CURLHE_OK && date)
    done.date = date->value;
  if (request_ > 1) done.redirectedTo = toString(current_);
  return done;
}

// The wait the answer just read asks for, by its Retry-After and Date headers.
std::optional<std::chrono::milliseconds> Exchange::askedWait() const {
  curl_header* header = nullptr;
  if (curl_easy_header(handle_.easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      !header)
    return std::nullopt;
  const std::string value = header->value;
  std::string date;
  if (curl_easy_header(handle_.easy, "Date", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header)
    date = header->value;
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return retryAfterDelay(value, date, now);
}

std::optional<Outcome> Exchange::followRedirect() {
  if (request_ == kMaxRequests)
    return Outcome{hop_.status,
                   Error("stopped after " + std::to_string(kMaxRequests) + " redirects")};
  char* location = nullptr;
  curl_easy_getinfo(handle_.easy, CURLINFO_REDIRECT_URL, &location);
  const std::optional<Url> next = location ? parseUrl(location) : std::nullopt;
  if (!next || next->scheme.empty())
    return Outcome{hop_.status, Error("invalid redirect location")};
  // No Referer from an encrypted page to a plain one.
  referer_ = current_.scheme == "https" && next->scheme == "http" ? "" : refererOf(current_);
  current_ = *next;
  return std::nullopt;
}

Status failureOf(const Outcome& outcome, std::string_view url) {
  if (outcome.error) return outcome.error;
  if (outcome.status >= 400) return httpStatusError(outcome.status, url);
  return std::nullopt;
}

Error httpStatusError(int status, std::string_view url) {
  return Error("HTTP " + std::to_string(status) + " for " + std::string(url));
}

Result<Url> requestUrl(std::string_view url) {
  std::optional<Url> parsed = parseUrl(url);
  if (!parsed) return Error("invalid url");
  return *parsed;
}

}  // namespace plenvik
