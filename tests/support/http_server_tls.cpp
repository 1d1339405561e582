// The HTTPS constructor of HttpServer, apart because it needs OpenSSL, which the Windows build of
// the tests does not have.
#include <openssl/pem.h>

#include <stdexcept>

#include "tests/support/http_server.h"

namespace plenvik::testing {
namespace {

std::unique_ptr<httplib::Server> makeTlsServer(const TlsIdentity& identity) {
  BIO* certBio = BIO_new_mem_buf(identity.certificatePem.data(),
                                 static_cast<int>(identity.certificatePem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  BIO_free(certBio);
  BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(),
                                static_cast<int>(identity.privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  if (!cert || !key) throw std::runtime_error("test server: unreadable certificate or key");
  auto server = std::make_unique<httplib::SSLServer>(cert, key);  // takes its own references
  X509_free(cert);
  EVP_PKEY_free(key);
  return server;
}

}  // namespace

HttpServer::HttpServer(const TlsIdentity& identity) : server_(makeTlsServer(identity)), tls_(true) {
  start();
}

}  // namespace plenvik::testing
