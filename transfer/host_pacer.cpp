#include "transfer/host_pacer.h"

#include <algorithm>
#include <cmath>

namespace plenvik {

const HostPacer::Host* HostPacer::find(std::string_view host) const {
  const auto it = hosts_.find(std::string(host));
  return it == hosts_.end() ? nullptr : &it->second;
}

bool HostPacer::mayStart(std::string_view host) const {
  const Host* h = find(host);
  return !h || h->limit == 0 || static_cast<double>(h->running) < std::floor(h->limit);
}

HostPacer::Ticket HostPacer::started(std::string_view host) {
  Host& h = hosts_[std::string(host)];
  ++h.running;
  return Ticket{h.round, h.running};
}

bool HostPacer::ended(std::string_view host, Ticket ticket, Answer answer) {
  const auto it = hosts_.find(std::string(host));
  if (it == hosts_.end()) return false;
  Host& h = it->second;
  // What was running, this transfer included.
  const double before = static_cast<double>(std::max(h.running, ticket.running));
  if (h.running > 0) --h.running;
  bool first = false;
  if (answer == Answer::kTooMany && ticket.round == h.round) {
    const double base = h.limit == 0 ? before : std::min(h.limit, before);
    if (h.limit == 0) h.freedAt = base;
    h.limit = std::max(1.0, std::floor(base / 2));
    ++h.round;
    first = !h.lowered;
    h.lowered = true;
  } else if (answer == Answer::kSucceeded && h.limit != 0) {
    h.limit += 1 / h.limit;
    if (h.limit >= h.freedAt) h.limit = 0;
  }
  // A free host with nothing running needs no entry; one that was lowered keeps it, so that
  // the run speaks of it only once.
  if (h.running == 0 && h.limit == 0 && !h.lowered) hosts_.erase(it);
  return first;
}

std::optional<size_t> HostPacer::limit(std::string_view host) const {
  const Host* h = find(host);
  if (!h || h->limit == 0) return std::nullopt;
  return static_cast<size_t>(std::floor(h->limit));
}

size_t HostPacer::running(std::string_view host) const {
  const Host* h = find(host);
  return h ? h->running : 0;
}

}  // namespace plenvik
