// plenvik -serve DIR: a static HTTP server for a copy and its player page. The decisions are
// the pure functions beside it (request_path, byte_range, media_types, listen_address); this
// is the part that meets the sockets (cpp-httplib) and the console.
//
// What it answers, GET and HEAD alike:
//   /                          the player page (page/index.html)
//   /.plenvik/<file>           the page's script, style and dash.js, built into the binary
//   /.plenvik/manifests        {"manifests": [REL...], "more": N}: the copy's manifests
//   /.plenvik/listing?manifest=REL   one manifest's listing (listing.h)
//   anything else              the file of the copy, with one byte range if asked (206, 416)
// Every answer allows every origin (Access-Control-Allow-Origin: *); directories are never
// listed; OPTIONS answers a browser's preflight; other methods get 405.
#pragma once

#include <optional>
#include <string>

#include "serve/listen_address.h"

namespace plenvik {

struct ServeSettings {
  std::string dir;
  // Nothing: kDefaultListen, whose port moves up while it is taken. A port given is kept.
  std::optional<ListenAddress> listen;
  int outFd = 1;
  int errFd = 2;
};

// Serves until an interrupt (Ctrl-C; a second one ends the process at once). Returns the exit
// status: 0 once stopped, 1 when the directory cannot be served or the address not listened on.
int serveCopy(const ServeSettings& settings);

}  // namespace plenvik
