// How many transfers may run at once toward each host. A host that answers 429 (too many
// requests) gets a limit: half of what was running toward it (when the refused transfer
// started, or since, whichever was more), at least one, lowered again by
// the next 429 only once a transfer started under the new limit meets one (the answers to the
// transfers already under way say nothing new). Each success raises the limit by one over its
// value, so it grows by about one per round of answers; once it is back where the first 429
// came, the host is free again. Pure: the client's batches share one behind a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plenvik {

class HostPacer {
 public:
  enum class Answer { kTooMany, kSucceeded, kOther };
  // What a transfer gets when it starts, to be handed back when it ends.
  struct Ticket {
    uint64_t round = 0;
    size_t running = 0;  // toward the host when it started, itself included
  };

  // Whether a transfer toward `host` may start now.
  bool mayStart(std::string_view host) const;
  Ticket started(std::string_view host);
  // The transfer that got `ticket` has ended with `answer`. Returns true when this answer gave
  // the host its first limit (the moment the run says so).
  bool ended(std::string_view host, Ticket ticket, Answer answer);

  // The host's limit, none while it is free.
  std::optional<size_t> limit(std::string_view host) const;
  size_t running(std::string_view host) const;

 private:
  struct Host {
    size_t running = 0;
    double limit = 0;      // 0: none
    double freedAt = 0;    // the limit at which the host is free again
    uint64_t round = 0;    // raised by every lowering
    bool lowered = false;  // ever
  };
  const Host* find(std::string_view host) const;

  std::unordered_map<std::string, Host> hosts_;
};

}  // namespace plenvik
