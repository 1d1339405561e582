#include "mirror/segment_list.h"

#include <algorithm>
#include <string>

#include "manifest/duration.h"
#include "manifest/live_timing.h"
#include "mirror/xml_text.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// The length of a period without a duration of its own as players take it: up to the next
// period's start, or to the presentation's end. Nothing when they cannot tell.
std::optional<double> playersPeriodSeconds(const Level& rep) {
  const Level* period = rep.parent->parent;
  if (!period->duration.empty() || !period->parent) return std::nullopt;
  const Duration start = parseDuration(period->start);
  if (!start.ok) return std::nullopt;
  const auto& periods = period->parent->children;
  for (auto it = periods.begin(); it != periods.end(); ++it) {
    if (it->get() != period) continue;
    if (std::next(it) != periods.end()) {
      const Duration next = parseDuration((*std::next(it))->start);
      if (!next.ok) return std::nullopt;
      return next.seconds - start.seconds;
    }
  }
  const Duration total = parseDuration(period->parent->presentationDuration);
  if (!total.ok) return std::nullopt;
  return total.seconds - start.seconds;
}

// The timeline entries of a template, read from the text of its SegmentTimeline elements.
xSegmentTimeline readTimeline(std::string_view text, const std::vector<Span>& timelines) {
  xSegmentTimeline timeline;
  for (const Span& span : timelines) {
    XmlScanner scanner(span.of(text));
    XmlItem item;
    int depth = 0;
    while (scanner.next(item)) {
      if (item.kind == XmlToken::EndTag) --depth;
      if (item.kind != XmlToken::StartTag) continue;
      // The timeline element itself is depth 0; its S children are depth 1.
      if (depth == 1 && localNameOf(item.name) == "S") {
        xS s;
        for (const XmlAttribute& a : item.attributes) {
          if (isNamespaceDeclaration(a.name)) continue;
          const std::string_view local = localNameOf(a.name);
          const std::string value = decodeAttributeValue(a.value.of(span.of(text)));
          if (local == "t")
            s.T = value;
          else if (local == "d")
            s.D = value;
          else if (local == "r")
            s.R = value;
        }
        timeline.S.push_back(std::move(s));
      }
      if (!item.selfClosing) ++depth;
    }
  }
  return timeline;
}

// The templates' other attributes (timescale, duration, start number, offsets), each from the
// nearest template that has it, as a segment list carries them. A list with a timeline carries no
// duration: readers take the timeline where a template has both (a duration inherited from a
// level above, say), and some refuse a list that has both.
std::string listAttributes(std::string_view text, const std::array<const Level*, 3>& chain,
                           bool timeline) {
  std::vector<std::string_view> seen;
  std::string out;
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    const auto& elements = (*level)->templates.elements;
    for (auto t = elements.rbegin(); t != elements.rend(); ++t) {
      for (const XmlAttribute& a : t->element.attributes) {
        const std::string_view n = a.name;
        if (n.find(':') != std::string_view::npos || n == "xmlns" || n == "media" ||
            n == "initialization" || n == "index" || n == "bitstreamSwitching" ||
            (timeline && n == "duration"))
          continue;
        if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
        seen.push_back(n);
        out += " ";
        out += n;
        out += "=\"";
        out += escapedAttribute(decodeAttributeValue(a.value.of(text)));
        out += "\"";
      }
    }
  }
  return out;
}

// How long a period the list covers: no more segments than players read of the template it
// replaces. Where they count a period shorter than the downloads did, the others stay out of
// the list; nothing when they count none.
std::optional<double> listedSeconds(const Level& rep, const TemplateView& view) {
  double seconds = periodSecondsOf(rep);
  const std::optional<double> players = playersPeriodSeconds(rep);
  const bool timeline = view.SegmentTimeline && !view.SegmentTimeline->S.empty();
  if (timeline || !players) return seconds;
  if (*players <= 0) return std::nullopt;
  if (seconds > 0) seconds = std::min(seconds, *players);
  return seconds;
}

// The list element, or nothing when the budget does not hold its segments.
std::optional<std::string> listElement(const ListSource& source, const TemplateView& view,
                                       SegmentBudget& budget) {
  const Level& rep = source.rep;
  const std::array<const Level*, 3> chain = chainOf(rep);
  const std::string_view prefix = prefixOf(rep.element->qname);
  const auto reference = [&](std::string_view url) {
    return escapedAttribute(
        referenceTo(source.place.copy, localRootRel(source.layout, url), false));
  };
  const bool timeline = view.SegmentTimeline && !view.SegmentTimeline->S.empty();
  std::string list = "<" + qualifiedName(prefix, "SegmentList") +
                     listAttributes(source.text, chain, timeline) + ">";
  if (!view.Init.empty()) {
    const std::string url =
        resolveURL(source.place.download, expandTemplate(view.Init, rep.id, rep.bandwidth, 0, 0));
    list +=
        "<" + qualifiedName(prefix, "Initialization") + " sourceURL=\"" + reference(url) + "\"/>";
  }
  if (timeline) list += timelineText(source.text, chain);
  TemplateView mediaOnly = view;
  mediaOnly.Init = {};
  const std::string segmentURL = qualifiedName(prefix, "SegmentURL");
  const std::optional<double> seconds = listedSeconds(rep, view);
  const PeriodSpan span(seconds.value_or(0), periodSpanOf(rep).length);
  const SegmentBudget before = budget;
  if (seconds && expandTemplateRefs(
                     mediaOnly, rep.id, rep.bandwidth, source.place.download,
                     [&](std::string&& url) {
                       list += "<" + segmentURL + " media=\"" + reference(url) + "\"/>";
                     },
                     span, budget)) {
    budget = before;  // too many to write out: the template stays
    return std::nullopt;
  }
  list += "</" + qualifiedName(prefix, "SegmentList") + ">";
  return list;
}

}  // namespace

std::string timelineText(std::string_view text, const std::array<const Level*, 3>& chain) {
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::optional<xSegmentTemplate>& record = (*it)->templates.record;
    if (!record || !record->SegmentTimeline) continue;
    std::string out;
    for (const TemplateElement& t : (*it)->templates.elements) {
      for (const Span& s : t.timelines) out += s.of(text);
    }
    return out;
  }
  return {};
}

SegmentInfoLevels TemplateRecords::of(const Level& rep) {
  const std::array<const Level*, 3> chain = chainOf(rep);
  SegmentInfoLevels info;
  for (size_t i = 0; i < 3; ++i) info.templates[i] = read(*chain[i]);
  return info;
}

const xSegmentTemplate* TemplateRecords::read(const Level& level) {
  const std::optional<xSegmentTemplate>& record = level.templates.record;
  if (!record) return nullptr;
  if (!record->SegmentTimeline || !record->SegmentTimeline->S.empty()) return &*record;
  if (const auto it = read_.find(&level); it != read_.end()) return &it->second;
  xSegmentTemplate filled = *record;
  std::vector<Span> spans;
  for (const TemplateElement& t : level.templates.elements)
    spans.insert(spans.end(), t.timelines.begin(), t.timelines.end());
  filled.SegmentTimeline = readTimeline(text_, spans);
  return &read_.emplace(&level, std::move(filled)).first->second;
}

double periodSecondsOf(const Level& rep) {
  const Level* period = rep.parent->parent;
  return periodSeconds(period->duration,
                       parseDuration(period->parent->presentationDuration).seconds);
}

PeriodSpan periodSpanOf(const Level& rep) {
  const Level* period = rep.parent->parent;
  const Level& root = *period->parent;
  std::vector<PeriodTexts> periods;
  size_t at = 0;
  for (const auto& child : root.children) {
    if (child.get() == period) at = periods.size();
    periods.push_back({child->start, child->duration});
  }
  const PeriodTiming timing = periodTimings(periods, root.presentationDuration).at(at);
  std::optional<double> length;
  if (timing.end) length = *timing.end - timing.start;
  return PeriodSpan(periodSecondsOf(rep), length);
}

std::optional<std::vector<RewriteEdit>> segmentListFor(const ListSource& source,
                                                       TemplateRecords& templates,
                                                       SegmentBudget& budget) {
  const Level& rep = source.rep;
  // When markup the scanner cannot read follows, the element's end is unknown: leave it all.
  if (!rep.element || !rep.element->closed) return std::nullopt;
  const std::optional<std::string> list =
      listElement(source, mergedTemplate(templates.of(rep)), budget);
  if (!list) return std::nullopt;
  EditList edits;
  for (const TemplateElement& t : rep.templates.elements) {
    if (t.element.closed) edits.replace(t.element.whole, "");
  }
  const ElementText& element = *rep.element;
  if (element.selfClosing) {
    std::string tag(source.text.substr(element.startTag.begin, element.startTag.size()));
    tag.erase(tag.rfind('/'), 1);  // "<Representation .../>" becomes a start tag
    edits.replace(element.startTag, tag + *list + "</" + std::string(element.qname) + ">");
  } else {
    edits.insert(element.startTag.end, *list);
  }
  return std::move(edits).take();
}

}  // namespace plenvik
