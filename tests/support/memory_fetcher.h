// An in-memory web for tests, in the HTTP client's place (transfer/fetcher.h): each URL answers
// with its replies in turn (the last one again and again), and a reply can be an error status or
// a connection lost part-way through the body. Files go through the client's own file side
// (transfer/file_sink.h) onto the settings' file system, and failures through its retry rule
// (transfer/retry.h), without waits: only the network is fake.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/fetcher.h"
#include "transfer/settings.h"

namespace plenvik::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::string date = {};          // the Date header
  std::string redirectedTo = {};  // where redirects led; empty: none were followed
  // The connection is lost after this many bytes of the body.
  std::optional<size_t> lostAfter = {};
};

inline Reply lostAfter(size_t bytes, std::string body) {
  Reply reply{200, std::move(body)};
  reply.lostAfter = bytes;
  return reply;
}

class MemoryFetcher : public Fetcher {
 public:
  // Honours the settings' file system and cancel hook; its waits between attempts pass at once.
  explicit MemoryFetcher(ClientSettings settings);

  // What `url` answers, request after request; a URL never served answers 404.
  void serve(std::string url, std::vector<Reply> replies);
  void serve(std::string url, std::string body) { serve(std::move(url), {Reply{200, std::move(body)}}); }

  // Every request so far, in order.
  std::vector<std::string> requests() const;
  size_t requestsFor(std::string_view url) const;

  Result<std::string> fetchBytes(std::string_view url, std::string* date = nullptr,
                                 std::string* base = nullptr) override;
  void fetchFiles(const FileBatch& batch) override;

 private:
  Reply next(std::string_view url);

  ClientSettings settings_;
  mutable std::mutex lock_;
  std::map<std::string, std::vector<Reply>, std::less<>> replies_;
  std::map<std::string, size_t, std::less<>> served_;  // requests answered per URL
  std::vector<std::string> requests_;
};

}  // namespace plenvik::testing
