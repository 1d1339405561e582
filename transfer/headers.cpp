#include "transfer/headers.h"

#include <array>

namespace plenvik {
namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return kSymbols.find(c) != std::string_view::npos;
}

// CR or LF would end the header line early and let the rest pose as a header of its own; a NUL
// would cut the line short where libcurl reads it as a C string.
bool valueSplitsLine(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The name as typed, with control characters escaped so that the error text stays one line.
std::string quoted(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Written by the client itself from the request; a user's value would contradict it.
bool isClientOwned(std::string_view canonical) {
  return canonical == "Host" || canonical == "Content-Length" || canonical == "Transfer-Encoding" ||
         canonical == "Trailer";
}

// Sent only where the user's credentials may go (transfer/credentials.h).
bool isCredential(std::string_view canonical) {
  constexpr std::array<std::string_view, 6> kCredentials = {
      "Authorization", "Www-Authenticate",    "Cookie",
      "Cookie2",       "Proxy-Authorization", "Proxy-Authenticate"};
  for (const std::string_view name : kCredentials) {
    if (canonical == name) return true;
  }
  return false;
}

// libcurl drops a header given as "Name:" with nothing after it; "Name;" sends it empty.
std::string curlLine(std::string_view name, std::string_view value) {
  std::string line(name);
  if (value.find_first_not_of(" \t") == std::string_view::npos) {
    line += ';';
  } else {
    line += ": ";
    line += value;
  }
  return line;
}

}  // namespace

bool isHeaderToken(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

std::string canonicalHeaderName(std::string_view name) {
  if (!isHeaderToken(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

HeaderPlan planHeaders(const HeaderMap& custom) {
  HeaderPlan plan;
  // One value per canonical name; among names that differ only in case the last typed wins.
  std::map<std::string, std::string> merged{{"Accept", "*/*"}};
  for (const auto& [name, value] : custom) {
    if (!isHeaderToken(name)) {
      if (!plan.invalid) plan.invalid = Error("invalid header name " + quoted(name));
      continue;
    }
    const std::string canonical = canonicalHeaderName(name);
    if (valueSplitsLine(value)) {
      // The value itself may be a secret: name the header only.
      if (!plan.invalid) plan.invalid = Error("invalid value for header " + canonical);
      continue;
    }
    if (isClientOwned(canonical)) continue;
    merged[canonical] = value;
  }
  for (const auto& [name, value] : merged) {
    if (name == "User-Agent") {
      plan.userAgent = value;
      continue;
    }
    if (name == "Accept-Encoding" || name == "Range") plan.askGzip = false;
    if (name == "Referer") plan.hasReferer = true;
    plan.lines.push_back(curlLine(name, value));
    if (isCredential(name)) {
      plan.credentials.push_back(name);
    } else {
      plan.safeLines.push_back(plan.lines.back());
    }
  }
  return plan;
}

}  // namespace plenvik
