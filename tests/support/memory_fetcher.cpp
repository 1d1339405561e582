/*
 * Answers fetches from prepared replies held in memory, while sinks and retries run as in a real
 * transfer. Both kinds of fetch draw a reply from next(), push its body through deliver() and have
 * the outcome judged, again and again until it succeeds, the attempts run out or the settings
 * cancel. lock_ guards the replies, their counts and the request log; it is released before a body
 * is delivered, so no sink or batch callback runs under it.
 */
#include "tests/support/memory_fetcher.h"

#include <algorithm>
#include <utility>

#include "platform/utf8_path.h"
#include "transfer/exchange.h"
#include "transfer/file_sink.h"
#include "transfer/retry.h"
#include "transfer/transfer_loop.h"

namespace plenvik::testing {
namespace {

constexpr size_t kBuffer = 16;  // small, so that bodies cross the sink's buffer

// One exchange of `reply` into `sink`, as an exchange hands a body over.
Outcome deliver(const Reply& reply, BodySink& sink, std::vector<char>& buffer) {
  Outcome outcome{reply.status, std::nullopt, Failure::kExchange, reply.date, reply.redirectedTo};
  // An error status ends the exchange before the sink is opened, with outcome.error left empty:
  // the status alone has to tell the caller.
  if (reply.status >= 400) return outcome;
  if (Status refused = sink.open(buffer)) {
    outcome.error = refused;
    outcome.failure = sink.failedForGood() ? Failure::kPermanent : Failure::kExchange;
    return outcome;
  }
  sink.expectBytes(reply.body.size());
  const std::string_view body =
      std::string_view(reply.body).substr(0, reply.lostAfter.value_or(reply.body.size()));
  Status failed;
  // Pieces of 5 do not divide the buffer of 16, so the fourth one (bytes 15 to 19) spans its edge.
  // A 12-byte body lost after 7 goes over as 5 and 2.
  for (size_t at = 0; at < body.size() && !failed; at += 5) failed = sink.write(body.substr(at, 5));
  // Closed even after a failed write. The write's error is kept over the close's, and either one
  // outranks the lost connection below.
  Status closed = sink.close();
  if (!failed) failed = closed;
  if (failed) {
    outcome.error = failed;
    outcome.failure = sink.failedForGood() ? Failure::kPermanent : Failure::kExchange;
  } else if (reply.lostAfter) {
    outcome.error = Error("the connection was lost after " + std::to_string(body.size()) +
                          " of " + std::to_string(reply.body.size()) + " bytes");
  }
  return outcome;
}

// Collects a body in memory.
class Collect : public BodySink {
 public:
  Status open(std::span<char>) override {
    body.clear();
    return std::nullopt;
  }
  Status write(std::string_view bytes) override {
    body.append(bytes);
    return std::nullopt;
  }
  Status close() override { return std::nullopt; }
  std::string body;
};

}  // namespace

MemoryFetcher::MemoryFetcher(ClientSettings settings) : settings_(std::move(settings)) {
  // Overrides a sleep hook set by the caller; the rest of the settings stays as given.
  settings_.sleep = [](std::chrono::milliseconds) {};
}

void MemoryFetcher::serve(std::string url, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> hold(lock_);
  replies_[std::move(url)] = std::move(replies);
}

std::vector<std::string> MemoryFetcher::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

size_t MemoryFetcher::requestsFor(std::string_view url) const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), url));
}

Reply MemoryFetcher::next(std::string_view url) {
  std::lock_guard<std::mutex> hold(lock_);
  requests_.emplace_back(url);
  const auto found = replies_.find(url);
  // An empty list counts as a URL never served; without this check, size() - 1 below would wrap
  // round.
  if (found == replies_.end() || found->second.empty()) return Reply{404, "not found"};
  size_t& served = served_[std::string(url)];
  // With two replies, successive requests take indexes 0, 1, 1 and so on. The reply is copied out
  // under the lock, as serve() may replace the list afterwards.
  const Reply& reply = found->second[std::min(served, found->second.size() - 1)];
  ++served;
  return reply;
}

Result<std::string> MemoryFetcher::fetchBytes(std::string_view url, std::string* date,
                                              std::string* base) {
  Attempts attempts(settings_);
  std::vector<char> buffer(kBuffer);
  for (;;) {
    if (isCancelled(settings_)) return interruptedError();
    Collect sink;
    const Outcome outcome = deliver(next(url), sink, buffer);
    const Status failure = failureOf(outcome, url);
    if (!failure) {
      // Written on success only, so a failed fetch leaves the caller's strings as they were.
      if (date) *date = outcome.date;
      if (base) *base = outcome.redirectedTo.empty() ? std::string(url) : outcome.redirectedTo;
      return sink.body;
    }
    const std::chrono::milliseconds wait = attempts.failed(*failure, outcome.failure);
    // The wait comes before the question of another attempt, so a cancel seen here wins over the
    // last error, even after the final attempt.
    if (waitUnlessCancelled(settings_, wait)) return interruptedError();
    if (!attempts.another()) return attempts.last();
  }
}

// One file after another, in index order, each through the same steps as in the client's loops:
// the target readied and judged by the file side, attempts under the retry rule, the body
// settled. (Checks of present files, -verify's, are the client's alone: such a file is fetched.)
void MemoryFetcher::fetchFiles(const FileBatch& batch) {
  FileSystem& files = filesOf(settings_);
  BatchDirectories directories(files);
  FileTargets targets(directories);
  // Ends an index that got as far as being judged: the optional ended hook first, then done. Each
  // index gets exactly one done call, whichever way it leaves the loop.
  const auto ended = [&](size_t index, FileEnd end, const Status& result) {
    if (batch.ended) batch.ended(index, end);
    batch.done(index, result);
  };
  std::vector<char> buffer(kBuffer);
  for (size_t index = 0; index < batch.count; ++index) {
    // A cancel does not break the loop: the remaining indexes must still be reported as done.
    if (isCancelled(settings_)) {
      batch.done(index, interruptedError());
      continue;
    }
    const std::optional<FileRequest> request = batch.request(index);
    if (!request) {
      batch.done(index, std::nullopt);
      continue;
    }
    const std::filesystem::path target = pathFromUtf8(request->target);
    FileEnd end;
    end.key = request->key;
    end.recorded = request->recordedSize.has_value();
    // force withholds the recorded size and turns the box check off, though end.recorded still
    // says that a size was there.
    const Result<FoundFile> found = targets.judge(
        target, batch.force ? std::nullopt : request->recordedSize, batch.judgeBoxes && !batch.force);
    if (!found) {
      ended(index, end, found.error());
      continue;
    }
    end.found = found->found;
    end.size = found->size;
    if (found->found == Found::kWhole && !batch.force && !batch.verify) {
      if (batch.progress) batch.progress->present.fetch_add(1);
      end.became = FileEnd::Became::kLeftAlone;
      ended(index, end, std::nullopt);
      continue;
    }
    PartFile file(files);
    file.aim(target);
    file.tallyInto(batch.progress ? &batch.progress->bytes : nullptr);
    Attempts attempts(settings_);
    for (;;) {
      const Outcome outcome = deliver(next(request->url), file.startAttempt(), buffer);
      const Settled settled = file.settle(failureOf(outcome, request->url), outcome.failure, request->url);
      if (!settled.error) {
        end.became = FileEnd::Became::kFetched;
        end.size = file.committedBytes();
        end.resumed = file.resumed();
        ended(index, end, std::nullopt);
        break;
      }
      // Told at each attempt that ends this way, before the wait, not only once the attempts run
      // out.
      if (settled.outOfStorage && batch.storageFailed) batch.storageFailed(index, *settled.error);
      const std::chrono::milliseconds wait =
          attempts.failed(*settled.error, followUp(batch, index, outcome, settled.kind));
      if (waitUnlessCancelled(settings_, wait)) {
        end.part = file.finish(batch.keepParts);
        ended(index, end, interruptedError());
        break;
      }
      if (!attempts.another()) {
        end.part = file.finish(batch.keepParts);
        ended(index, end, attempts.last());
        break;
      }
    }
  }
}

}  // namespace plenvik::testing
