// Shared by the fuzz targets: invariant checks that abort (so libFuzzer keeps the input as a
// crash and prints why), splitting an input into fields, and the properties every local path
// must have, whichever target produced it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mirror/layout.h"
#include "platform/options.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace plenvik::fuzz {

// Prints the broken invariant and the values involved, each quoted so that every byte shows,
// then aborts.
[[noreturn]] inline void fail(std::string_view what,
                              std::initializer_list<std::string_view> values) {
  std::fprintf(stderr, "invariant violated: %.*s\n", static_cast<int>(what.size()), what.data());
  for (const std::string_view v : values) {
    const std::string shown = quoteText(v);
    std::fprintf(stderr, "  %s\n", shown.c_str());
  }
  std::abort();
}

inline void check(bool ok, std::string_view what,
                  std::initializer_list<std::string_view> values = {}) {
  if (!ok) fail(what, values);
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The fields of `text` between `separator` bytes; always at least one (possibly empty) field.
inline std::vector<std::string_view> splitFields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  size_t from = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, from)) {
    fields.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  fields.push_back(text.substr(from));
  return fields;
}

// Field i, or the empty text when the input has fewer fields.
inline std::string_view field(const std::vector<std::string_view>& fields, size_t i) {
  return i < fields.size() ? fields[i] : std::string_view();
}

// The bytes no local name may hold; the terminating NUL is one of them.
inline constexpr char kUnsafeBytes[] = "\\:*?\"<>|\n\r";
inline constexpr std::string_view kUnsafeInNames(kUnsafeBytes, sizeof kUnsafeBytes);

// A local path stays strictly inside the output directory whatever the URL was: relative, no
// empty, "." or ".." piece, no NUL, no character a file system refuses or reads specially, no
// name ending in a dot or a blank, and no name longer than the limit (which leaves room for
// the ".part" suffix of a download).
inline void checkLocalPath(std::string_view local, std::string_view url) {
  if (local.empty()) return;  // the output directory itself; writers refuse to put a file there
  check(local.front() != '/', "local path is absolute", {local, url});
  for (const std::string_view piece : splitFields(local, '/')) {
    check(!piece.empty(), "local path has an empty piece", {local, url});
    check(piece != "." && piece != "..", "local path has a dot piece", {local, url});
    check(piece.size() <= kMaxNameBytes, "local name longer than the limit", {piece, url});
    check(piece.back() != '.' && piece.back() != ' ', "local name ends in a dot or blank",
          {piece, url});
    check(piece.find_first_of(kUnsafeInNames) == std::string_view::npos,
          "local name holds an unsafe character", {piece, url});
    // What Windows cannot hold, so that the copy is the same on every platform.
    check(isValidUtf8(piece), "local name is not UTF-8", {piece, url});
    check(std::find_if(piece.begin(), piece.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
          }) == piece.end(),
          "local name holds a control character", {piece, url});
    check(!isWinDeviceName(piece), "local name is a Windows device name", {piece, url});
  }
}

}  // namespace plenvik::fuzz
