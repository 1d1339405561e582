#include "live/addressing.h"

#include "manifest/segment_info.h"
#include "manifest/template.h"
#include "platform/format.h"
#include "platform/url.h"

namespace plenvik {

std::optional<LiveAddressing> liveAddressingOf(const xPeriod& period, const xAdaptationSet& set,
                                               const xRepresentation& rep, const std::string& base) {
  const SegmentInfoLevels levels = segmentInfoOf(period, set, rep);
  const Addressing choice = playerChoice(levels, hasBaseURL(set.BaseURLs, rep.BaseURLs));
  if (choice != Addressing::List && choice != Addressing::Template) return std::nullopt;
  LiveAddressing found;
  found.base = base;
  found.id = rep.ID;
  found.bandwidth = rep.Bandwidth;
  if (choice == Addressing::List) {
    found.timing = *segmentTimingOf(levels, true);
    const ListView list = mergedList(levels);
    found.list = list.SegmentURLs;
    if (list.Initialization && !list.Initialization->SourceURL.empty())
      found.initURL = resolveURL(base, list.Initialization->SourceURL);
    return found;
  }
  found.timing = *segmentTimingOf(levels, false);
  const TemplateView view = mergedTemplate(levels);
  found.media = std::string(view.Media);
  if (!view.Init.empty())
    found.initURL = resolveURL(base, expandTemplate(view.Init, rep.ID, rep.Bandwidth, 0, 0));
  if (found.media.empty()) return std::nullopt;
  return found;
}

std::string liveSegmentURL(const LiveAddressing& addressing, const TimedSegment& timed) {
  if (addressing.list) {
    const auto index = static_cast<size_t>(timed.index);
    if (timed.index < 0 || index >= addressing.list->size()) return {};
    return resolveURL(addressing.base, (*addressing.list)[index].Media);
  }
  return resolveURL(addressing.base, expandTemplate(addressing.media, addressing.id,
                                                    addressing.bandwidth, timed.number, timed.time));
}

std::string trackKind(const xAdaptationSet& set, size_t index) {
  if (!set.ContentType.empty()) return set.ContentType;
  if (const size_t slash = set.MimeType.find('/'); slash != std::string::npos && slash > 0)
    return set.MimeType.substr(0, slash);
  return format("set %llu", static_cast<unsigned long long>(index));
}

}  // namespace plenvik
