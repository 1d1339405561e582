/*
 * Turns the text of a Netscape cookie file into a list of its cookie lines, checked but left
 * unsplit. The reader loads the file under a size cap and hands the text to the parser, which
 * walks it line by line and puts each candidate through the field check. The first bad line fails
 * the whole file, so a caller gets either the full list or one error. A parse error carries its
 * line number, and the reader adds the path.
 */
#include "transfer/cookie_file.h"

#include <array>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/utf8_path.h"

namespace plenvik {
namespace {

// A browser's whole cookie store stays far below this.
constexpr size_t kMaxCookieFileBytes = 64u << 20;
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
constexpr size_t kFields = 7;

bool isFlag(std::string_view field) {
  return equalsIgnoringAsciiCase(field, "TRUE") || equalsIgnoringAsciiCase(field, "FALSE");
}

// Whole seconds, as exporters write them; some add a fraction, which the cookie engine drops.
bool isExpiry(std::string_view field) {
  // Digits are required before the dot but not after it: "12." and "12.5" pass, ".5" and "-1" do
  // not.
  const size_t dot = field.find('.');
  const std::string_view whole = field.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : field.substr(dot + 1);
  return !whole.empty() && whole.find_first_not_of("0123456789") == std::string_view::npos &&
         fraction.find_first_not_of("0123456789") == std::string_view::npos;
}

// Why a cookie line is not one; empty when it is.
std::string lineProblem(std::string_view line) {
  if (line.starts_with(kHttpOnlyPrefix)) line.remove_prefix(kHttpOnlyPrefix.size());
  std::array<std::string_view, kFields> fields;
  size_t count = 0;
  for (size_t start = 0;;) {
    // On the last field tab is npos, and substr clamps the oversized length to the end of the
    // line. Counting goes on past the seventh field, without storing, so that the error can give
    // the real number.
    const size_t tab = line.find('\t', start);
    const std::string_view field = line.substr(start, tab - start);
    if (count < kFields) fields[count] = field;
    ++count;
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // A cookie with an empty value may come without its last tab.
  if (count == kFields - 1) fields[kFields - 1] = {};
  if (count < kFields - 1 || count > kFields) {
    return "expected 7 fields separated by tabs (domain, subdomains, path, secure, expiry, "
           "name, value), found " + std::to_string(count);
  }
  if (fields[0].empty()) return "the domain (field 1) is empty";
  if (!isFlag(fields[1])) return "field 2 (subdomains) must be TRUE or FALSE";
  if (!fields[2].starts_with('/')) return "the path (field 3) must begin with /";
  if (!isFlag(fields[3])) return "field 4 (secure) must be TRUE or FALSE";
  if (!isExpiry(fields[4])) return "the expiry (field 5) must be seconds since 1970, or 0";
  if (fields[5].empty()) return "the cookie's name (field 6) is empty";
  return {};
}

}  // namespace

Result<std::vector<std::string>> parseCookieFile(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a BOM from a Windows editor
  std::vector<std::string> cookies;
  size_t number = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so that the number in an error matches
    // the line in the file.
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and a last line with no newline would be read
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trimUnicodeSpace(line).empty()) continue;
    if (line.starts_with('#') && !line.starts_with(kHttpOnlyPrefix)) continue;
    if (line.find('\0') != std::string_view::npos)
      return Error("line " + std::to_string(number) + ": a NUL byte: this is not a text file");
    // The cookie engine would end the line there, and the cookie's value with it.
    if (line.find('\r') != std::string_view::npos)
      return Error("line " + std::to_string(number) + ": a carriage return inside the line");
    if (const std::string problem = lineProblem(line); !problem.empty())
      return Error("line " + std::to_string(number) + ": " + problem);
    // The #HttpOnly_ prefix is still on the line here, as the check strips only its own view.
    cookies.emplace_back(line);
  }
  return cookies;
}

Result<std::vector<std::string>> readCookieFile(std::string_view path) {
  const Result<std::string> text = readWholeFile(pathFromUtf8(path), kMaxCookieFileBytes);
  if (!text) return Error::wrap("cannot read the cookie file", text.error());
  Result<std::vector<std::string>> cookies = parseCookieFile(*text);
  if (!cookies)
    return Error("the cookie file " + std::string(path) + " is not a Netscape cookie file: " +
                 cookies.error().text());
  return cookies;
}

}  // namespace plenvik
