/*
 * Gathers the segment elements that apply to one representation and reads them in two ways: the
 * nearest element whole, or each part from the nearest level that has it. segmentInfoOf builds the
 * pointer table from which the readings and the choices of addressing start. The table and the
 * views made from it point into the decoded records, so those must stay in place while either is
 * used.
 */
#include "manifest/segment_info.h"

#include "manifest/duration.h"

namespace plenvik {
namespace {

template <typename T>
const T* present(const std::optional<T>& slot) {
  return slot ? &*slot : nullptr;
}

}  // namespace

SegmentInfoLevels segmentInfoOf(const xPeriod& period, const xAdaptationSet& set,
                                const xRepresentation& rep) {
  SegmentInfoLevels levels;
  // The order is a rule for all three arrays: searches for the nearest level run from the back,
  // and withoutPeriod clears index 0.
  levels.templates = {present(period.SegmentTemplate), present(set.SegmentTemplate),
                      present(rep.SegmentTemplate)};
  levels.lists = {present(period.SegmentList), present(set.SegmentList),
                  present(rep.SegmentList)};
  levels.bases = {present(period.SegmentBase), present(set.SegmentBase),
                  present(rep.SegmentBase)};
  return levels;
}

TemplateView nearestTemplate(const SegmentInfoLevels& levels) {
  // The caller must know that a template exists, since a null is dereferenced here otherwise.
  // Attributes missing from this template stay empty even where a higher level sets them.
  return viewOf(*SegmentInfoLevels::nearest(levels.templates));
}

TemplateView mergedTemplate(const SegmentInfoLevels& levels) {
  TemplateView view;
  view.Media = inherited(levels.templates, &xSegmentTemplate::Media);
  view.Init = inherited(levels.templates, &xSegmentTemplate::Init);
  view.Duration = inherited(levels.templates, &xSegmentTemplate::Duration);
  view.Timescale = inherited(levels.templates, &xSegmentTemplate::Timescale);
  view.StartNumber = inherited(levels.templates, &xSegmentTemplate::StartNumber);
  view.PresentationTimeOffset =
      inherited(levels.templates, &xSegmentTemplate::PresentationTimeOffset);
  // The mere presence of a timeline ends the search, so an empty one on the representation hides a
  // filled one on its set.
  for (auto it = levels.templates.rbegin(); it != levels.templates.rend(); ++it) {
    if (*it && (*it)->SegmentTimeline) {
      view.SegmentTimeline = &*(*it)->SegmentTimeline;
      break;
    }
  }
  return view;
}

bool sameFiles(const TemplateView& a, const TemplateView& b) {
  // Patterns are compared as text, numbers as values with the same fallbacks that
  // expandTemplateRefs uses. The start number counts even if the pattern has no $Number$, so false
  // can also be returned for equal files.
  if (a.Media != b.Media || a.Init != b.Init) return false;
  if (toInt(a.StartNumber, 1) != toInt(b.StartNumber, 1)) return false;
  const bool aTimeline = a.SegmentTimeline && !a.SegmentTimeline->S.empty();
  const bool bTimeline = b.SegmentTimeline && !b.SegmentTimeline->S.empty();
  // A timeline's open repeats end at the period's end, which the timescale and the offset place.
  if (aTimeline || bTimeline) {
    // Compares the address of the timeline, not its entries: equal timelines in two different
    // records count as different.
    return a.SegmentTimeline == b.SegmentTimeline &&
           toInt(a.Timescale, 1) == toInt(b.Timescale, 1) &&
           toInt(a.PresentationTimeOffset, 0) == toInt(b.PresentationTimeOffset, 0);
  }
  // Duration mode: the count follows from the duration in seconds.
  return toInt(a.Duration, 0) == toInt(b.Duration, 0) &&
         toInt(a.Timescale, 1) == toInt(b.Timescale, 1);
}

ListView nearestList(const SegmentInfoLevels& levels) {
  const xSegmentList* list = SegmentInfoLevels::nearest(levels.lists);
  return ListView{present(list->Initialization), &list->SegmentURLs};
}

ListView mergedList(const SegmentInfoLevels& levels) {
  // Starting from the nearest list keeps SegmentURLs non-null even when no list holds a segment.
  ListView view{nullptr, &SegmentInfoLevels::nearest(levels.lists)->SegmentURLs};
  if (const xSegmentList* withInit =
          nearestWith(levels.lists, [](const xSegmentList& l) { return l.Initialization.has_value(); }))
    view.Initialization = &*withInit->Initialization;
  if (const xSegmentList* withURLs =
          nearestWith(levels.lists, [](const xSegmentList& l) { return !l.SegmentURLs.empty(); }))
    view.SegmentURLs = &withURLs->SegmentURLs;
  return view;
}

const xInitialization* baseInitialization(const SegmentInfoLevels& levels) {
  const xSegmentBase* base =
      nearestWith(levels.bases, [](const xSegmentBase& b) { return b.Initialization.has_value(); });
  return base ? &*base->Initialization : nullptr;
}

SegmentInfoLevels withoutPeriod(const SegmentInfoLevels& levels) {
  SegmentInfoLevels own = levels;
  own.templates[0] = nullptr;
  own.lists[0] = nullptr;
  own.bases[0] = nullptr;
  return own;
}

Addressing ownChoice(const SegmentInfoLevels& levels, bool hasBaseURL) {
  const SegmentInfoLevels own = withoutPeriod(levels);
  if (own.hasTemplate()) return Addressing::Template;
  if (own.hasList()) return Addressing::List;
  if (!hasBaseURL) return Addressing::None;
  // Asks about all three levels, period included: with only a period template the answer is None,
  // with only a period SegmentBase it is File.
  const Addressing player = playerChoice(levels, hasBaseURL);
  return player == Addressing::Template || player == Addressing::List ? Addressing::None
                                                                      : Addressing::File;
}

Addressing playerChoice(const SegmentInfoLevels& levels, bool hasBaseURL) {
  // A list wins over a template here, while ownChoice prefers the template.
  if (levels.hasBase()) return Addressing::Base;
  if (levels.hasList()) return Addressing::List;
  if (levels.hasTemplate()) return Addressing::Template;
  return hasBaseURL ? Addressing::File : Addressing::None;
}

}  // namespace plenvik
