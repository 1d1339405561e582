// The run's one HTTP client: fetches manifests into memory (`fetchBytes`) and streams media
// files to disk through a temporary sibling (`fetchToFile`, `fetchFiles`, `streamTo`), each
// with the retry rule of transfer/retry.h. Safe for concurrent use; connections, DNS answers
// and TLS sessions are reused across calls.
//
// Inside: an exchange (exchange.h) runs one GET and its redirects; two drivers run exchanges,
// the blocking handle pool (handle_pool.h) and the event loops of a batch (transfer_loop.h);
// the file side (file_sink.h) owns what reaches the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "transfer/file_batch.h"
#include "transfer/idle_list.h"
#include "transfer/settings.h"

namespace plenvik {

class HandlePool;
class SessionState;
class TransferLoop;

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The whole body of `url`. Error texts name no URL but "HTTP <status> for <url>": the
  // caller names it.
  // `date`, when given, receives the response's Date header (empty without one); `base`, the
  // URL the document's relative references resolve against: where the redirects led, else
  // `url` as given.
  Result<std::string> fetchBytes(std::string_view url, std::string* date = nullptr,
                                 std::string* base = nullptr);

  // Puts the body of `url` at `target` unless a non-empty file is there already and `force` is
  // off. The body goes to "<target>.part" first; the target name only ever holds a whole body
  // of at least one byte.
  Status fetchToFile(std::string_view url, const std::filesystem::path& target, bool force);

  // Runs `batch`: the files are taken in index order, and every index ends exactly once.
  void fetchFiles(const FileBatch& batch);

  // One attempt: streams the body of `url` into `temporary`, created or emptied. A status of
  // 400 or more leaves `temporary` untouched.
  Status streamTo(std::string_view url, const std::filesystem::path& temporary);

 private:
  std::unique_ptr<TransferLoop> acquireLoop();
  void releaseLoop(std::unique_ptr<TransferLoop> loop);

  ClientSettings settings_;
  std::unique_ptr<SessionState> state_;
  std::unique_ptr<HandlePool> pool_;
  IdleList<TransferLoop> idleLoops_;  // each keeps its connections
};

}  // namespace plenvik
