#include "transfer/ca_bundle.h"

#include "platform/fs.h"
#include "platform/utf8_path.h"

namespace plenvik {
namespace {

// A bundle of every public root is about 200 KB; far more is not a certificate bundle.
constexpr size_t kMaxBundleBytes = 64u << 20;

}  // namespace

std::optional<CaBundleChoice> chooseCaBundle(std::string_view option, const Getenv& getenv) {
  if (!option.empty()) return CaBundleChoice{std::string(option), "-cacert"};
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    if (const std::optional<std::string> value = getenv(name); value && !value->empty())
      return CaBundleChoice{*value, name};
  }
  return std::nullopt;
}

bool holdsPemCertificate(std::string_view text) {
  const size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  return begin != std::string_view::npos &&
         text.find("-----END CERTIFICATE-----", begin) != std::string_view::npos;
}

Result<std::string> readCaBundle(const CaBundleChoice& choice) {
  const std::string from = choice.source.empty()       ? ""
                           : choice.source == "-cacert" ? " (-cacert)"
                                                        : " (from " + choice.source + ")";
  Result<std::string> text = readWholeFile(pathFromUtf8(choice.path), kMaxBundleBytes);
  if (!text) return Error::wrap("cannot read the CA bundle" + from, text.error());
  if (!holdsPemCertificate(*text)) {
    return Error("the CA bundle " + choice.path + from +
                 " holds no PEM certificate (\"-----BEGIN CERTIFICATE-----\" blocks)");
  }
  return text;
}

}  // namespace plenvik
