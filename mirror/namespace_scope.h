// The namespace declarations in scope while a document is read element by element: what a
// prefix is bound to, and what a period written elsewhere must declare again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/xml_scan.h"

namespace plenvik {

class NamespaceScope {
 public:
  // Prefix ("" for the default namespace) and name.
  using Declaration = std::pair<std::string, std::string>;

  // Enters an element of `text`: its declarations come into scope. Returns how many it made.
  size_t declare(std::string_view text, const XmlItem& item);
  // Leaves an element that made `count` declarations.
  void leave(size_t count) { declared_.resize(declared_.size() - count); }

  // The name `prefix` is bound to, if any.
  std::optional<std::string_view> namespaceOf(std::string_view prefix) const;

  // The declarations in scope from the ancestors of the element just entered (which made `own`
  // declarations), the innermost one per prefix.
  std::vector<Declaration> inherited(size_t own) const;

 private:
  std::vector<Declaration> declared_;  // innermost last
};

}  // namespace plenvik
