// A self-signed certificate and its key, made at test time, for loopback HTTPS servers.
#pragma once

#include <string>
#include <vector>

namespace plenvik::testing {

struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
};

// An EC P-256 key and a certificate valid for a day, naming `names` (DNS names or IP
// addresses) as subject alternative names and the first of them as common name.
TlsIdentity makeSelfSignedIdentity(const std::vector<std::string>& names = {"localhost",
                                                                            "127.0.0.1"});

}  // namespace plenvik::testing
