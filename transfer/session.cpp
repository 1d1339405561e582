#include "transfer/session.h"

#include <string>
#include <vector>

#include "platform/text.h"
#include "transfer/ca_bundle.h"
#include "transfer/deadlines.h"

namespace plenvik {
namespace {

constexpr size_t kReceiveBuffer = 128u << 10;  // libcurl's read size per socket read
constexpr long kIdleConnectionSeconds = 90;
constexpr long kKeepAliveSeconds = 30;

curl_slist* makeSlist(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) break;
    list = grown;
  }
  return list;
}

}  // namespace

void initCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

ClientShare::ClientShare(std::optional<std::vector<std::string>> cookies) {
  initCurlOnce();
  share_.reset(curl_share_init());
  if (!share_) return;
  curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &ClientShare::lock);
  curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &ClientShare::unlock);
  curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (!cookies) return;
  cookieEngine_ = curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_OK;
  // The cookies go into the share's jar through a handle that only carries them there.
  CURL* loader = curl_easy_init();
  if (!loader) return;
  curl_easy_setopt(loader, CURLOPT_SHARE, share_.get());
  for (const std::string& line : *cookies) curl_easy_setopt(loader, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_cleanup(loader);
}

ClientShare::~ClientShare() = default;

void ClientShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ClientShare*>(user)->shareLocks_[static_cast<size_t>(data)].lock();
}

void ClientShare::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<ClientShare*>(user)->shareLocks_[static_cast<size_t>(data)].unlock();
}

bool ClientShare::mayStart(std::string_view host) const {
  std::lock_guard<std::mutex> hold(pacerLock_);
  return pacer_.mayStart(host);
}

HostPacer::Ticket ClientShare::started(std::string_view host) {
  std::lock_guard<std::mutex> hold(pacerLock_);
  return pacer_.started(host);
}

std::optional<size_t> ClientShare::ended(std::string_view host, HostPacer::Ticket ticket,
                                         HostPacer::Answer answer) {
  std::lock_guard<std::mutex> hold(pacerLock_);
  if (!pacer_.ended(host, ticket, answer)) return std::nullopt;
  return pacer_.limit(host).value_or(1);
}

bool ClientShare::firstTime(std::string key) {
  std::lock_guard<std::mutex> hold(noticeLock_);
  return noticed_.insert(std::move(key)).second;
}

SessionState::SessionState(const ClientSettings& s)
    : settings_(s),
      headers_(planHeaders(s.customHeaders)),
      lines_(makeSlist(headers_.lines)),
      safeLines_(makeSlist(headers_.safeLines)),
      proxies_(s.getenv),
      share_(s.share ? s.share : std::make_shared<ClientShare>()) {
  if (!s.credentialUrl.empty()) scope_.emplace(s.credentialUrl, s.trustedHosts);
  if (!s.caBundleFile.empty()) {
    Result<std::string> text = readCaBundle(CaBundleChoice{s.caBundleFile, ""});
    if (text) {
      caBundleText_ = std::move(*text);
    } else {
      caBundleProblem_ = text.error();
    }
  }
}

SessionState::~SessionState() = default;

void SessionState::noteOnce(std::string key, std::string_view line) const {
  if (settings_.notice && share_->firstTime(std::move(key))) settings_.notice(line);
}

void SessionState::noteWithheld(std::string_view host, CredentialScope::Verdict verdict,
                                const CredentialScope& scope) const {
  if (headers_.credentials.empty() && scope.userInfo().empty()) return;
  noteOnce("withheld " + lowerAscii(host),
           withheldNotice(host, verdict, headers_.credentials, !scope.userInfo().empty(),
                          scope.userHost()));
}

void SessionState::configure(CURL* e) const {
  const ClientSettings& s = settings_;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (share_->curl()) curl_easy_setopt(e, CURLOPT_SHARE, share_->curl());
  // An empty name starts the engine on the share's jar without reading any file, and no file
  // is ever written.
  if (share_->cookieEngine()) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is an exchange's own request
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, Deadlines::libcurlConnectTimeoutMs(s));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  const long verify = s.insecure ? 0L : 1L;
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify * 2);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, verify * 2);
  if (!s.caBundleFile.empty()) {
#ifdef _WIN32
    // From memory: Schannel's reader of a bundle file takes its name in the ANSI code page,
    // which a UTF-8 path does not survive. The session holds the text as long as any handle.
    // (libcurl copies a blob into every connection it sets up, each request's too, a cost a
    // file name does not have: elsewhere the name goes.)
    curl_blob blob{const_cast<char*>(caBundleText_.data()), caBundleText_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
#else
    curl_easy_setopt(e, CURLOPT_CAINFO, s.caBundleFile.c_str());
#endif
  }
#ifdef _WIN32
  // Schannel asks the certificate's revocation server, and by default fails the handshake when
  // that server cannot be reached (a firewall, an offline network), which would leave -insecure
  // as the only way out. A certificate known to be revoked still fails.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  // Proxies are chosen per hop; libcurl must not read the environment on its own.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBuffer));
  curl_easy_setopt(e, CURLOPT_USERAGENT, headers_.userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, headers_.askGzip ? "gzip" : nullptr);
}

}  // namespace plenvik
