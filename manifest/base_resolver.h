// Resolution of many references against one base URL, parsing the base once: the same result
// as resolveURL(base, ref) for each reference, without re-reading the base per segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace plenvik {

class BaseResolver {
 public:
  explicit BaseResolver(std::string_view base) : base_(parseUrl(base)) {
    // Resolving a plain relative path only appends it to the base's directory; learn that
    // directory once from probes, and keep the shortcut only if both probes agree with it.
    if (!base_) return;
    const std::string probe = resolveParsed("x");
    if (!probe.ends_with("/x")) return;
    std::string directory = probe.substr(0, probe.size() - 1);
    if (resolveParsed("y/z.m4s") == directory + "y/z.m4s") directory_ = std::move(directory);
  }

  std::string resolve(std::string_view ref) const {
    std::string url;
    resolveInto(ref, url);
    return url;
  }

  // The same into `url`, whose room a caller resolving many references reuses.
  void resolveInto(std::string_view ref, std::string& url) const {
    if (!base_) {
      url.assign(ref);
    } else if (directory_ && isPlainRelativePath(ref)) {
      url.assign(*directory_);
      url += ref;
    } else {
      url = resolveParsed(ref);
    }
  }

 private:
  std::string resolveParsed(std::string_view ref) const {
    const std::optional<Url> r = parseUrl(ref);
    if (!r) return std::string(ref);
    return toString(resolveReference(*base_, *r));
  }

  // Names made of unreserved characters and "/", with no "." or ".." segment and no leading
  // "/": nothing in them is a scheme, an authority, a query, a fragment, an escape or a dot
  // segment, so resolution keeps them byte for byte.
  static bool isPlainRelativePath(std::string_view ref) {
    if (ref.empty() || ref.front() == '/') return false;
    size_t segmentStart = 0;
    for (size_t i = 0; i <= ref.size(); ++i) {
      if (i == ref.size() || ref[i] == '/') {
        const std::string_view segment = ref.substr(segmentStart, i - segmentStart);
        if (segment == "." || segment == "..") return false;
        segmentStart = i + 1;
        continue;
      }
      const char c = ref[i];
      const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                              c == '~';
      if (!unreserved) return false;
    }
    return true;
  }

  std::optional<Url> base_;
  std::optional<std::string> directory_;  // the base's directory, when the shortcut is sound
};

}  // namespace plenvik
