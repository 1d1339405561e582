/*
 * Keeps the prefix bindings of the open elements on one stack. The count declare returns must go
 * back to leave when that element ends, or later lookups see the wrong scope. Lookups run from the
 * top, so the innermost binding wins.
 */
#include "mirror/namespace_scope.h"

#include "mirror/xml_text.h"
#include "platform/text.h"

namespace plenvik {

size_t NamespaceScope::declare(std::string_view text, const XmlItem& item) {
  size_t n = 0;
  for (const XmlAttribute& a : item.attributes) {
    if (!isNamespaceDeclaration(a.name)) continue;
    declared_.emplace_back(a.name == "xmlns" ? std::string() : std::string(a.name.substr(6)),
                           decodeAttributeValue(a.value.of(text)));
    ++n;
  }
  return n;
}

std::optional<std::string_view> NamespaceScope::namespaceOf(std::string_view prefix) const {
  for (auto it = declared_.rbegin(); it != declared_.rend(); ++it) {
    if (it->first == prefix) return std::string_view(it->second);
  }
  return std::nullopt;
}

std::vector<NamespaceScope::Declaration> NamespaceScope::inherited(size_t own) const {
  std::vector<Declaration> inScope;
  // The top `own` entries neither appear nor shadow: for a=1, then a=2 with `own` 1, the result is
  // a=1.
  for (size_t i = 0; i + own < declared_.size(); ++i) {
    bool shadowed = false;
    for (size_t k = i + 1; k + own < declared_.size(); ++k)
      shadowed |= declared_[k].first == declared_[i].first;
    if (!shadowed) inScope.push_back(declared_[i]);
  }
  return inScope;
}

}  // namespace plenvik
