// Request headers: the canonical form of a header name, and the header set that every request
// of a run carries (fixed User-Agent and Accept, then the user's own), worked out once.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace plenvik {

using HeaderMap = std::map<std::string, std::string>;  // name as typed -> value

// A desktop browser's User-Agent: some CDNs refuse a client that names itself, or serve it
// something other than what a player in a browser gets, and the copy must be what players see.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";

// x-forwarded-for -> X-Forwarded-For; a name holding a non-token character stays as typed.
std::string canonicalHeaderName(std::string_view name);

// Whether `name` is a non-empty run of HTTP token characters.
bool isHeaderToken(std::string_view name);

// The header lines in libcurl's form ("Name: value", or "Name;" for an empty value).
struct HeaderPlan {
  std::string userAgent{kUserAgent};   // empty: no User-Agent line at all
  std::vector<std::string> lines;      // Accept and the custom headers
  std::vector<std::string> safeLines;  // the same without credentials, for other hosts
  std::vector<std::string> credentials;  // the names of the credential headers among them
  bool askGzip = true;                 // no custom Accept-Encoding or Range
  bool hasReferer = false;             // a custom Referer: redirects add none
  Status invalid;                      // a bad name or a value that would split the header
};

HeaderPlan planHeaders(const HeaderMap& custom);

}  // namespace plenvik
