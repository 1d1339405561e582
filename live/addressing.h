// How a live capture names one representation's segments in one reading of the manifest: the
// players' choice among a SegmentBase, a list and a template (a list wins over a template), the
// timing the availability rules read, and each segment's URL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "manifest/live_timing.h"
#include "manifest/model.h"
#include "manifest/presentation.h"

namespace plenvik {

struct LiveAddressing {
  SegmentTiming timing;
  std::string base;
  std::string media;  // a template's pattern; empty for a list
  std::string initURL;
  const std::vector<xSegmentURL>* list = nullptr;  // into the reading it came from
  std::string id;
  std::string bandwidth;
};

// By the players' reading, against their base. None for a representation of one file (a
// SegmentBase, a BaseURL file, or nothing to address segments with): the copy fetches it as
// written.
std::optional<LiveAddressing> liveAddressingOf(const RepresentationModel& rep);

// The URL of one segment; empty when a list has no entry for it.
std::string liveSegmentURL(const LiveAddressing& addressing, const TimedSegment& timed);

// What a set carries, as the ledger tells tracks apart: its kind, else its contentType as
// written, else its place in the period.
std::string trackKind(const AdaptationSetModel& set, size_t index);

}  // namespace plenvik
