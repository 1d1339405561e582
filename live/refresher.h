// Reading a live manifest again and again: from where its Location says it now is, its
// references resolved where the request's redirects led, its remote periods spliced in where
// their links stand (each link read once, when first met, as players do for links resolved on
// load).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "manifest/model.h"
#include "platform/console.h"
#include "platform/error.h"
#include "transfer/fetcher.h"

namespace plenvik {

struct ManifestReading {
  xMPD mpd;          // remote periods spliced in; a link that cannot be read is left out
  std::string body;  // the manifest as read
  std::vector<std::string> markups;  // the Period elements of `mpd`, in order
  double readAt = 0;  // the local clock when it was read; 0: not said
};

class ManifestSource {
 public:
  // `url` is where the manifest was asked for, `base` where that first read's redirects led.
  ManifestSource(Fetcher& client, const Console& console, std::string url, std::string base);

  // A body read elsewhere (the first read).
  Result<ManifestReading> accept(std::string body);
  // Reads the manifest again.
  Result<ManifestReading> read();

  const std::string& url() const { return url_; }
  const std::string& base() const { return base_; }

 private:
  void splice(ManifestReading& reading);

  Fetcher& client_;
  const Console& console_;
  std::string url_;   // where the manifest is read from: as asked, then as Location says
  std::string base_;  // where that read's redirects led: its references resolve against it
  std::map<std::string, std::string> remote_;  // remote period documents by link; empty: unread
};

}  // namespace plenvik
