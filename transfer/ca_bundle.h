// The certificates that HTTPS servers are checked against when the user names some: the file
// of -cacert, else the one the CURL_CA_BUNDLE variable names, else SSL_CERT_FILE's (a variable
// set but empty counts as unset). Without any, the system's trusted roots are used. The bundle
// is read before the run, so that one that cannot serve refuses it; libcurl then gets its name
// (on Windows its text, session.cpp says why).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "transfer/proxy.h"  // Getenv

namespace plenvik {

struct CaBundleChoice {
  std::string path;    // as given, UTF-8
  std::string source;  // "-cacert", "CURL_CA_BUNDLE" or "SSL_CERT_FILE"; empty: not said
};
std::optional<CaBundleChoice> chooseCaBundle(std::string_view option, const Getenv& getenv);

// Whether a PEM text holds a certificate block.
bool holdsPemCertificate(std::string_view text);

// The bundle's text, refused when it cannot be read or holds no PEM certificate; the error
// names the file and where its name came from.
Result<std::string> readCaBundle(const CaBundleChoice& choice);

}  // namespace plenvik
