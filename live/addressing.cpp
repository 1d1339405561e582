/*
 * Turns the addressing the model chose for a representation into a self-contained recipe, then
 * builds each segment's URL from it. The merged levels supply the list or pattern once, and later
 * calls need only the recipe and a timed segment. A list is borrowed by pointer, so the manifest
 * reading must outlive the recipe.
 */
#include "live/addressing.h"

#include "manifest/segment_info.h"
#include "manifest/template.h"
#include "platform/format.h"
#include "platform/url.h"

namespace plenvik {

std::optional<LiveAddressing> liveAddressingOf(const RepresentationModel& model) {
  const SegmentInfoLevels& levels = model.levels;
  const Addressing choice = model.player;
  if (choice != Addressing::List && choice != Addressing::Template) return std::nullopt;
  const xRepresentation& rep = *model.record;
  const std::string& base = model.playerBase;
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
  // An initialization belongs to no segment, so $Number$ and $Time$ in its pattern both become 0.
  if (!view.Init.empty())
    found.initURL = resolveURL(base, expandTemplate(view.Init, rep.ID, rep.Bandwidth, 0, 0));
  // Without a media pattern no segment can be named, so an initialization alone yields nothing.
  if (found.media.empty()) return std::nullopt;
  return found;
}

std::string liveSegmentURL(const LiveAddressing& addressing, const TimedSegment& timed) {
  if (addressing.list) {
    const auto index = static_cast<size_t>(timed.index);
    // The index counts from 0: with three entries, 2 is the last that gives a URL.
    if (timed.index < 0 || index >= addressing.list->size()) return {};
    return resolveURL(addressing.base, (*addressing.list)[index].Media);
  }
  // With number 7, "seg-$Number$.m4s" becomes "seg-7.m4s" before it is resolved against the base.
  return resolveURL(addressing.base, expandTemplate(addressing.media, addressing.id,
                                                    addressing.bandwidth, timed.number, timed.time));
}

std::string trackKind(const AdaptationSetModel& set, size_t index) {
  if (set.kind != TrackKind::Other) return std::string(kindName(set.kind));
  if (const std::string& type = set.record->ContentType; !type.empty()) return type;
  return format("set %llu", static_cast<unsigned long long>(index));
}

}  // namespace plenvik
