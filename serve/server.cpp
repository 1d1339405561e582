#include "serve/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "serve/byte_range.h"
#include "serve/listing.h"
#include "serve/manifests.h"
#include "serve/media_types.h"
#include "serve/page_assets.h"
#include "serve/request_path.h"
#include "serve/served_dir.h"
#include "transfer/proxy.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace plenvik {
namespace {

constexpr std::string_view kPagePrefix = ".plenvik/";
// How many ports above the default one are tried before giving up.
constexpr int kPortsTried = 100;
constexpr size_t kChunk = size_t{256} << 10;
constexpr int kInterruptedStatus = 130;

struct Served {
  ServedDirectory dir;
  FoundManifests manifests;
};

void answerText(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

// Where an answer's bytes come from: up to `n` bytes at `offset` into `buffer`, the count read;
// 0 when nothing is left there.
using ReadAt = std::function<size_t(uint64_t offset, char* buffer, size_t n)>;

// The bytes of a file, a page file or a document, as the request asks for them: whole, or one
// byte range (206), or refused when the range starts past the end (416). They are sent as they
// are read, never compressed and never held whole, so a file of any size costs one chunk.
void answerBytes(const httplib::Request& req, httplib::Response& res, uint64_t size,
                 const std::string& type, ReadAt read) {
  res.set_header("Accept-Ranges", "bytes");
  const RangeAnswer range =
      req.has_header("Range") ? answerRange(req.get_header_value("Range"), size) : RangeAnswer{};
  uint64_t first = 0;
  uint64_t length = size;
  switch (range.kind) {
    case RangeAnswer::Kind::kUnsatisfiable:
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      res.set_header("Content-Length", "0");
      return;
    case RangeAnswer::Kind::kPartial:
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
      first = range.first;
      length = range.length();
      break;
    case RangeAnswer::Kind::kWhole:
      res.status = 200;
      break;
  }
  if (length == 0) {
    res.set_header("Content-Type", type);
    res.set_header("Content-Length", "0");
    return;
  }
  auto buffer = std::make_shared<std::vector<char>>(std::min<uint64_t>(length, kChunk));
  res.set_content_provider(
      static_cast<size_t>(length), type,
      [read = std::move(read), first, buffer](size_t offset, size_t left, httplib::DataSink& sink) {
        const size_t got = read(first + offset, buffer->data(), std::min(left, buffer->size()));
        // Nothing where the file held bytes when the answer began (it shrank or went): the
        // promised length cannot be kept, so the connection is closed short of it.
        if (got == 0) return false;
        return sink.write(buffer->data(), got);
      });
}

size_t copyAt(std::string_view bytes, uint64_t offset, char* buffer, size_t n) {
  if (offset >= bytes.size()) return 0;
  const size_t got = std::min<uint64_t>(n, bytes.size() - offset);
  std::copy_n(bytes.data() + offset, got, buffer);
  return got;
}

// A document made for this request (JSON), kept until its answer is sent.
void answerDocument(const httplib::Request& req, httplib::Response& res, std::string text,
                    const std::string& type) {
  auto kept = std::make_shared<const std::string>(std::move(text));
  res.set_header("Cache-Control", "no-cache");
  answerBytes(req, res, kept->size(), type, [kept](uint64_t offset, char* buffer, size_t n) {
    return copyAt(*kept, offset, buffer, n);
  });
}

void answerFile(const Served& served, std::string_view local, const httplib::Request& req,
                httplib::Response& res) {
  std::optional<ServedFile> opened = served.dir.openFile(local);
  if (!opened) return answerText(res, 404, "not found");
  auto file = std::make_shared<const ServedFile>(std::move(*opened));
  answerBytes(
      req, res, file->size(), std::string(mediaTypeFor(local)),
      [file](uint64_t offset, char* buffer, size_t n) { return file->readAt(offset, buffer, n); });
}

// The page's own files: the page at "/" is "index.html", the rest by their names.
void answerAsset(std::string_view name, const httplib::Request& req, httplib::Response& res) {
  for (const PageAsset& asset : pageAssets()) {
    if (asset.name == name) {
      res.set_header("Cache-Control", "no-cache");
      const std::string_view bytes = asset.bytes;
      return answerBytes(req, res, bytes.size(), std::string(mediaTypeFor(asset.name)),
                         [bytes](uint64_t offset, char* buffer, size_t n) {
                           return copyAt(bytes, offset, buffer, n);
                         });
    }
  }
  answerText(res, 404, "not found");
}

void answerPage(const Served& served, std::string_view name, const httplib::Request& req,
                httplib::Response& res) {
  if (name == "manifests") {
    const nlohmann::ordered_json found = {{"manifests", served.manifests.paths},
                                          {"more", served.manifests.more}};
    return answerDocument(req, res,
                          found.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                          "application/json");
  }
  if (name == "listing") {
    return answerDocument(req, res,
                          manifestListingJson(served.dir, req.get_param_value("manifest")),
                          "application/json");
  }
  if (name == "index.html") return answerText(res, 404, "not found");  // the page is "/"
  answerAsset(name, req, res);
}

void answer(const Served& served, const httplib::Request& req, httplib::Response& res) {
  // httplib applies the ranges it parsed to whatever body an answer has; the range decision here
  // is answerRange's, so those are cleared. The request is httplib's own, not const where it
  // is made.
  const_cast<httplib::Request&>(req).ranges.clear();
  const RequestPlace place = placeOfTarget(req.target);
  switch (place.kind) {
    case RequestPlace::Kind::kMalformed:
      return answerText(res, 400, "bad request");
    case RequestPlace::Kind::kRefused:
      return answerText(res, 404, "not found");
    case RequestPlace::Kind::kPath:
      break;
  }
  if (place.path.empty()) return answerAsset("index.html", req, res);
  if (place.path.starts_with(kPagePrefix)) {
    return answerPage(served, std::string_view(place.path).substr(kPagePrefix.size()), req, res);
  }
  answerFile(served, place.path, req, res);
}

// One listening socket per address and port: a second server on the same port fails to bind
// rather than sharing it (httplib's own default, SO_REUSEPORT, would let two servers of
// different copies take turns answering on one port; SO_REUSEADDR on Windows would let one
// take it from another).
void socketOptions(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
#else
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

// A browser's preflight for a page of another origin that sends a Range header.
void answerPreflight(httplib::Response& res) {
  res.status = 200;
  res.set_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Range");
  res.set_header("Access-Control-Max-Age", "86400");
}

bool isRead(const httplib::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

void configure(httplib::Server& server, const Served& served) {
  using Handled = httplib::Server::HandlerResponse;
  server.set_socket_options(socketOptions);
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
  // A player keeps its connections while it plays; an idle one is closed after a second, which
  // is also how long Ctrl-C waits for one.
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(1);
  // Every request is answered here, before httplib's own routing by regular expression.
  server.set_pre_routing_handler([&served](const httplib::Request& req, httplib::Response& res) {
    if (isRead(req)) {
      answer(served, req, res);
      return Handled::Handled;
    }
    if (req.method == "OPTIONS") {
      answerPreflight(res);
      return Handled::Handled;
    }
    return Handled::Unhandled;  // httplib reads the body it may have, then finds no handler
  });
  const httplib::Server::HandlerWithResponse afterError = [&served](const httplib::Request& req,
                                                                    httplib::Response& res) {
    // httplib refuses a Range header it cannot parse (another unit, a reversed range) with 416
    // before any handler runs; such a header is to be ignored, so the request is answered after
    // all. A 416 of ours carries its Content-Range.
    if (res.status == 416 && !res.has_header("Content-Range") && isRead(req)) {
      answer(served, req, res);
      return Handled::Handled;
    }
    if (res.status == 404 && !isRead(req) && req.method != "OPTIONS") {
      res.set_header("Allow", "GET, HEAD, OPTIONS");
      answerText(res, 405, "method not allowed");
      return Handled::Handled;
    }
    return Handled::Unhandled;
  };
  server.set_error_handler(afterError);
}

// Binds the asked address, or the default one and, while it is taken, the ports above it.
std::optional<ListenAddress> bind(httplib::Server& server, const ServeSettings& settings) {
  ListenAddress address = settings.listen ? *settings.listen : *parseListenAddress(kDefaultListen);
  const int tries = settings.listen ? 1 : kPortsTried;
  for (int i = 0; i < tries && address.port <= 65535; ++i, ++address.port) {
    if (address.port == 0) {
      const int port = server.bind_to_any_port(address.host);
      if (port <= 0) return std::nullopt;
      address.port = port;
      return address;
    }
    if (server.bind_to_port(address.host, address.port)) return address;
  }
  return std::nullopt;
}

// A path as the value of a query parameter: its slashes kept, everything but letters, digits
// and "-._~" escaped ("+" would read as a blank).
std::string queryValue(std::string_view path) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string value;
  for (const unsigned char c : path) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      value += static_cast<char>(c);
    } else {
      value += '%';
      value += kHex[c >> 4];
      value += kHex[c & 15];
    }
  }
  return value;
}

std::string startLines(const Served& served, const ListenAddress& address) {
  std::string text =
      "serving " + served.dir.shown() + " at " + address.pageUrl() + "  (Ctrl-C stops)\n";
  if (served.manifests.paths.empty()) return text;
  text += "  play:\n";
  for (const std::string& manifest : served.manifests.paths) {
    text += "    " + address.pageUrl() + "?play=" + queryValue(manifest) + "\n";
  }
  if (served.manifests.more > 0)
    text += "    (and " + std::to_string(served.manifests.more) + " more, listed on the page)\n";
  return text;
}

}  // namespace

int serveCopy(const ServeSettings& settings) {
  const Console console(settings.outFd, settings.errFd);
  Result<ServedDirectory> dir = ServedDirectory::open(settings.dir);
  if (!dir) {
    console.err("plenvik: cannot serve " + settings.dir + ": " + dir.error().text() + "\n");
    return 1;
  }
  FoundManifests manifests = findManifests(*dir);
  const Served served{std::move(*dir), std::move(manifests)};
  if (served.manifests.paths.empty())
    console.err("warning: no manifest (.mpd file) was found in " + settings.dir + "\n");

  httplib::Server server;
  configure(server, served);
  const std::optional<ListenAddress> address = bind(server, settings);
  if (!address) {
    const std::string asked = settings.listen
                                  ? settings.listen->shown()
                                  : std::string(kDefaultListen) + " and the " +
                                        std::to_string(kPortsTried - 1) + " ports above it";
    console.err("plenvik: cannot listen on " + asked +
                ": the port is in use, or the address is not one of this machine's\n");
    return 1;
  }
  if (!isLoopbackHost(address->host)) {
    console.err("warning: " + address->shown() +
                " is not a loopback address: other machines that reach this one can read " +
                "everything in " + settings.dir + "\n");
  }

  const InterruptWatch watch;
  std::atomic<bool> ended{false};
  std::thread listener([&] {
    server.listen_after_bind();
    ended = true;
  });
  console.out(startLines(served, *address));
  while (!ended && watch.count() == 0)
    watch.sleepUnlessInterrupted(std::chrono::milliseconds(200), 0);
  const bool interrupted = watch.count() > 0;
  server.stop();
  while (!ended) {
    if (watch.sleepUnlessInterrupted(std::chrono::milliseconds(100), 1))
      std::_Exit(kInterruptedStatus);
  }
  listener.join();
  if (!interrupted) {
    console.err("plenvik: the server stopped on its own\n");
    return 1;
  }
  console.out("stopped\n");
  return 0;
}

}  // namespace plenvik
