// A cookie file in the Netscape format that curl, wget and browsers' export extensions write:
// one cookie a line, seven fields separated by tabs (domain, whether subdomains match, path,
// secure, expiry in seconds since the epoch with 0 for a session cookie, name, value), lines
// that begin with "#" are comments except "#HttpOnly_" before a domain, blank lines are
// skipped. The lines are checked here, so that a file that is not one is refused with the
// line that shows it; libcurl's cookie engine takes them as they are and decides where each
// cookie goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace plenvik {

// The cookie lines of `text` (without line ends), or an error "line N: what is wrong".
Result<std::vector<std::string>> parseCookieFile(std::string_view text);

// The cookie lines of the file at `path` (UTF-8), or an error naming the file and the line.
Result<std::vector<std::string>> readCookieFile(std::string_view path);

}  // namespace plenvik
