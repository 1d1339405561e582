#include "transfer/retry.h"

#include <utility>

namespace plenvik {

std::chrono::milliseconds retryWait(int attempt, std::chrono::milliseconds unit) {
  return attempt * unit;
}

std::chrono::milliseconds Attempts::failed(Error error, Failure failure) {
  ++number_;
  last_ = std::move(error);
  switch (failure) {
    case Failure::kExchange:
      return retryWait(number_, waitUnit_);
    case Failure::kBody:
      return std::chrono::milliseconds(0);
    case Failure::kPermanent:
      stopped_ = true;
      return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(0);
}

}  // namespace plenvik
