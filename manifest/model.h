// The records into which a manifest decodes: only the elements and attributes that lead to media
// URLs, segment counts and DRM schemes, and those a user tells representations apart by. Every value is the text as written in the document;
// conversion happens where a value is used.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "manifest/timeline_entries.h"
#include "platform/short_text.h"

namespace plenvik {

struct xBaseURL {
  std::string Text;  // the element's own character data, white space kept
};

// A URL where the presentation's manifest is to be read from now on (live presentations).
struct xLocation {
  std::string Text;
};

// How a live presentation's clock is read: a scheme and its value (a URL, or the time itself).
struct xUTCTiming {
  std::string SchemeIDURI;
  std::string Value;
};

struct xContentProtection {
  std::string SchemeIDURI;
};

// A descriptor of what a set holds: Role, Accessibility, EssentialProperty.
struct xDescriptor {
  std::string SchemeIDURI;
  std::string Value;
};

// One S element's attributes, as read; a timeline keeps its entries packed (TimelineEntries).
struct xS {
  ShortText T;
  ShortText D;
  ShortText R;
};

struct xSegmentTimeline {
  TimelineEntries S;
};

struct xSegmentTemplate {
  std::string Media;
  std::string Init;
  std::string Duration;
  std::string Timescale;
  std::string StartNumber;
  std::string PresentationTimeOffset;
  std::string AvailabilityTimeOffset;
  std::optional<xSegmentTimeline> SegmentTimeline;
};

struct xInitialization {
  std::string SourceURL;
};

struct xSegmentURL {
  std::string Media;
};

struct xSegmentList {
  std::string Duration;
  std::string Timescale;
  std::string StartNumber;
  std::string PresentationTimeOffset;
  std::string AvailabilityTimeOffset;
  std::optional<xSegmentTimeline> SegmentTimeline;
  std::optional<xInitialization> Initialization;
  std::vector<xSegmentURL> SegmentURLs;
};

// Single-segment addressing: the representation's BaseURL file, read by byte ranges; an
// Initialization with a sourceURL names a file of its own.
struct xSegmentBase {
  std::optional<xInitialization> Initialization;
};

// Segment information may stand at Period, AdaptationSet and Representation level; a
// representation inherits what the levels above it say (manifest/segment_info.h).
struct xRepresentation {
  std::string ID;
  std::string Bandwidth;
  // What a user chooses by; where a representation leaves one out, its set's holds.
  std::string MimeType;
  std::string Codecs;
  std::string Width;
  std::string Height;
  std::string FrameRate;
  std::vector<xBaseURL> BaseURLs;
  std::optional<xSegmentTemplate> SegmentTemplate;
  std::optional<xSegmentList> SegmentList;
  std::optional<xSegmentBase> SegmentBase;
  std::vector<xContentProtection> ContentProtection;
};

struct xAdaptationSet {
  std::string ContentType;
  std::string MimeType;
  std::string Lang;
  std::string Codecs;
  std::string Width;
  std::string Height;
  std::string FrameRate;
  std::vector<xDescriptor> Roles;
  std::vector<xDescriptor> Accessibilities;
  std::vector<xDescriptor> EssentialProperties;
  std::vector<xBaseURL> BaseURLs;
  std::optional<xSegmentTemplate> SegmentTemplate;
  std::optional<xSegmentList> SegmentList;
  std::optional<xSegmentBase> SegmentBase;
  std::vector<xRepresentation> Representations;
  std::vector<xContentProtection> ContentProtection;
};

struct xPeriod {
  std::string ID;
  std::string XlinkHref;  // only from an href in the XLink namespace
  std::string Duration;
  std::string Start;
  std::vector<xBaseURL> BaseURLs;
  std::optional<xSegmentTemplate> SegmentTemplate;
  std::optional<xSegmentList> SegmentList;
  std::optional<xSegmentBase> SegmentBase;
  std::vector<xAdaptationSet> AdaptationSets;
  std::vector<xContentProtection> ContentProtection;
};

// The document's root, whatever its name. A document whose root is itself a Period (the remote
// period an xlink:href leads to) decodes into an xMPD holding that one period.
struct xMPD {
  std::string MediaPresentationDuration;
  // Live presentations: type="dynamic" and the attributes and elements of their timing.
  std::string Type;
  std::string AvailabilityStartTime;
  std::string PublishTime;
  std::string MinimumUpdatePeriod;
  std::string TimeShiftBufferDepth;
  std::vector<xLocation> Locations;
  std::vector<xUTCTiming> UTCTimings;
  std::vector<xBaseURL> BaseURLs;
  std::vector<xPeriod> Periods;
};

}  // namespace plenvik
