#include "transfer/credentials.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace plenvik {
namespace {

std::string hostOf(const Url& url) { return lowerAscii(splitHostPort(url.host).host); }

std::string portOf(const Url& url) {
  const std::string_view port = splitHostPort(url.host).port;
  if (!port.empty()) return std::string(port);
  return url.scheme == "https" ? "443" : "80";
}

}  // namespace

Result<TrustedHost> parseTrustedHost(std::string_view text) {
  if (text == "*") return TrustedHost{"*", ""};
  if (text.find("://") != std::string_view::npos)
    return Error("give the host name alone, without a scheme or a path");
  if (text.empty() || text.find_first_of("/?#@ \t") != std::string_view::npos)
    return Error("not a host name (give a host, host:port or *)");
  const std::optional<Url> url = parseUrl("http://" + std::string(text) + "/");
  if (!url || url->host.empty() || url->hasUser)
    return Error("not a host name (give a host, host:port or *)");
  const HostAndPort split = splitHostPort(url->host);
  if (split.host.empty()) return Error("not a host name (give a host, host:port or *)");
  return TrustedHost{lowerAscii(split.host), std::string(split.port)};
}

CredentialScope::CredentialScope(std::string_view userUrl, std::vector<TrustedHost> trusted)
    : trusted_(std::move(trusted)) {
  if (const std::optional<Url> url = parseUrl(userUrl)) *this = CredentialScope(*url, trusted_);
}

CredentialScope::CredentialScope(const Url& url, std::vector<TrustedHost> trusted)
    : trusted_(std::move(trusted)) {
  if (url.host.empty()) return;
  secure_ = url.scheme == "https";
  userHost_ = hostOf(url);
  userHostShown_ = std::string(splitHostPort(url.host).host);
  if (url.hasUser) userInfo_ = url.user;
}

CredentialScope::Verdict CredentialScope::judge(const Url& url) const {
  if (secure_ && url.scheme != "https") return Verdict::kUnencrypted;
  const std::string host = hostOf(url);
  if (!userHost_.empty() && host == userHost_) return Verdict::kAllowed;
  const bool trusted = std::any_of(trusted_.begin(), trusted_.end(), [&](const TrustedHost& t) {
    return t.host == "*" || (t.host == host && (t.port.empty() || t.port == portOf(url)));
  });
  return trusted ? Verdict::kAllowed : Verdict::kOtherHost;
}

std::string withheldNotice(std::string_view host, CredentialScope::Verdict verdict,
                           const std::vector<std::string>& headers, bool userInfo,
                           std::string_view userHost) {
  std::string what;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) what += i + 1 == headers.size() ? " and " : ", ";
    what += headers[i];
  }
  if (!headers.empty()) what = "the " + what + (headers.size() == 1 ? " header" : " headers");
  if (userInfo) what += std::string(what.empty() ? "" : " and ") + "the URL's user name and password";
  const std::string given = what + " given for " + std::string(userHost);
  if (verdict == CredentialScope::Verdict::kUnencrypted) {
    return "plenvik: plain http requests to " + std::string(host) + " go without " + given +
           ": credentials given for an https URL are never sent unencrypted\n";
  }
  return "plenvik: requests to " + std::string(host) + " go without " + given +
         "; to send them there too, add -trust-host " + std::string(host) + "\n";
}

}  // namespace plenvik
