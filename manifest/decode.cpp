#include "manifest/decode.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "manifest/xml_names.h"
#include "manifest/xml_scan.h"
#include "platform/format.h"
#include "platform/text.h"

namespace plenvik {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// One attribute of a start tag, as the record setters see it.
struct Attr {
  std::string_view local;
  const char* value;
  bool xlink;  // the attribute's prefix is bound to the XLink namespace
};

// --- which attribute fills which field -------------------------------------------------------

void setAttr(xMPD* r, const Attr& a) {
  if (a.local == "mediaPresentationDuration")
    r->MediaPresentationDuration = a.value;
  else if (a.local == "type")
    r->Type = a.value;
  else if (a.local == "availabilityStartTime")
    r->AvailabilityStartTime = a.value;
  else if (a.local == "publishTime")
    r->PublishTime = a.value;
  else if (a.local == "minimumUpdatePeriod")
    r->MinimumUpdatePeriod = a.value;
  else if (a.local == "timeShiftBufferDepth")
    r->TimeShiftBufferDepth = a.value;
}
void setAttr(xPeriod* r, const Attr& a) {
  if (a.local == "href") {
    if (a.xlink) r->XlinkHref = a.value;
  } else if (a.local == "duration") {
    r->Duration = a.value;
  } else if (a.local == "start") {
    r->Start = a.value;
  } else if (a.local == "id") {
    r->ID = a.value;
  }
}
// The attributes that sets and representations share.
template <typename Level>
bool setCommonAttr(Level* r, const Attr& a) {
  if (a.local == "mimeType")
    r->MimeType = a.value;
  else if (a.local == "codecs")
    r->Codecs = a.value;
  else if (a.local == "width")
    r->Width = a.value;
  else if (a.local == "height")
    r->Height = a.value;
  else if (a.local == "frameRate")
    r->FrameRate = a.value;
  else
    return false;
  return true;
}
void setAttr(xAdaptationSet* r, const Attr& a) {
  if (setCommonAttr(r, a)) return;
  if (a.local == "contentType")
    r->ContentType = a.value;
  else if (a.local == "lang")
    r->Lang = a.value;
}
void setAttr(xRepresentation* r, const Attr& a) {
  if (setCommonAttr(r, a)) return;
  if (a.local == "id")
    r->ID = a.value;
  else if (a.local == "bandwidth")
    r->Bandwidth = a.value;
}
// The timing attributes that templates and lists share.
template <typename SegmentInfo>
void setTimingAttr(SegmentInfo* r, const Attr& a) {
  if (a.local == "duration")
    r->Duration = a.value;
  else if (a.local == "timescale")
    r->Timescale = a.value;
  else if (a.local == "startNumber")
    r->StartNumber = a.value;
  else if (a.local == "presentationTimeOffset")
    r->PresentationTimeOffset = a.value;
  else if (a.local == "availabilityTimeOffset")
    r->AvailabilityTimeOffset = a.value;
}
void setAttr(xSegmentTemplate* r, const Attr& a) {
  if (a.local == "media")
    r->Media = a.value;
  else if (a.local == "initialization")
    r->Init = a.value;
  else
    setTimingAttr(r, a);
}
void setAttr(xSegmentTimeline*, const Attr&) {}
void setAttr(xS*, const Attr&) {}  // an S element's attributes go to its timeline (addEntry)
void setAttr(xSegmentList* r, const Attr& a) { setTimingAttr(r, a); }
void setAttr(xSegmentBase*, const Attr&) {}
void setAttr(xInitialization* r, const Attr& a) {
  if (a.local == "sourceURL") r->SourceURL = a.value;
}
void setAttr(xSegmentURL* r, const Attr& a) {
  if (a.local == "media") r->Media = a.value;
}
void setAttr(xBaseURL*, const Attr&) {}
void setAttr(xLocation*, const Attr&) {}
void setAttr(xUTCTiming* r, const Attr& a) {
  if (a.local == "schemeIdUri")
    r->SchemeIDURI = a.value;
  else if (a.local == "value")
    r->Value = a.value;
}
void setAttr(xContentProtection* r, const Attr& a) {
  if (a.local == "schemeIdUri") r->SchemeIDURI = a.value;
}
void setAttr(xDescriptor* r, const Attr& a) {
  if (a.local == "schemeIdUri")
    r->SchemeIDURI = a.value;
  else if (a.local == "value")
    r->Value = a.value;
}

// --- which child element fills which field ---------------------------------------------------

using Record = std::variant<xMPD*, xPeriod*, xAdaptationSet*, xRepresentation*, xSegmentTemplate*,
                            xSegmentTimeline*, xS*, xSegmentList*, xSegmentBase*, xInitialization*,
                            xSegmentURL*, xBaseURL*, xContentProtection*, xLocation*, xUTCTiming*,
                            xDescriptor*>;

// A repeated optional element decodes into the record of its first occurrence again.
template <typename T>
T* reuse(std::optional<T>& slot) {
  if (!slot) slot.emplace();
  return &*slot;
}

std::optional<Record> openChild(xMPD* r, std::string_view name) {
  if (name == "BaseURL") return &r->BaseURLs.emplace_back();
  if (name == "Period") return &r->Periods.emplace_back();
  if (name == "Location") return &r->Locations.emplace_back();
  if (name == "UTCTiming") return &r->UTCTimings.emplace_back();
  return std::nullopt;
}
// Segment information at any of the three levels that may carry it.
template <typename Level>
std::optional<Record> openSegmentInfo(Level* r, std::string_view name) {
  if (name == "SegmentTemplate") return reuse(r->SegmentTemplate);
  if (name == "SegmentList") return reuse(r->SegmentList);
  if (name == "SegmentBase") return reuse(r->SegmentBase);
  return std::nullopt;
}

std::optional<Record> openChild(xPeriod* r, std::string_view name) {
  if (name == "BaseURL") return &r->BaseURLs.emplace_back();
  if (auto info = openSegmentInfo(r, name)) return info;
  if (name == "AdaptationSet") return &r->AdaptationSets.emplace_back();
  if (name == "ContentProtection") return &r->ContentProtection.emplace_back();
  return std::nullopt;
}
std::optional<Record> openChild(xAdaptationSet* r, std::string_view name) {
  if (name == "BaseURL") return &r->BaseURLs.emplace_back();
  if (auto info = openSegmentInfo(r, name)) return info;
  if (name == "Representation") return &r->Representations.emplace_back();
  if (name == "ContentProtection") return &r->ContentProtection.emplace_back();
  if (name == "Role") return &r->Roles.emplace_back();
  if (name == "Accessibility") return &r->Accessibilities.emplace_back();
  if (name == "EssentialProperty") return &r->EssentialProperties.emplace_back();
  return std::nullopt;
}
std::optional<Record> openChild(xRepresentation* r, std::string_view name) {
  if (name == "BaseURL") return &r->BaseURLs.emplace_back();
  if (auto info = openSegmentInfo(r, name)) return info;
  if (name == "ContentProtection") return &r->ContentProtection.emplace_back();
  return std::nullopt;
}
std::optional<Record> openChild(xSegmentTemplate* r, std::string_view name) {
  if (name == "SegmentTimeline") return reuse(r->SegmentTimeline);
  return std::nullopt;
}
std::optional<Record> openChild(xSegmentList* r, std::string_view name) {
  if (name == "Initialization") return reuse(r->Initialization);
  if (name == "SegmentTimeline") return reuse(r->SegmentTimeline);
  if (name == "SegmentURL") return &r->SegmentURLs.emplace_back();
  return std::nullopt;
}
std::optional<Record> openChild(xSegmentBase* r, std::string_view name) {
  if (name == "Initialization") return reuse(r->Initialization);
  return std::nullopt;
}
// Leaves: their child elements are skipped, which also keeps a child's text out of a BaseURL.
template <typename Leaf>
std::optional<Record> openChild(Leaf*, std::string_view) {
  return std::nullopt;
}

// --- the expat driver -----------------------------------------------------------------------

bool isPredefinedEntity(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// The first reference in raw markup to an entity that XML does not predefine, or empty.
std::string_view firstForeignEntityReference(std::string_view raw) {
  for (size_t at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1)) {
    const size_t end = raw.find(';', at);
    if (end == std::string_view::npos) return raw.substr(at);
    const std::string_view name = raw.substr(at + 1, end - at - 1);
    if (!name.starts_with('#') && !isPredefinedEntity(name)) return raw.substr(at, end - at + 1);
  }
  return {};
}

class Decoder {
 public:
  explicit Decoder(xMPD& out) : out_(out) {}

  Status run(std::string_view body) {
    if (body.empty()) return Error("empty document");
    // Expat honours a UTF-16 byte order mark even when told the encoding is UTF-8.
    if (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF")) {
      return Error("unsupported encoding UTF-16 (only UTF-8 is read)");
    }
    // Forcing UTF-8 keeps expat from transcoding a document that declares another encoding;
    // such a declaration is refused in xmlDecl.
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                        &XML_ParserFree);
    if (!parser) return Error("out of memory creating the XML parser");
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Decoder::onStart, &Decoder::onEnd);
    XML_SetCharacterDataHandler(parser_, &Decoder::onText);
    XML_SetXmlDeclHandler(parser_, &Decoder::onXmlDecl);
    XML_SetStartDoctypeDeclHandler(parser_, &Decoder::onDoctype);
    XML_SetSkippedEntityHandler(parser_, &Decoder::onSkippedEntity);
    // A default handler turns off expansion of declared entities in content: their references
    // reach it instead, and are refused there, so entity bombs never expand.
    XML_SetDefaultHandler(parser_, &Decoder::onDefault);
    // External entities are never loaded: no external entity handler is installed.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    // Entities inside attribute values are expanded before any handler can refuse them; expat's
    // own amplification guard (on by default since 2.4) bounds that work to a few megabytes.

    // Fed a megabyte at a time: expat copies what it is given into a buffer of its own, which for
    // a whole 10 MB manifest at once was a fresh 16 MB block.
    constexpr size_t kChunk = size_t{1} << 20;
    size_t offset = 0;
    do {
      const size_t len = std::min(kChunk, body.size() - offset);
      const bool last = offset + len == body.size();
      const XML_Status status = XML_Parse(parser_, body.data() + offset, static_cast<int>(len),
                                          last ? XML_TRUE : XML_FALSE);
      offset += len;
      if (failure_) return Error(*failure_);
      if (status != XML_STATUS_OK) {
        if (rootDone_) return std::nullopt;  // stopped on purpose at the root's end tag
        return Error(syntaxError(XML_ErrorString(XML_GetErrorCode(parser_))));
      }
    } while (offset < body.size() && !rootDone_);
    if (!rootDone_) return Error(syntaxError("no element found"));
    return std::nullopt;
  }

 private:
  struct Frame {
    Record record;
    size_t declarations;  // prefixes this element declared, last in declared_
  };

  std::string syntaxError(std::string_view what) const {
    return format("XML syntax error on line %lu, column %lu: %.*s",
                  static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)),
                  static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser_)) + 1,
                  static_cast<int>(what.size()), what.data());
  }

  void fail(std::string text) {
    if (failure_) return;
    failure_ = std::move(text);
    XML_StopParser(parser_, XML_FALSE);
  }

  // Only the five predefined entities are read; declared and external ones never expand.
  void refuseEntity(std::string_view ref) {
    fail(
        syntaxError(format("reference to entity %.*s, which is not one of the five predefined ones",
                           static_cast<int>(ref.size()), ref.data())));
  }

  bool stopped() const { return failure_.has_value() || rootDone_; }

  // Expat runs without its namespace mode: that mode refuses documents using an undeclared
  // prefix, which real manifests do (cenc:default_KID, yt:...). Prefixes are resolved here instead.
  // The namespace that `prefix` is bound to by the declarations in scope, if any.
  std::optional<std::string_view> namespaceOf(std::string_view prefix) const {
    if (const auto it = scopes_.find(prefix); it != scopes_.end())
      return std::string_view(it->second.back());
    if (prefix == "xml") return kXmlNamespace;
    return std::nullopt;
  }

  // Only attributes written in the tag count, not defaults that a DOCTYPE adds; expat puts those
  // after the written ones.
  size_t writtenAttributes(const XML_Char** atts) const {
    const int written = XML_GetSpecifiedAttributeCount(parser_);
    if (written >= 0) return static_cast<size_t>(written);
    size_t n = 0;
    while (atts[n]) n += 2;
    return n;
  }

  size_t declareNamespaces(const XML_Char** atts, size_t count) {
    size_t added = 0;
    for (size_t i = 0; i < count; i += 2) {
      const std::string_view name = atts[i];
      if (name.starts_with("xmlns:")) {
        declared_.emplace_back(name.substr(6));
        scopes_[declared_.back()].emplace_back(atts[i + 1]);
        ++added;
      }
    }
    return added;
  }

  void applyAttributes(Record record, const XML_Char** atts, size_t count) const {
    for (size_t i = 0; i < count; i += 2) {
      const std::string_view name = atts[i];
      if (isNamespaceDeclaration(name)) continue;
      Attr attr{localNameOf(name), atts[i + 1], false};
      if (attr.local == "href") {
        const std::string_view prefix = prefixOf(name);
        if (!prefix.empty()) attr.xlink = namespaceOf(prefix) == kXlinkNamespace;
      }
      std::visit([&](auto* r) { setAttr(r, attr); }, record);
    }
  }

  // An S element's t, d and r, which the timeline packs as they are written.
  static void addEntry(xSegmentTimeline& timeline, const XML_Char** atts, size_t count) {
    std::string_view t, d, r;
    for (size_t i = 0; i < count; i += 2) {
      const std::string_view name = atts[i];
      if (isNamespaceDeclaration(name)) continue;
      const std::string_view local = localNameOf(name);
      if (local == "t")
        t = atts[i + 1];
      else if (local == "d")
        d = atts[i + 1];
      else if (local == "r")
        r = atts[i + 1];
    }
    timeline.S.push_back(t, d, r);
  }

  // Expat expands declared entities inside attribute values before any handler sees them, so
  // once a document has a DOCTYPE the raw start tag is checked for references of its own.
  bool refusesRawTag() {
    if (!sawDoctype_) return false;
    rawTag_.clear();
    capturingRaw_ = true;
    XML_DefaultCurrent(parser_);
    capturingRaw_ = false;
    const std::string_view ref = firstForeignEntityReference(rawTag_);
    if (ref.empty()) return false;
    refuseEntity(ref);
    return true;
  }

  void start(const XML_Char* qname, const XML_Char** atts) {
    if (stopped() || refusesRawTag()) return;
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return;
    }
    const std::string_view local = localNameOf(qname);
    std::optional<Record> record;
    xSegmentTimeline* entryOf = nullptr;
    if (frames_.empty()) {
      // A remote period document has a Period as its root: it stands for that one period.
      if (local == "Period")
        record = &out_.Periods.emplace_back();
      else
        record = &out_;
    } else if (auto* const* timeline = std::get_if<xSegmentTimeline*>(&frames_.back().record)) {
      // A timeline may hold millions of entries: each goes into the timeline's packed store
      // straight from the tag's attributes. Their children, like a leaf's, are skipped.
      if (local == "S") {
        record = &entry_;
        entryOf = *timeline;
      }
    } else {
      record =
          std::visit([&](auto* parent) { return openChild(parent, local); }, frames_.back().record);
    }
    if (!record) {
      skipDepth_ = 1;
      return;
    }
    const size_t count = writtenAttributes(atts);
    const size_t added = declareNamespaces(atts, count);
    if (entryOf) {
      addEntry(*entryOf, atts, count);
    } else {
      applyAttributes(*record, atts, count);
    }
    frames_.push_back(Frame{*record, added});
  }

  void end() {
    if (stopped()) return;
    if (skipDepth_ > 0) {
      --skipDepth_;
      return;
    }
    for (size_t n = frames_.back().declarations; n > 0; --n) {
      const auto scope = scopes_.find(declared_.back());
      scope->second.pop_back();
      if (scope->second.empty()) scopes_.erase(scope);
      declared_.pop_back();
    }
    frames_.pop_back();
    if (frames_.empty()) {
      rootDone_ = true;
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  void text(const XML_Char* s, int len) {
    if (stopped() || skipDepth_ > 0 || frames_.empty()) return;
    if (auto* base = std::get_if<xBaseURL*>(&frames_.back().record)) {
      (*base)->Text.append(s, static_cast<size_t>(len));
    } else if (auto* location = std::get_if<xLocation*>(&frames_.back().record)) {
      (*location)->Text.append(s, static_cast<size_t>(len));
    }
  }

  void passedOver(const XML_Char* s, int len) {
    if (capturingRaw_) {
      rawTag_.append(s, static_cast<size_t>(len));
      return;
    }
    if (stopped()) return;
    // Inside the root, only a reference to a declared or external entity arrives here.
    if ((!frames_.empty() || skipDepth_ > 0) && len > 0 && s[0] == '&') {
      refuseEntity(std::string_view(s, static_cast<size_t>(len)));
    }
  }

  void xmlDecl(const XML_Char* version, const XML_Char* encoding) {
    if (version && std::strcmp(version, "1.0") != 0) {
      fail(syntaxError(format("unsupported XML version %s (only 1.0 is read)", version)));
    } else if (encoding && !equalsIgnoringAsciiCase(encoding, "UTF-8")) {
      fail(syntaxError(format("unsupported encoding %s (only UTF-8 is read)", encoding)));
    }
  }

  static void onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<Decoder*>(self)->start(name, atts);
  }
  static void onEnd(void* self, const XML_Char*) { static_cast<Decoder*>(self)->end(); }
  static void onText(void* self, const XML_Char* s, int len) {
    static_cast<Decoder*>(self)->text(s, len);
  }
  static void onDefault(void* self, const XML_Char* s, int len) {
    static_cast<Decoder*>(self)->passedOver(s, len);
  }
  static void onXmlDecl(void* self, const XML_Char* version, const XML_Char* encoding, int) {
    static_cast<Decoder*>(self)->xmlDecl(version, encoding);
  }
  static void onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Decoder*>(self)->sawDoctype_ = true;
  }
  static void onSkippedEntity(void* self, const XML_Char* name, int) {
    auto* d = static_cast<Decoder*>(self);
    if (!d->stopped()) d->refuseEntity(format("&%s;", name));
  }

  xMPD& out_;
  xS entry_;  // stands for an S element in its frame; the entry itself is in its timeline
  XML_Parser parser_ = nullptr;
  std::vector<Frame> frames_;
  // Namespace declarations in scope: prefix -> namespace names, innermost last. Only elements that
  // are decoded declare anything; skipped ones have no children that are read.
  std::map<std::string, std::vector<std::string>, std::less<>> scopes_;
  std::vector<std::string> declared_;  // prefixes in order of declaration, for leaving scopes
  size_t skipDepth_ = 0;               // depth inside an element that no field names
  bool rootDone_ = false;
  bool sawDoctype_ = false;
  bool capturingRaw_ = false;
  std::string rawTag_;
  std::optional<std::string> failure_;
};

}  // namespace

Status decodeMpd(std::string_view body, xMPD& out) { return Decoder(out).run(body); }

namespace {

// The text after the first `end` at or after `from`, or nothing when there is none.
std::optional<size_t> after(std::string_view text, size_t from, std::string_view end) {
  const size_t at = text.find(end, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at + end.size();
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past a DOCTYPE declaration, whose internal subset may hold ">" inside its brackets.
std::optional<size_t> afterDoctype(std::string_view text, size_t from) {
  int depth = 0;
  for (size_t at = from; at < text.size(); ++at) {
    if (text[at] == '[') ++depth;
    if (text[at] == ']' && depth > 0) --depth;
    if (text[at] == '>' && depth == 0) return at + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> notDashManifest(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  size_t at = 0;
  while (at < body.size() && isXmlSpace(body[at])) ++at;
  if (body.substr(at).starts_with("#EXTM3U")) return "is an HLS playlist, not a DASH manifest";
  for (;;) {
    while (at < body.size() && isXmlSpace(body[at])) ++at;
    const std::string_view rest = body.substr(at);
    if (!rest.starts_with("<")) return std::nullopt;
    std::optional<size_t> next;
    if (rest.starts_with("<?")) {
      next = after(body, at, "?>");
    } else if (rest.starts_with("<!--")) {
      next = after(body, at + 4, "-->");
    } else if (rest.starts_with("<!")) {
      next = afterDoctype(body, at);
    } else {
      size_t end = 1;
      while (end < rest.size() && end < 256 && !isXmlSpace(rest[end]) && rest[end] != '>' &&
             rest[end] != '/')
        ++end;
      const std::string_view name = rest.substr(1, end - 1);
      if (name.empty()) return std::nullopt;
      const size_t colon = name.rfind(':');
      const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
      if (local == "MPD") return std::nullopt;
      return "is not a DASH manifest: its root element is <" + std::string(name) + ">";
    }
    if (!next) return std::nullopt;
    at = *next;
  }
}

bool isDynamicManifest(std::string_view body) {
  XmlScanner scan(body);
  XmlItem item;
  while (scan.next(item)) {
    if (item.kind != XmlToken::StartTag) continue;
    for (const XmlAttribute& attr : item.attributes) {
      if (attr.name == "type") return attr.value.of(body) == "dynamic";
    }
    return false;
  }
  return false;
}


}  // namespace plenvik
