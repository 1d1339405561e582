// The bounds a run keeps to, so that a hostile server cannot exhaust its memory piece by piece,
// and the one way a passed bound is worded.
#pragma once

#include <cstdint>
#include <string_view>

#include "manifest/enumerate.h"
#include "platform/error.h"

namespace plenvik {

struct Limits {
  // References one manifest may yield, and segments the whole run may hold.
  int64_t refs = kMaxRefsPerManifest;
  // Bytes of reference text over the whole run: a million references of about a kilobyte.
  int64_t refBytes = int64_t{1} << 30;
  // Bytes of manifests kept to be written again once discovery ends (remote periods in place,
  // names of their own).
  int64_t keptManifestBytes = int64_t{1} << 30;
};

// "too many <what> after <url>: <amount> exceed the limit of <limit>", with amounts such as
// "12" or "their URLs" and limits such as "11" or "1024 bytes".
Error overLimit(std::string_view what, std::string_view url, std::string_view amount,
                std::string_view limit);

}  // namespace plenvik
