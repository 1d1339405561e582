/*
 * Reads an XML manifest once, front to back, into a tree of levels (root, period, set,
 * representation), noting on each level the templates, lists, bases and BaseURLs that belong to it
 * and where they stand in the text. A stack holds one frame per open element: a start tag takes
 * its role from the frame above it and records attributes, and closing the element adds what is
 * known only then, such as its full extent. Comments and absolute URLs the tree does not hold go
 * to a flat list of loose texts. Reading stops when the root closes or the scanner yields no more,
 * and what was gathered by then is returned.
 */
#include "mirror/skeleton.h"

#include <limits>

#include "manifest/xml_names.h"
#include "mirror/namespace_scope.h"
#include "mirror/skeleton_roles.h"
#include "mirror/url_attributes.h"
#include "mirror/xml_text.h"
#include "platform/text.h"

namespace plenvik {
namespace {

// What must be remembered about an open element until it closes. Frames are pushed by start() and
// taken off by finish(), so the last one is the innermost open element.
struct Frame {
  Role role = Role::Other;
  Level* level = nullptr;  // the innermost level around the element (itself, for a level)
  std::string_view qname;
  size_t declarations = 0;  // namespace declarations this element made
  size_t contentBegin = 0;  // BaseURL: where its content starts
  bool markupInside = false;
  std::string text;  // BaseURL: its own character data so far
  size_t tagBegin = 0;
  bool selfClosing = false;
};

// Until this runs, `whole` covers just the start tag and `closed` is false. An element the text
// breaks off in stays that way, and segmentListFor then leaves it alone.
void closeElement(ElementText& element, Span whole) {
  element.whole = whole;
  element.closed = true;
}

// The last attribute of `item` with local name `local` (declarations aside), or null.
const XmlAttribute* lastNamed(const XmlItem& item, std::string_view local) {
  // Later matches overwrite earlier ones. The pointer leads into `item.attributes`, so it holds
  // only until the scanner fills the item again.
  const XmlAttribute* found = nullptr;
  for (const XmlAttribute& a : item.attributes) {
    if (!isNamespaceDeclaration(a.name) && localNameOf(a.name) == local) found = &a;
  }
  return found;
}

ElementText elementOf(const XmlItem& item) {
  return ElementText{item.whole, item.whole, item.name, item.selfClosing, false, item.attributes};
}

// Good for one run: run() moves the result out and leaves done_ set.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  Skeleton run() {
    // SegmentURL positions are stored in 32 bits, so a text they could not address gives an empty
    // skeleton with no root.
    if (text_.size() >= std::numeric_limits<uint32_t>::max()) return std::move(out_);
    XmlScanner scanner(text_);
    XmlItem item;
    while (!done_ && scanner.next(item)) {
      switch (item.kind) {
        case XmlToken::StartTag:
          start(item);
          break;
        case XmlToken::EndTag:
          end(item);
          break;
        case XmlToken::Text:
          // Appended, not assigned, as a comment or child element can split the text: "a<!-- x
          // -->b" arrives in two pieces and gives "ab".
          if (inBaseURL()) frames_.back().text += decodeElementText(item.whole.of(text_));
          break;
        case XmlToken::CData:
          // Character data in a CDATA section has no entities to decode: "a&amp;b" stays as it is.
          // The section still counts as markup, so this BaseURL's text is not replaced in place.
          if (inBaseURL()) frames_.back().text += item.content.of(text_);
          markMarkup();
          break;
        case XmlToken::Comment:
          // A comment ahead of the root element has no level yet and is recorded with a null one.
          out_.loose.push_back(
              {LooseText::Kind::Comment, item.content, innermostLevel(), false});
          markMarkup();
          break;
        case XmlToken::Instruction:
          markMarkup();
          break;
        case XmlToken::Declaration:
          break;
      }
    }
    return std::move(out_);
  }

 private:
  bool inBaseURL() const { return !frames_.empty() && frames_.back().role == Role::BaseURL; }

  // Markup inside an element: a BaseURL holding any is not plain text.
  void markMarkup() {
    if (!frames_.empty()) frames_.back().markupInside = true;
  }

  Level* innermostLevel() const { return frames_.empty() ? nullptr : frames_.back().level; }

  UrlAttribute urlAttribute(const XmlAttribute& a) const {
    // Keeps both forms: for media="a&amp;b" the span covers the raw "a&amp;b", which an edit
    // replaces, while the text is the decoded "a&b".
    return UrlAttribute{a.value, a.tight, decodeAttributeValue(a.value.of(text_))};
  }

  std::string valueOf(const XmlItem& item, std::string_view local, std::string fallback) const {
    const XmlAttribute* a = lastNamed(item, local);
    // An attribute that is present but empty still wins over the fallback.
    return a ? decodeAttributeValue(a->value.of(text_)) : std::move(fallback);
  }

  // Attributes the plain rules rewrite, other than the `structural` ones the levels handle.
  void noteLooseAttributes(const XmlItem& item, std::initializer_list<const XmlAttribute*> structural,
                           Level* level, bool inTemplate) {
    for (const XmlAttribute& a : item.attributes) {
      bool isStructural = false;
      // Compared by address, so the pointers must come from this same item. A null one, for an
      // absent attribute, matches nothing.
      for (const XmlAttribute* s : structural) isStructural |= s == &a;
      if (isStructural || !a.tight || isNamespaceDeclaration(a.name)) continue;
      if (!endsInUrlAttributeName(a.name) || !startsWithHttp(a.value.of(text_))) continue;
      out_.loose.push_back({LooseText::Kind::Attribute, a.value, level, inTemplate});
    }
  }

  void start(const XmlItem& item) {
    Frame frame;
    frame.qname = item.name;
    frame.tagBegin = item.whole.begin;
    frame.selfClosing = item.selfClosing;
    // Must come before the level is started: a Period may declare the prefix of its own link on
    // the same tag.
    frame.declarations = namespaces_.declare(text_, item);
    pendingDeclarations_ = frame.declarations;
    markMarkup();  // a child element inside a BaseURL
    const std::string_view local = localNameOf(item.name);
    if (frames_.empty()) {
      startRoot(item, frame, local);
    } else {
      // Never null here: startRoot gives the first frame a level, and each later frame inherits
      // one or gets its own.
      frame.level = frames_.back().level;
      frame.role = roleOf(frames_.back().role, frames_.back().level->kind, local);
      startChild(item, frame);
    }
    if (item.selfClosing) {
      frames_.push_back(std::move(frame));
      // No end tag will follow, so the element is closed at once, with its end tag taken as an
      // empty span after the start tag.
      finish(item.whole.end, item.whole.end);
    } else {
      frame.contentBegin = item.whole.end;
      frames_.push_back(std::move(frame));
    }
  }

  // Any root not named Period is taken as the manifest's root, whatever its name.
  void startRoot(const XmlItem& item, Frame& frame, std::string_view local) {
    out_.root = std::make_unique<Level>();
    Level* root = out_.root.get();
    frame.role = Role::Level;
    if (local == "Period") {
      // A remote period document: its root stands for the one period of a root without element.
      root->children.push_back(std::make_unique<Level>());
      Level* period = root->children.back().get();
      // periodSecondsOf and periodSpanOf follow a period's parent without a check, so the period
      // needs this outer root even though no element stands for it.
      period->parent = root;
      frame.level = period;
      startLevel(item, *period, Level::Kind::Period);
      return;
    }
    frame.level = root;
    startLevel(item, *root, Level::Kind::Root);
  }

  void startChild(const XmlItem& item, Frame& frame) {
    Level* level = frame.level;
    switch (frame.role) {
      case Role::Level:
        // The frame moves from the parent's level to the new one, so the element's children, and
        // its closing, apply to the new level.
        frame.level = startChildLevel(item, *level);
        return;
      case Role::Template:
        startTemplate(item, *level);
        return;
      case Role::Timeline:
        // Engaged but left empty on purpose: that is how TemplateRecords::read knows to read the
        // entries from the text, on demand and once. The enclosing template must already have made
        // the record.
        level->templates.record->SegmentTimeline.emplace();
        return;
      case Role::List: {
        if (!level->lists.record) level->lists.record.emplace();
        // While this list is open it is the last element, which is where its Initialization and
        // SegmentURLs are stored through back().
        level->lists.elements.push_back(ListElement{elementOf(item), {}, {}});
        noteLooseAttributes(item, {}, level, false);
        return;
      }
      case Role::ListInitialization:
        readInitialization(item, level->lists.elements.back().init, *level->lists.record, level);
        return;
      case Role::SegmentURL:
        startSegmentURL(item, *level);
        return;
      case Role::Base: {
        if (!level->segmentBases.record) level->segmentBases.record.emplace();
        level->segmentBases.elements.push_back(BaseElement{elementOf(item), {}});
        noteLooseAttributes(item, {}, level, false);
        return;
      }
      case Role::BaseInitialization:
        readInitialization(item, level->segmentBases.elements.back().init,
                           *level->segmentBases.record, level);
        return;
      case Role::BaseURL:
        noteLooseAttributes(item, {}, level, false);
        return;
      case Role::Other: {
        // A SegmentTemplate in a place where no level reads it still holds $...$ patterns, so its
        // URLs are flagged as template texts.
        noteLooseAttributes(item, {}, level, localNameOf(item.name) == "SegmentTemplate");
        return;
      }
    }
  }

  Level* startChildLevel(const XmlItem& item, Level& parent) {
    // The kind follows from depth alone: below the root comes a Period, below that a Set, and
    // below a Set a Representation.
    const Level::Kind kind = parent.kind == Level::Kind::Root     ? Level::Kind::Period
                             : parent.kind == Level::Kind::Period ? Level::Kind::Set
                                                                  : Level::Kind::Representation;
    // Each level is allocated on its own, so its address stays the same as `children` grows.
    // Frames, loose texts and maps keyed by level hold such pointers.
    parent.children.push_back(std::make_unique<Level>());
    Level* child = parent.children.back().get();
    child->parent = &parent;
    startLevel(item, *child, kind);
    return child;
  }

  // A SegmentTemplate; a repeated one decodes into the same record, later attributes winning.
  void startTemplate(const XmlItem& item, Level& level) {
    TemplateInfo& info = level.templates;
    if (!info.record) info.record.emplace();
    TemplateElement element{elementOf(item), {}, {}, {}};
    const XmlAttribute* media = lastNamed(item, "media");
    const XmlAttribute* init = lastNamed(item, "initialization");
    // The element keeps its own value and the record the last one seen, so templateSource,
    // searching the elements from the back, finds the text that gave the record its value.
    if (media) element.media = urlAttribute(*media), info.record->Media = element.media->text;
    if (init) element.init = urlAttribute(*init), info.record->Init = element.init->text;
    // The record's current value is the fallback: after duration="4", a second template without a
    // duration leaves "4" in place.
    info.record->Duration = valueOf(item, "duration", info.record->Duration);
    info.record->Timescale = valueOf(item, "timescale", info.record->Timescale);
    info.record->StartNumber = valueOf(item, "startNumber", info.record->StartNumber);
    info.record->PresentationTimeOffset =
        valueOf(item, "presentationTimeOffset", info.record->PresentationTimeOffset);
    info.elements.push_back(std::move(element));
    noteLooseAttributes(item, {media, init}, &level, true);
  }

  // A SegmentURL: positions only, a list may hold millions.
  void startSegmentURL(const XmlItem& item, Level& level) {
    const XmlAttribute* media = lastNamed(item, "media");
    SegmentURLText url;
    if (media) {
      url = SegmentURLText{static_cast<uint32_t>(media->value.begin),
                           static_cast<uint32_t>(media->value.end), true, media->tight};
    }
    // An entry is added even without a media attribute. writeSegmentURLs skips it, yet
    // hasSegmentURLs still counts it.
    level.lists.elements.back().urls.push_back(url);
    noteLooseAttributes(item, {media}, &level, false);
  }

  // An Initialization of a list or a SegmentBase; a repeated one decodes into the same record.
  template <typename Record>
  void readInitialization(const XmlItem& item, std::optional<UrlAttribute>& init, Record& record,
                          Level* level) {
    // Engaged even when no sourceURL follows, because noteListUses and noteBaseUses look for the
    // level that has an Initialization at all.
    if (!record.Initialization) record.Initialization.emplace();
    const XmlAttribute* source = lastNamed(item, "sourceURL");
    if (source) {
      init = urlAttribute(*source);
      record.Initialization->SourceURL = init->text;
    }
    noteLooseAttributes(item, {source}, level, false);
  }

  void startLevel(const XmlItem& item, Level& level, Level::Kind kind) {
    level.kind = kind;
    level.element = elementOf(item);
    const XmlAttribute* link = nullptr;
    switch (kind) {
      case Level::Kind::Root:
        // A missing attribute reads as an empty string, here and for the period's start and
        // duration; playersPeriodSeconds takes an empty duration as none given.
        level.presentationDuration = valueOf(item, "mediaPresentationDuration", "");
        break;
      case Level::Kind::Period:
        level.start = valueOf(item, "start", "");
        level.duration = valueOf(item, "duration", "");
        for (const XmlAttribute& a : item.attributes) {
          if (isNamespaceDeclaration(a.name) || localNameOf(a.name) != "href") continue;
          const std::string_view prefix = prefixOf(a.name);
          // The prefix is looked up, not compared with "xlink", as a document may bind any prefix.
          // An href without a prefix is in no namespace and never counts.
          if (!prefix.empty() && namespaces_.namespaceOf(prefix) == kXlinkNamespace) link = &a;
        }
        if (link) {
          level.link = urlAttribute(*link);
          level.xlinkHref = level.link->text;
        }
        level.inheritedNamespaces = namespaces_.inherited(pendingDeclarations_);
        break;
      case Level::Kind::Set:
        break;
      case Level::Kind::Representation:
        level.id = valueOf(item, "id", "");
        level.bandwidth = valueOf(item, "bandwidth", "");
        break;
    }
    // The link is passed as structural so that it is not listed as a loose text too. Other URL
    // attributes of the tag still are.
    noteLooseAttributes(item, {link}, &level, false);
  }

  void end(const XmlItem& item) { finish(item.whole.begin, item.whole.end); }

  // Closes the innermost element, whose end tag spans [endBegin, endEnd).
  void finish(size_t endBegin, size_t endEnd) {
    if (frames_.empty()) return;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    // Drops the declarations this element made, so its siblings do not see them.
    namespaces_.leave(frame.declarations);
    const Span whole{frame.tagBegin, endEnd};
    Level* level = frame.level;
    // Only a BaseURL written as <BaseURL>text</BaseURL> has its text replaced in place.
    const bool plainBaseURL = frame.qname == "BaseURL" && !frame.selfClosing && !frame.markupInside;
    switch (frame.role) {
      case Role::Level:
        if (level->element) closeElement(*level->element, whole);
        break;
      case Role::BaseURL:
        // Added on closing, since only now are the text and the content's end complete. A BaseURL
        // that never closes is not added.
        level->bases.push_back(
            BaseURLText{whole, {frame.contentBegin, endBegin}, plainBaseURL, std::move(frame.text)});
        break;
      case Role::Template:
        // back() is this very element only while no template opens inside another on the same
        // level. Lists and SegmentBases depend on the same rule.
        closeElement(level->templates.elements.back().element, whole);
        break;
      case Role::Timeline:
        // The span runs from the timeline's own start tag to its end, so readTimeline meets that
        // element at depth 0 and its S children at depth 1.
        level->templates.elements.back().timelines.push_back(whole);
        break;
      case Role::List:
        closeElement(level->lists.elements.back().element, whole);
        break;
      case Role::Base:
        closeElement(level->segmentBases.elements.back().element, whole);
        break;
      case Role::Other:
        // A BaseURL where no level reads one: the plain rules still rewrite an absolute URL in it.
        if (plainBaseURL)
          out_.loose.push_back({LooseText::Kind::BaseURL, {frame.contentBegin, endBegin}, level, false});
        break;
      // The remaining roles, SegmentURL and the two Initializations, were fully recorded at their
      // start tags.
      default:
        break;
    }
    // Without this a second top-level element would reach startRoot and replace the tree that the
    // loose texts point into.
    if (frames_.empty()) done_ = true;  // nothing after the root element is read
  }

  std::string_view text_;
  Skeleton out_;
  std::vector<Frame> frames_;
  NamespaceScope namespaces_;
  // Kept as a member because startLevel needs it before the frame is pushed.
  size_t pendingDeclarations_ = 0;  // made by the element being started
  bool done_ = false;
};

}  // namespace

// The spans in the result are offsets into `text`, so they must be read against that same text,
// unchanged.
Skeleton readSkeleton(std::string_view text) { return Builder(text).run(); }

}  // namespace plenvik
