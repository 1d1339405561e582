/*
 * Decides what becomes of a period's link and builds the edits that carry it out. periodLinkOf
 * picks the outcome first; a link that stays gets linkTextEdit, while a period written from its
 * fetched document gets remoteStartTag. That tag joins the period's own attributes, the inherited
 * namespace declarations and what the link element carries, so spans of two different texts meet
 * here and each must be read from its own.
 */
#include "mirror/remote_periods.h"

#include <algorithm>

#include "manifest/enumerate.h"
#include "manifest/presentation.h"
#include "manifest/xml_names.h"
#include "mirror/xml_text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// Whether an attribute of the period is in the XLink namespace, by its own declarations or
// those around it.
bool isXlink(std::string_view text, const Level& period, std::string_view name) {
  const std::string_view prefix = prefixOf(name);
  // An attribute without a prefix is in no namespace, whatever the default one is; declarations
  // themselves are never links.
  if (prefix.empty() || prefix == "xmlns") return false;
  for (const XmlAttribute& a : period.element->attributes) {
    if (a.name.substr(0, 6) == "xmlns:" && a.name.substr(6) == prefix)
      return decodeAttributeValue(a.value.of(text)) == kXlinkNamespace;
  }
  // Reached only when the period does not bind the prefix itself, since an inner declaration hides
  // an outer one.
  for (const auto& [p, uri] : period.inheritedNamespaces) {
    if (p == prefix) return uri == kXlinkNamespace;
  }
  return false;
}

// The period's own attributes but its links, then the declarations it inherited but XLink's.
std::string ownAttributes(std::string_view text, const Level& period) {
  std::string out;
  // Prefixes the period declares itself, "" for the default namespace; repeating one from the
  // ancestors would put the same attribute twice in the tag.
  std::vector<std::string_view> declared;
  for (const XmlAttribute& a : period.element->attributes) {
    if (isXlink(text, period, a.name)) continue;
    if (a.name == "xmlns") declared.push_back("");
    if (a.name.starts_with("xmlns:")) declared.push_back(a.name.substr(6));
    out += " ";
    out += a.whole.of(text);
  }
  for (const auto& [prefix, uri] : period.inheritedNamespaces) {
    if (std::find(declared.begin(), declared.end(), prefix) != declared.end()) continue;
    if (uri == kXlinkNamespace) continue;
    out += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
    out += escapedAttribute(uri);
    out += "\"";
  }
  return out;
}

// What the link carries that the period does not set itself (kLinkCarriedAttributes).
std::string stubAttributes(const Level& period, const Level& stub, std::string_view stubText) {
  const auto& own = period.element->attributes;
  const auto has = [&](std::string_view local) {
    return std::any_of(own.begin(), own.end(), [&](const XmlAttribute& a) {
      return prefixOf(a.name).empty() && a.name == local;
    });
  };
  const auto carried = [](std::string_view name) {
    return std::find(std::begin(kLinkCarriedAttributes), std::end(kLinkCarriedAttributes), name) !=
           std::end(kLinkCarriedAttributes);
  };
  std::string out;
  for (const XmlAttribute& a : stub.element->attributes) {
    // With id and start on the link and only duration on the period, id and start are added and
    // the period's duration stands.
    if (prefixOf(a.name).empty() && carried(a.name) && !has(a.name)) {
      out += " ";
      out += a.whole.of(stubText);
    }
  }
  return out;
}

}  // namespace

PeriodLink periodLinkOf(const Level& period, std::string_view rootDownload,
                        const std::vector<std::string>& chain, const LinkedDocuments* linked) {
  // Any other kind therefore guarantees a closed element, whose span callers may replace.
  if (period.xlinkHref.empty() || !period.element || !period.element->closed) return {};
  if (period.xlinkHref == kResolveToZero) return {PeriodLink::Kind::Drop, {}, nullptr};
  PeriodLink link{PeriodLink::Kind::Rewrite, resolveURL(rootDownload, period.xlinkHref), nullptr};
  // The chain already counts the document holding the link: at 7 entries an eighth may be written,
  // at 8 the link stays.
  const bool cycle = std::find(chain.begin(), chain.end(), link.url) != chain.end();
  if (linked && !cycle && chain.size() < kMaxLinkDepth) {
    if (const auto doc = linked->find(link.url); doc != linked->end()) {
      link.kind = PeriodLink::Kind::InPlace;
      // Points into `linked`, which must outlive the result.
      link.document = &doc->second;
    }
  }
  return link;
}

std::optional<RewriteEdit> linkTextEdit(const Layout& layout, const Level& period,
                                        const LevelPlace& root) {
  if (!period.link || !period.link->rewritable) return std::nullopt;
  const std::optional<std::string> chosen =
      TextDecider(layout, root).decide(period.link->text, TextKind::Plain);
  if (!chosen) return std::nullopt;
  return RewriteEdit{period.link->value.begin, period.link->value.end, escapedAttribute(*chosen)};
}

RewriteEdit remoteStartTag(std::string_view text, const Level& period, const Level& stub,
                           std::string_view stubText, std::string_view ownBase) {
  const ElementText& element = *period.element;
  std::string tag = "<" + std::string(element.qname) + ownAttributes(text, period) +
                    stubAttributes(period, stub, stubText) + ">";
  tag += ownBase;
  // A self-closing element is replaced whole, as it now needs an end tag; otherwise only the start
  // tag changes, leaving the content to other edits.
  if (element.selfClosing)
    return {element.whole.begin, element.whole.end, tag + "</" + std::string(element.qname) + ">"};
  return {element.startTag.begin, element.startTag.end, std::move(tag)};
}

}  // namespace plenvik
