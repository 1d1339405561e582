// DASH inheritance of segment information. SegmentTemplate, SegmentList and SegmentBase may stand
// at Period, AdaptationSet and Representation level; what a representation reads depends on the
// reader. Some take the nearest element of a kind whole; others (and the DASH rules) take each
// attribute and child from the nearest level that has it. Both readings are given here, so that
// enumeration can fetch what either kind of player asks for.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/model.h"
#include "manifest/template.h"

namespace plenvik {

// The segment information of one representation's three levels, the period first; null where a
// level has none of a kind.
struct SegmentInfoLevels {
  std::array<const xSegmentTemplate*, 3> templates{};
  std::array<const xSegmentList*, 3> lists{};
  std::array<const xSegmentBase*, 3> bases{};

  bool hasTemplate() const { return nearest(templates) != nullptr; }
  bool hasList() const { return nearest(lists) != nullptr; }
  bool hasBase() const { return nearest(bases) != nullptr; }

  template <typename T>
  static const T* nearest(const std::array<const T*, 3>& levels) {
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
      if (*it) return *it;
    }
    return nullptr;
  }
};

// Whether a representation has a BaseURL that can name its file: its own or its set's (a
// period's does not count). For the decoded records and the rewriting's levels alike.
template <typename Bases>
bool hasBaseURL(const Bases& setBases, const Bases& repBases) {
  return !repBases.empty() || !setBases.empty();
}

SegmentInfoLevels segmentInfoOf(const xPeriod& period, const xAdaptationSet& set,
                                const xRepresentation& rep);

// The nearest template alone. Only when the levels hold a template.
TemplateView nearestTemplate(const SegmentInfoLevels& levels);
// Each attribute from the nearest template that sets it, the timeline from the nearest template
// that has one. Only when the levels hold a template.
TemplateView mergedTemplate(const SegmentInfoLevels& levels);
// Whether two readings of a template name the same files.
bool sameFiles(const TemplateView& a, const TemplateView& b);

// A segment list as one representation reads it.
struct ListView {
  const xInitialization* Initialization = nullptr;
  const std::vector<xSegmentURL>* SegmentURLs = nullptr;  // never null in a view made here
};

// The nearest list alone. Only when the levels hold a list.
ListView nearestList(const SegmentInfoLevels& levels);
// The nearest Initialization of any list, and the segments of the nearest list that has any.
// Only when the levels hold a list.
ListView mergedList(const SegmentInfoLevels& levels);

// How a representation's segments are addressed.
enum class Addressing { None, Template, List, Base, File };

// The tool's own reading: the representation's and its set's levels only, each element taken
// whole; a template, else a list, else the BaseURL file (when the representation or its set has
// a BaseURL). Where that file is named only because a period's template or list, which players
// read, is not looked at, the BaseURL is a base and nothing is fetched for it (None).
Addressing ownChoice(const SegmentInfoLevels& levels, bool hasBaseURL);
// The levels the own reading looks at: the period's are left out.
SegmentInfoLevels withoutPeriod(const SegmentInfoLevels& levels);
// Players inherit each attribute and child across the three levels, then look for a
// SegmentBase first, then a list, then a template.
Addressing playerChoice(const SegmentInfoLevels& levels, bool hasBaseURL);

// The nearest level whose element satisfies `has`, or null.
template <typename T, typename Has>
const T* nearestWith(const std::array<const T*, 3>& levels, Has has) {
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (*it && has(**it)) return *it;
  }
  return nullptr;
}

// The first non-empty value of `field` from the nearest level down; an empty attribute counts
// as absent, as it does everywhere in the records.
template <typename T>
std::string_view inherited(const std::array<const T*, 3>& levels, std::string T::*field) {
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (*it && !((**it).*field).empty()) return (**it).*field;
  }
  return {};
}

// The Initialization of the nearest SegmentBase that has one, or null.
const xInitialization* baseInitialization(const SegmentInfoLevels& levels);

}  // namespace plenvik
