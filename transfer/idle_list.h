// Things kept for reuse between calls (easy handles, event loops, each holding its connections):
// taken from and given back to a list under its own lock, from any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace plenvik {

template <typename T>
class IdleList {
 public:
  explicit IdleList(size_t limit = std::numeric_limits<size_t>::max()) : limit_(limit) {}

  // An idle one, or null when none is kept.
  std::unique_ptr<T> take() {
    std::lock_guard<std::mutex> hold(lock_);
    if (items_.empty()) return nullptr;
    std::unique_ptr<T> item = std::move(items_.back());
    items_.pop_back();
    return item;
  }

  // Kept for the next caller, unless the list is full.
  void give(std::unique_ptr<T> item) {
    std::lock_guard<std::mutex> hold(lock_);
    if (items_.size() < limit_) items_.push_back(std::move(item));
  }

 private:
  const size_t limit_;
  std::mutex lock_;
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace plenvik
