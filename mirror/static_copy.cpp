#include "mirror/static_copy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "manifest/xml_scan.h"
#include "mirror/xml_text.h"
#include "platform/format.h"
#include "platform/text.h"

namespace plenvik {
namespace {

// What makes a presentation live, and what a player would refetch or resynchronise with.
constexpr std::array<std::string_view, 8> kLiveRootAttributes = {
    "type",           "availabilityStartTime", "publishTime",          "minimumUpdatePeriod",
    "timeShiftBufferDepth", "suggestedPresentationDelay", "availabilityEndTime",
    "mediaPresentationDuration"};
constexpr std::array<std::string_view, 3> kLiveRootElements = {"Location", "PatchLocation",
                                                               "UTCTiming"};
// A copied period has its own place on the timeline, and is in the document, not behind a link.
constexpr std::array<std::string_view, 5> kPeriodPlacement = {"id", "start", "duration", "href",
                                                              "actuate"};

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

using Attributes = std::vector<std::pair<std::string_view, std::string>>;

// The start tag of `tag` without the attributes `drop` names (by local name), with `add` after
// the others.
template <size_t N>
std::string startTag(std::string_view text, const XmlItem& tag,
                     const std::array<std::string_view, N>& drop, const Attributes& add,
                     bool close) {
  std::string out = "<" + std::string(tag.name);
  for (const XmlAttribute& attr : tag.attributes) {
    if (among(drop, localNameOf(attr.name)) && !attr.name.starts_with("xmlns")) continue;
    out += ' ';
    out += attr.whole.of(text);
  }
  for (const auto& [name, value] : add) {
    out += ' ';
    out += name;
    out += "=\"";
    appendEscapedAttribute(out, value);
    out += '"';
  }
  out += close ? "/>" : ">";
  return out;
}

std::string qualified(std::string_view prefix, std::string_view local) {
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

// One S per segment, each with its time: dash.js takes a list's file for a timeline entry by the
// S element's position, not the segment's, so a repeat count would play one file over and over.
void appendTimeline(std::string& out, std::string_view prefix,
                    const std::vector<CapturedSegment>& segments) {
  out += "<" + qualified(prefix, "SegmentTimeline") + ">";
  const std::string s = qualified(prefix, "S");
  for (const CapturedSegment& segment : segments) {
    out += format("<%s t=\"%lld\" d=\"%lld\"/>", s.c_str(), static_cast<long long>(segment.time),
                  static_cast<long long>(segment.duration));
  }
  out += "</" + qualified(prefix, "SegmentTimeline") + ">";
}

std::string segmentList(const CapturedTrack& track, std::string_view prefix) {
  std::string out = "<" + qualified(prefix, "SegmentList");
  out += format(" timescale=\"%lld\" presentationTimeOffset=\"%lld\">",
                static_cast<long long>(track.timescale),
                static_cast<long long>(track.presentationTimeOffset));
  if (!track.initURL.empty()) {
    out += "<" + qualified(prefix, "Initialization") + " sourceURL=\"";
    appendEscapedAttribute(out, track.initURL);
    out += "\"/>";
  }
  appendTimeline(out, prefix, track.segments);
  for (const CapturedSegment& segment : track.segments) {
    out += "<" + qualified(prefix, "SegmentURL") + " media=\"";
    appendEscapedAttribute(out, segment.url);
    out += "\"/>";
  }
  out += "</" + qualified(prefix, "SegmentList") + ">";
  return out;
}

bool isSegmentInformation(std::string_view local) {
  return local == "SegmentTemplate" || local == "SegmentList" || local == "SegmentBase";
}

// One period of the copy from the markup of the period it was captured from: its sets keep
// what they say about their media, its representations get their captured lists, and what is
// not captured goes.
class PeriodWriter {
 public:
  explicit PeriodWriter(const CapturedPeriod& period) : period_(period), text_(period.markup) {}

  std::string write() {
    XmlScanner scan(text_);
    XmlItem item;
    while (scan.next(item)) {
      if (skipping(item)) continue;
      switch (item.kind) {
        case XmlToken::StartTag:
          start(item);
          break;
        case XmlToken::EndTag:
          end(item);
          break;
        default:
          appendJoined(*sink_, item.whole.of(text_));
      }
    }
    return std::move(out_);
  }

 private:
  bool skipping(const XmlItem& item) {
    if (skip_ == 0) return false;
    if (item.kind == XmlToken::StartTag && !item.selfClosing) ++skip_;
    if (item.kind == XmlToken::EndTag) --skip_;
    return true;
  }

  void skipElement(const XmlItem& item) {
    if (!item.selfClosing) skip_ = 1;
  }

  // Whether a captured list is written in the period, or in one of its sets.
  bool listsIn(std::optional<size_t> set) const {
    return std::any_of(period_.tracks.begin(), period_.tracks.end(), [&](const CapturedTrack& t) {
      return !t.asWritten && (!set || t.set == *set);
    });
  }

  const CapturedTrack* trackAt(size_t set, size_t rep) const {
    for (const CapturedTrack& track : period_.tracks) {
      if (track.set == set && track.rep == rep) return &track;
    }
    return nullptr;
  }

  void start(const XmlItem& item) {
    const std::string_view local = localNameOf(item.name);
    const size_t depth = stack_.size();
    const bool asWritten = track_ && track_->asWritten;
    if (depth == 0) {
      Attributes placement = {{"id", period_.id}, {"start", secondsAsDuration(period_.start)}};
      if (period_.duration >= 0) placement.emplace_back("duration", secondsAsDuration(period_.duration));
      out_ += startTag(text_, item, kPeriodPlacement, placement, item.selfClosing);
    } else if (depth == 1 && local == "EventStream") {
      // Events keep times on the original timeline; the copy's periods start elsewhere.
      skipElement(item);
      return;
    } else if (depth == 1 && (local == "SegmentTemplate" || local == "SegmentList") &&
               listsIn(std::nullopt)) {
      // The captured lists replace what the levels above said; a reader that prefers an
      // inherited template to a representation's own list would read the original's files.
      skipElement(item);
      return;
    } else if (depth == 1 && local == "AdaptationSet") {
      ++set_;
      rep_ = 0;
      setBuffer_.clear();
      setKept_ = false;
      sink_ = &setBuffer_;
      if (item.selfClosing) {
        sink_ = &out_;
        return;
      }
      setBuffer_ += item.whole.of(text_);
    } else if (depth == 2 && stack_[1] == "AdaptationSet" &&
               (local == "SegmentTemplate" || local == "SegmentList") && listsIn(set_ - 1)) {
      skipElement(item);
      return;
    } else if (depth == 2 && local == "Representation") {
      track_ = trackAt(set_ - 1, rep_++);
      if (!track_ || (!track_->asWritten && track_->segments.empty())) {
        track_ = nullptr;
        skipElement(item);
        return;
      }
      setKept_ = true;
      if (item.selfClosing) {
        std::string tag(item.whole.of(text_));
        tag.erase(tag.rfind('/'), 1);
        *sink_ += tag;
        if (!track_->asWritten) *sink_ += segmentList(*track_, prefixOf(item.name));
        *sink_ += "</" + std::string(item.name) + ">";
        track_ = nullptr;
        return;
      }
      *sink_ += item.whole.of(text_);
    } else if (depth == 3 && stack_[2] == "Representation" && !asWritten &&
               isSegmentInformation(local)) {
      skipElement(item);
      return;
    } else {
      *sink_ += item.whole.of(text_);
    }
    if (!item.selfClosing) stack_.push_back(local);
  }

  void end(const XmlItem& item) {
    if (stack_.empty()) return;
    const std::string_view local = stack_.back();
    if (local == "Representation" && stack_.size() == 3 && track_) {
      if (!track_->asWritten) *sink_ += segmentList(*track_, prefixOf(item.name));
      track_ = nullptr;
    }
    *sink_ += item.whole.of(text_);
    if (local == "AdaptationSet" && stack_.size() == 2) {
      sink_ = &out_;
      if (setKept_) out_ += setBuffer_;
    }
    stack_.pop_back();
  }

  const CapturedPeriod& period_;
  std::string_view text_;
  std::string out_;
  std::string setBuffer_;  // an AdaptationSet is written only when a representation stays
  std::string* sink_ = &out_;
  std::vector<std::string_view> stack_;  // local names of the open elements
  int skip_ = 0;
  size_t set_ = 0;  // AdaptationSets seen
  size_t rep_ = 0;  // Representations seen in the current set
  bool setKept_ = false;
  const CapturedTrack* track_ = nullptr;
};

// What follows the root's end is no part of the document a reader reads: it stays as it was.
std::string keepRest(std::string& out, std::string_view manifest, const XmlItem& rootEnd) {
  out += manifest.substr(rootEnd.whole.end);
  return std::move(out);
}

}  // namespace

std::string secondsAsDuration(double seconds) {
  return format("PT%.3fS", std::max(0.0, seconds));
}

std::string writeStaticCopy(std::string_view manifest, const std::vector<CapturedPeriod>& periods,
                            double duration) {
  std::string out;
  XmlScanner scan(manifest);
  XmlItem item;
  size_t depth = 0;
  int skip = 0;
  bool periodsWritten = false;
  const auto writePeriods = [&] {
    if (periodsWritten) return;
    periodsWritten = true;
    for (const CapturedPeriod& period : periods) out += PeriodWriter(period).write();
  };
  while (scan.next(item)) {
    if (skip > 0) {
      if (item.kind == XmlToken::StartTag && !item.selfClosing) ++skip;
      if (item.kind == XmlToken::EndTag) --skip;
      continue;
    }
    if (item.kind == XmlToken::StartTag) {
      const std::string_view local = localNameOf(item.name);
      if (depth == 0) {
        Attributes timing = {{"type", "static"}};
        if (std::isfinite(duration) && duration >= 0)
          timing.emplace_back("mediaPresentationDuration", secondsAsDuration(duration));
        out += startTag(manifest, item, kLiveRootAttributes, timing, item.selfClosing);
        if (item.selfClosing) return keepRest(out, manifest, item);
      } else if (depth == 1 && (local == "Period" || among(kLiveRootElements, local))) {
        if (local == "Period") writePeriods();
        if (!item.selfClosing) skip = 1;
        continue;
      } else {
        out += item.whole.of(manifest);
      }
      if (!item.selfClosing) ++depth;
    } else if (item.kind == XmlToken::EndTag) {
      if (depth == 1) writePeriods();
      out += item.whole.of(manifest);
      if (depth > 0) --depth;
      if (depth == 0) return keepRest(out, manifest, item);
    } else {
      appendJoined(out, item.whole.of(manifest));
    }
  }
  return out;
}

}  // namespace plenvik

namespace plenvik {

std::vector<std::string_view> periodMarkups(std::string_view manifest) {
  std::vector<std::string_view> found;
  XmlScanner scan(manifest);
  XmlItem item;
  size_t depth = 0;
  size_t begin = 0;
  while (scan.next(item)) {
    if (item.kind == XmlToken::StartTag) {
      if (depth == 0 && item.selfClosing) break;  // a root of no periods
      if (depth == 1 && localNameOf(item.name) == "Period") {
        if (item.selfClosing) {
          found.push_back(item.whole.of(manifest));
          continue;
        }
        begin = item.whole.begin;
      }
      if (!item.selfClosing) ++depth;
    } else if (item.kind == XmlToken::EndTag) {
      if (depth == 2 && localNameOf(item.name) == "Period")
        found.push_back(manifest.substr(begin, item.whole.end - begin));
      if (depth > 0) --depth;
      if (depth == 0) break;  // a reader reads no further than the root's end
    }
  }
  return found;
}

}  // namespace plenvik
