// Where the user's credentials may go: the credential headers given with -H (Authorization,
// Cookie, Proxy-Authorization and their kin) and the user name and password of the URL the user
// gave. They go to that URL's host, on every request (manifests, redirects, segments), and to
// the hosts the user trusts by name (-trust-host; "*" for every host), never anywhere else, and
// never over plain http when they were given for an https URL. Pure: the client asks it for
// every request it makes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/url.h"

namespace plenvik {

// One -trust-host value: a host name or address, optionally with a port ("cdn.example",
// "cdn.example:8443", "[::1]:8080"), or "*".
struct TrustedHost {
  std::string host;  // lower case, without brackets; "*" for every host
  std::string port;  // empty: any port
};
// Refuses what is not a host: an empty text, a URL ("give the host name alone"), a path.
Result<TrustedHost> parseTrustedHost(std::string_view text);

class CredentialScope {
 public:
  enum class Verdict { kAllowed, kOtherHost, kUnencrypted };

  // Nobody is trusted and there is nothing to send.
  CredentialScope() = default;
  // `userUrl` is the URL the user gave (it may not parse: then only `trusted` hosts count).
  CredentialScope(std::string_view userUrl, std::vector<TrustedHost> trusted);
  CredentialScope(const Url& userUrl, std::vector<TrustedHost> trusted);

  // Whether a request for `url` may carry the credentials, and why not.
  Verdict judge(const Url& url) const;
  bool allows(const Url& url) const { return judge(url) == Verdict::kAllowed; }
  // The user information of the user's URL, as written ("alice:s3cret"); empty when none.
  const std::string& userInfo() const { return userInfo_; }
  // The user's host, without port, as the user wrote it.
  const std::string& userHost() const { return userHostShown_; }

 private:
  bool secure_ = false;  // the user's URL is https
  std::string userHost_;  // lower case, without brackets and port
  std::string userHostShown_;
  std::string userInfo_;
  std::vector<TrustedHost> trusted_;
};

// The line the run prints once for a host whose requests go without the credentials:
// `headers` names the credential headers given (canonical names), `userInfo` says whether the
// user's URL holds a user name (and password).
std::string withheldNotice(std::string_view host, CredentialScope::Verdict verdict,
                           const std::vector<std::string>& headers, bool userInfo,
                           std::string_view userHost);

}  // namespace plenvik
