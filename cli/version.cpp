#include "cli/version.h"

#include <curl/curl.h>
#include <expat.h>

#include <string_view>

namespace plenvik {

std::string versionText() {
  std::string text = "plenvik " PLENVIK_VERSION "\n";
  // The library that is loaded, which on a system with shared libraries may be newer than the
  // headers.
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  text += "libcurl ";
  text += curl && curl->version ? curl->version : LIBCURL_VERSION;
  if (curl && curl->ssl_version) {
    text += " (";
    text += curl->ssl_version;
    text += ")";
  }
  text += "\n";
  std::string_view expat = XML_ExpatVersion();  // "expat_2.5.0"
  if (expat.starts_with("expat_")) expat.remove_prefix(6);
  text += "expat ";
  text += expat;
  text += "\n";
  // RE2 has no version call; the build recorded the one it was built with.
  text += "RE2 " PLENVIK_RE2_VERSION "\n";
  return text;
}

}  // namespace plenvik
