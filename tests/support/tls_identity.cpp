/*
 * Builds a throwaway key and a certificate signed with that same key, and returns both as PEM
 * text. The OpenSSL objects sit in unique_ptr wrappers, so a failed check() can throw at any step
 * without leaking them.
 */
#include "tests/support/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace plenvik::testing {
namespace {

// Free must return void to match, which is why the BIO alias uses BIO_free_all: BIO_free returns
// int.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  return std::string(data, static_cast<size_t>(size));
}

bool isAddress(const std::string& name) {
  return name.find_first_not_of("0123456789.") == std::string::npos ||
         name.find(':') != std::string::npos;
}

}  // namespace

TlsIdentity makeSelfSignedIdentity(const std::vector<std::string>& names) {
  check(!names.empty(), "no name");
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starting an hour in the past tolerates clocks that differ slightly.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(names[0].c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);

  std::string alt;
  for (const std::string& name : names) {
    if (!alt.empty()) alt += ',';
    alt += (isAddress(name) ? "IP:" : "DNS:") + name;
  }
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt.c_str()));
  check(ext != nullptr, "subject alternative names");
  // This adds a copy, so ext still frees its own object.
  X509_add_ext(cert.get(), ext.get(), -1);
  // Signing comes last because the signature covers the fields set above. Success returns the
  // signature's length, hence "> 0".
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

  TlsIdentity identity;
  Bio certBio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "certificate PEM");
  identity.certificatePem = bioText(certBio.get());
  Bio keyBio(BIO_new(BIO_s_mem()));
  check(
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "key PEM");
  identity.privateKeyPem = bioText(keyBio.get());
  return identity;
}

}  // namespace plenvik::testing
