#include "mirror/inherited_templates.h"

#include <algorithm>
#include <string>

#include "mirror/xml_text.h"

namespace plenvik {
namespace {

template <typename F>
void forEachLevel(const Level& level, const F& f) {
  f(level);
  for (const auto& child : level.children) forEachLevel(*child, f);
}

bool isRepresentationInPeriod(const Level& level) {
  return level.kind == Level::Kind::Representation && level.parent && level.parent->parent &&
         level.parent->parent->kind == Level::Kind::Period;
}

bool isBelow(const Level& rep, const Level& upper) {
  for (const Level* l = rep.parent; l; l = l->parent) {
    if (l == &upper) return true;
  }
  return false;
}

bool allClosed(const TemplateInfo& info) {
  return std::all_of(info.elements.begin(), info.elements.end(),
                     [](const TemplateElement& t) { return t.element.closed; });
}

// Players address a representation by its inherited template (no SegmentBase or list anywhere
// above it).
bool readsTemplate(const Level& rep) {
  SegmentInfoLevels info;
  const std::array<const Level*, 3> chain = chainOf(rep);
  for (size_t i = 0; i < 3; ++i) {
    const Level& l = *chain[i];
    info.templates[i] = l.templates.record ? &*l.templates.record : nullptr;
    info.lists[i] = l.lists.record ? &*l.lists.record : nullptr;
    info.bases[i] = l.segmentBases.record ? &*l.segmentBases.record : nullptr;
  }
  return playerChoice(info, hasBaseURL(rep.parent->bases, rep.bases)) == Addressing::Template;
}

// Whether the template a representation reads can be written into its own level.
bool canTakeTemplate(const Level& rep) {
  return rep.element && rep.element->closed && allClosed(rep.templates);
}

// The template `rep` reads, as one element of its own: each attribute from the nearest template
// that gives it a value (the later element of a level first, as the decoder reads them), the
// timeline from the nearest that has one, the media and initialization texts written for the
// representation's place. Beside a timeline no duration: readers take the timeline.
std::string mergedTemplate(const InheritedTemplateSource& source, const Level& rep) {
  const std::array<const Level*, 3> chain = chainOf(rep);
  const std::string timeline = timelineText(source.text, chain);
  const TextDecider decider(source.layout, source.places.at(&rep));
  const std::string_view prefix = prefixOf(rep.element->qname);
  std::vector<std::string_view> seen;
  std::string out = "<" + qualifiedName(prefix, "SegmentTemplate");
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    const auto& elements = (*level)->templates.elements;
    for (auto t = elements.rbegin(); t != elements.rend(); ++t) {
      for (const XmlAttribute& a : t->element.attributes) {
        const std::string_view name = a.name;
        if (name.find(':') != std::string_view::npos || name == "xmlns") continue;
        if (name == "duration" && !timeline.empty()) continue;
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        std::string value = decodeAttributeValue(a.value.of(source.text));
        if (value.empty()) continue;  // absent, as the records read it
        seen.push_back(name);
        if (name == "media" || name == "initialization") {
          const TextKind kind = name == "media" ? TextKind::Template : TextKind::Initialization;
          if (std::optional<std::string> chosen = decider.decide(value, kind))
            value = std::move(*chosen);
        }
        out += " " + std::string(name) + "=\"" + escapedAttribute(value) + "\"";
      }
    }
  }
  if (timeline.empty()) return out + "/>";
  return out + ">" + timeline + "</" + qualifiedName(prefix, "SegmentTemplate") + ">";
}

// The representation's own templates replaced by the one it reads.
void writeOwnTemplate(const InheritedTemplateSource& source, const Level& rep, EditList& edits) {
  for (const TemplateElement& t : rep.templates.elements) edits.replace(t.element.whole, "");
  const std::string merged = mergedTemplate(source, rep);
  const ElementText& element = *rep.element;
  if (element.selfClosing) {
    std::string tag(source.text.substr(element.startTag.begin, element.startTag.size()));
    tag.erase(tag.rfind('/'), 1);  // "<Representation .../>" becomes a start tag
    edits.replace(element.startTag, tag + merged + "</" + std::string(element.qname) + ">");
  } else {
    edits.insert(element.startTag.end, merged);
  }
}

}  // namespace

std::vector<RewriteEdit> inheritedTemplateEdits(const InheritedTemplateSource& source,
                                                const Level& top,
                                                const std::unordered_set<const Level*>& listed) {
  if (listed.empty()) return {};
  std::vector<const Level*> reps;  // in document order
  forEachLevel(top, [&](const Level& l) {
    if (isRepresentationInPeriod(l)) reps.push_back(&l);
  });
  EditList edits;
  std::vector<const Level*> keepers;  // representations that take the template they read
  forEachLevel(top, [&](const Level& upper) {
    if (upper.kind != Level::Kind::Period && upper.kind != Level::Kind::Set) return;
    if (upper.templates.elements.empty() || !allClosed(upper.templates)) return;
    std::vector<const Level*> below;
    bool anyListed = false;
    for (const Level* rep : reps) {
      if (!isBelow(*rep, upper)) continue;
      if (listed.contains(rep)) {
        anyListed = true;
      } else if (readsTemplate(*rep)) {
        below.push_back(rep);
      }
    }
    if (!anyListed) return;
    if (!std::all_of(below.begin(), below.end(),
                     [](const Level* r) { return canTakeTemplate(*r); }))
      return;  // a reader would lose the template: both readings stay, as written
    for (const TemplateElement& t : upper.templates.elements) edits.replace(t.element.whole, "");
    for (const Level* rep : below) {
      if (std::find(keepers.begin(), keepers.end(), rep) == keepers.end()) keepers.push_back(rep);
    }
  });
  for (const Level* rep : keepers) writeOwnTemplate(source, *rep, edits);
  return std::move(edits).take();
}

}  // namespace plenvik
