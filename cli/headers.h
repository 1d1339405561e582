// The -H option: headerFlag keeps every raw value in command-line order, and parseHeaders turns
// them into the custom request headers, dropping values that name no header.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/options.h"
#include "transfer/headers.h"

namespace plenvik {

class headerFlag : public OptionValue {
 public:
  // Appends value unchanged; never fails.
  Status Set(std::string_view value) override;
  // "[a b]", or "[]" when empty: the values as a list renders, for a reader of the flag.
  std::string String() const;

  const std::vector<std::string>& values() const { return values_; }

 private:
  std::vector<std::string> values_;
};

// "Name: value" texts to a map: split at the first colon, both sides trimmed of Unicode white
// space; a value without a name is dropped; for a repeated name the last value wins.
HeaderMap parseHeaders(const std::vector<std::string>& rawValues);

}  // namespace plenvik
