#include "transfer/client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "platform/url.h"
#include "transfer/curl_session.h"

namespace plenvik {
namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Error fileError(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(std::string(what) + " " + path.string() + ": " + lowerFirst(std::strerror(err)));
}

Error httpStatusError(int status, std::string_view url) {
  return Error("HTTP " + std::to_string(status) + " for " + std::string(url));
}

// A URL text that cannot become a request fails before anything is sent: it would fail the
// same way on every attempt.
Result<Url> newReq(std::string_view url) {
  std::optional<Url> parsed = parseUrl(url);
  if (!parsed) return Error("get " + std::string(url) + ": invalid url");
  return *parsed;
}

// Collects a manifest in memory, up to a cap, so a hostile server cannot exhaust memory.
class MemorySink : public BodySink {
 public:
  MemorySink(std::string& body, size_t cap, std::string_view url)
      : body_(body), cap_(cap), url_(url) {}

  Status open(std::span<char>) override {
    body_.clear();
    return std::nullopt;
  }
  Status write(std::string_view bytes) override {
    if (bytes.size() > cap_ - body_.size()) {
      tooLarge_ = true;
      return Error("get " + std::string(url_) + ": response body larger than " +
                   std::to_string(cap_) + " bytes");
    }
    body_.append(bytes);
    return std::nullopt;
  }
  Status close() override { return std::nullopt; }
  bool tooLarge() const { return tooLarge_; }

 private:
  std::string& body_;
  size_t cap_;
  std::string_view url_;
  bool tooLarge_ = false;
};

// Streams a body into a file through a large buffer, so that small network reads do not each
// cost a system call.
class FileSink : public BodySink {
 public:
  explicit FileSink(const std::filesystem::path& path) : path_(path) {}
  ~FileSink() override {
    if (file_) std::fclose(file_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Status open(std::span<char> buffer) override {
    bytes_ = 0;
#ifdef _WIN32
    file_ = _wfopen(path_.c_str(), L"wb");
#else
    file_ = std::fopen(path_.c_str(), "wb");  // 0666 before the umask, emptied if present
#endif
    if (!file_) return fileError("open", path_, errno);
    if (!buffer.empty()) std::setvbuf(file_, buffer.data(), _IOFBF, buffer.size());
    return std::nullopt;
  }
  Status write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return fileError("write", path_, errno);
    bytes_ += bytes.size();
    return std::nullopt;
  }
  Status close() override {
    const int failed = std::fclose(file_);
    file_ = nullptr;
    if (failed != 0) return fileError("close", path_, errno);
    return std::nullopt;
  }
  uint64_t bytes() const { return bytes_; }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  uint64_t bytes_ = 0;
};

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A file takes the place of whatever the target is; an empty directory there gives way.
Status moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return std::nullopt;
  removeQuietly(to);
  ec.clear();
  std::filesystem::rename(from, to, ec);
  if (!ec) return std::nullopt;
  return Error("rename " + from.string() + " " + to.string() + ": " + lowerFirst(ec.message()));
}

}  // namespace

std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit) {
  return attempt * unit;
}

struct HttpClient::Streamed {
  Status error;
  uint64_t bytes = 0;
  bool retry = true;  // false: no attempt can succeed
};

HttpClient::HttpClient(ClientSettings settings) : settings_(std::move(settings)) {
  if (!settings_.getenv) {
    settings_.getenv = [](std::string_view name) -> std::optional<std::string> {
      const char* value = std::getenv(std::string(name).c_str());
      if (!value) return std::nullopt;
      return std::string(value);
    };
  }
  if (!settings_.sleep) {
    settings_.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  }
  session_ = std::make_unique<CurlSession>(settings_);
}

HttpClient::~HttpClient() = default;

void HttpClient::wait(int attempt) const {
  settings_.sleep(retryWait(attempt, settings_.waitUnit));
}

Result<std::string> HttpClient::fetchBytes(std::string_view url) {
  const Result<Url> request = newReq(url);
  if (!request) return request.error();
  Error last("");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::string body;
    MemorySink sink(body, settings_.maxInMemoryBody, url);
    const Outcome outcome = session_->get(url, *request, sink);
    if (!outcome.error && outcome.status < 400) return body;
    if (outcome.error) {
      last = *outcome.error;
      // The same body would be too large again; fetching it four more times helps nobody.
      if (sink.tooLarge()) return last;
    } else {
      last = httpStatusError(outcome.status, url);
    }
    wait(attempt);
  }
  return last;
}

HttpClient::Streamed HttpClient::stream(std::string_view url,
                                        const std::filesystem::path& temporary) {
  const Result<Url> request = newReq(url);
  if (!request) return Streamed{request.error(), 0, false};
  FileSink sink(temporary);
  const Outcome outcome = session_->get(url, *request, sink);
  if (outcome.error) return Streamed{outcome.error};
  if (outcome.status >= 400) return Streamed{httpStatusError(outcome.status, url)};
  return Streamed{std::nullopt, sink.bytes()};
}

Status HttpClient::streamTo(std::string_view url, const std::filesystem::path& temporary) {
  return stream(url, temporary).error;
}

Status HttpClient::fetchToFile(std::string_view url, const std::filesystem::path& target,
                               bool force) {
  if (!force) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(target, ec);
    if (!ec && size > 0) return std::nullopt;
  }
  if (Status made = makeDirs(target.parent_path())) return made;

  std::filesystem::path temporary = target;
  temporary += ".part";
  Error last("");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const Streamed streamed = stream(url, temporary);
    if (streamed.error) {
      removeQuietly(temporary);
      if (!streamed.retry) return streamed.error;
      last = *streamed.error;
      wait(attempt);
      continue;
    }
    // An empty body or a failed rename is retried at once: nothing suggests waiting helps.
    if (streamed.bytes == 0) {
      last = Error("empty response for " + std::string(url));
      removeQuietly(temporary);
      continue;
    }
    Status moved = moveIntoPlace(temporary, target);
    if (!moved) return std::nullopt;
    last = *moved;
    removeQuietly(temporary);
  }
  return last;
}

}  // namespace plenvik
