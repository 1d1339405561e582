// Which CA bundle a run trusts, and what it takes for one to be taken.
#include "transfer/ca_bundle.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

TEST(CaBundle, TheOptionOverTheVariablesAndTheFirstVariableSet) {
  struct Case {
    std::string option;
    std::map<std::string, std::string> env;
    std::string path, source;  // empty: none chosen
  } cases[] = {
      {"", {}, "", ""},
      {"ca.pem", {{"CURL_CA_BUNDLE", "curl.pem"}, {"SSL_CERT_FILE", "ssl.pem"}}, "ca.pem", "-cacert"},
      {"", {{"CURL_CA_BUNDLE", "curl.pem"}, {"SSL_CERT_FILE", "ssl.pem"}}, "curl.pem", "CURL_CA_BUNDLE"},
      {"", {{"SSL_CERT_FILE", "ssl.pem"}}, "ssl.pem", "SSL_CERT_FILE"},
      {"", {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", "ssl.pem"}}, "ssl.pem", "SSL_CERT_FILE"},
  };
  for (const Case& c : cases) {
    const Getenv getenv = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const std::optional<CaBundleChoice> choice = chooseCaBundle(c.option, getenv);
    EXPECT_EQ(choice ? choice->path : "", c.path) << c.option;
    EXPECT_EQ(choice ? choice->source : "", c.source) << c.option;
  }
}

TEST(CaBundle, RefusesAFileThatCannotBeReadOrHoldsNoCertificate) {
  testing::TempDir dir;
  const std::string pem =
      "# ours\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  testing::writeFile(dir / "ca.pem", pem);
  testing::writeFile(dir / "key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n");
  const std::string ca = (dir / "ca.pem").string();
  const std::string key = (dir / "key.pem").string();
  const std::string missing = (dir / "missing.pem").string();

  const Result<std::string> read = readCaBundle({ca, "-cacert"});
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(*read, pem);
  EXPECT_EQ(readCaBundle({key, "SSL_CERT_FILE"}).error().text(),
            "the CA bundle " + key + " (from SSL_CERT_FILE) holds no PEM certificate "
            "(\"-----BEGIN CERTIFICATE-----\" blocks)");
  EXPECT_TRUE(readCaBundle({missing, "CURL_CA_BUNDLE"})
                  .error()
                  .text()
                  .starts_with("cannot read the CA bundle (from CURL_CA_BUNDLE): open " + missing))
      << readCaBundle({missing, "CURL_CA_BUNDLE"}).error().text();
}

}  // namespace
}  // namespace plenvik
