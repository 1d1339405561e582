// Where a request target leads in the served directory. A pure function of the target: the
// path is percent-decoded once and kept only when every name in it is one the copy's layout
// could have written (mirror/layout's sanitizeSeg leaves it as it is), which refuses ".", ".."
// and any name Windows would read as something else (a backslash, a drive or stream colon, a
// device name, a trailing dot or space), however the request encodes it.
#pragma once

#include <string>
#include <string_view>

namespace plenvik {

struct RequestPlace {
  enum class Kind {
    kPath,       // `path` names a place below the directory
    kMalformed,  // not an origin-form target, or a broken percent escape: 400
    kRefused,    // a name the copy cannot hold: 404
  };
  Kind kind = Kind::kRefused;
  // Decoded, slash-separated, relative to the directory, without empty names; empty for the
  // directory itself.
  std::string path;
};

// `target` is the request target as sent ("/a/b%20c.m4s?x=1"); its query is not part of the
// place, as for any static file server.
RequestPlace placeOfTarget(std::string_view target);

// Whether a slash-separated path below the directory is one a request can reach: every name in
// it is one the layout could have written.
bool isServedLocalPath(std::string_view local);

}  // namespace plenvik
