// The shape of a manifest's text: its levels (the root, periods, adaptation sets,
// representations), their BaseURLs and segment information, and every other text a rewrite may
// change, each with its byte positions. Elements are matched by local name as the manifest
// decoder matches them, so both see the same levels in the same order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/model.h"
#include "manifest/xml_scan.h"

namespace plenvik {

// One element as written: where it stands, its name and its start tag's attributes.
struct ElementText {
  Span whole;     // from "<" of the start tag to the end of the end tag
  Span startTag;  // the start tag (the whole element when it is empty-element)
  std::string_view qname;
  bool selfClosing = false;
  bool closed = false;  // its end was read: `whole` is the whole element
  std::vector<XmlAttribute> attributes;
};

// A URL-valued attribute: where its value stands and whether a rewrite may replace it.
struct UrlAttribute {
  Span value;
  bool rewritable = false;  // written name="value"; other spellings stay as written
  std::string text;         // the value as a reader sees it
};

struct BaseURLText {
  Span whole;
  Span content;
  bool rewritable = false;  // <BaseURL>text</BaseURL>, no prefix, no markup inside
  std::string text;         // the element's own character data, as the decoder reads it
};

struct TemplateElement {
  ElementText element;
  std::optional<UrlAttribute> media;
  std::optional<UrlAttribute> init;
  std::vector<Span> timelines;  // SegmentTimeline elements, whole
};

// Segment URLs can be millions: positions only, the text is decoded when needed.
struct SegmentURLText {
  uint32_t begin = 0;  // the media value; begin == end with `present` unset: no media
  uint32_t end = 0;
  bool present = false;
  bool rewritable = false;
};

struct ListElement {
  ElementText element;
  std::optional<UrlAttribute> init;  // Initialization@sourceURL
  std::vector<SegmentURLText> urls;
};

struct BaseElement {
  ElementText element;
  std::optional<UrlAttribute> init;  // Initialization@sourceURL
};

// The segment information of one level: every element of a kind, in document order, and the
// record they decode into together (later attributes win, as in the decoder).
struct TemplateInfo {
  std::vector<TemplateElement> elements;
  std::optional<xSegmentTemplate> record;  // its timeline, when any, is filled on demand
};
struct ListInfo {
  std::vector<ListElement> elements;
  std::optional<xSegmentList> record;  // the Initialization only; the URLs stay in `elements`
};
struct BaseInfo {
  std::vector<BaseElement> elements;
  std::optional<xSegmentBase> record;
};

struct Level {
  enum class Kind { Root, Period, Set, Representation } kind = Kind::Root;
  std::optional<ElementText> element;  // none for the root of a document whose root is a Period
  std::vector<BaseURLText> bases;
  TemplateInfo templates;
  ListInfo lists;
  BaseInfo segmentBases;
  std::vector<std::unique_ptr<Level>> children;
  Level* parent = nullptr;

  // What the decoder reads besides: the root's presentation duration, a period's start,
  // duration and link, a representation's id and bandwidth.
  std::string presentationDuration;
  std::string start;
  std::string duration;
  std::string id;
  std::string bandwidth;
  std::string xlinkHref;  // only from an href in the XLink namespace
  std::optional<UrlAttribute> link;  // that href as written
  // Namespace declarations in scope at a period's start tag from its ancestors, prefix ("" for
  // the default namespace) to name: what the period needs when it is written elsewhere.
  std::vector<std::pair<std::string, std::string>> inheritedNamespaces;
};

// A text matched by the plain rewriting rules rather than by its place in the levels: an
// absolute http(s) URL in an attribute of a URL name (url_attributes.h), in a BaseURL that is
// not a level's, or in a comment.
struct LooseText {
  enum class Kind { Attribute, BaseURL, Comment } kind = Kind::Attribute;
  Span span;               // the attribute value, the element text, or the comment's content
  const Level* level;      // the innermost level around it
  bool inTemplate = false;  // an attribute of a SegmentTemplate element: a template
};

struct Skeleton {
  std::unique_ptr<Level> root;  // null when the text holds no element
  std::vector<LooseText> loose;
};

// Reads the shape of a manifest's text. Stops quietly at markup it cannot read; what it has
// read until then stays valid.
Skeleton readSkeleton(std::string_view text);

}  // namespace plenvik
