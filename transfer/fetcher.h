// What a run fetches with: manifests into memory, batches of files onto a file system. The HTTP
// client (client.h) is the one the tool runs; tests put an in-memory one in its place
// (tests/support/memory_fetcher.h). Static discovery, the download phase and the live capture
// all fetch through it.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "transfer/file_batch.h"

namespace plenvik {

class Fetcher {
 public:
  virtual ~Fetcher() = default;

  // The whole body of `url`. Error texts name no URL but "HTTP <status> for <url>": the
  // caller names it.
  // `date`, when given, receives the response's Date header (empty without one); `base`, the
  // URL the document's relative references resolve against: where the redirects led, else
  // `url` as given.
  virtual Result<std::string> fetchBytes(std::string_view url, std::string* date = nullptr,
                                         std::string* base = nullptr) = 0;

  // Runs `batch`: the files are taken in index order, and every index ends exactly once.
  virtual void fetchFiles(const FileBatch& batch) = 0;
};

}  // namespace plenvik
