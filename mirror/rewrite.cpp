#include "mirror/rewrite.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "manifest/base_resolver.h"
#include "manifest/duration.h"
#include "manifest/enumerate.h"
#include "manifest/segment_info.h"
#include "mirror/skeleton.h"
#include "mirror/xml_text.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";
// Remote periods inside remote periods are written in up to this many levels; deeper links,
// and links that come round to a document being written, stay links.
constexpr int kMaxLinkDepth = 8;

// Whether a reference text begins with a scheme ("name:" before any "/", "?" or "#").
bool hasScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == ':') return i > 0;
    if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
      return false;
  }
  return false;
}

using Edit = RewriteEdit;

// The edits that fall inside [begin, end), in order. Insertions go before replacements at the
// same place; an edit overlapping an earlier one is dropped (an attribute of an element that is
// removed whole, say).
std::vector<Edit> orderedEdits(std::vector<Edit> edits, size_t begin, size_t end) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return (a.begin == a.end) && (b.begin != b.end);
  });
  std::vector<Edit> kept;
  size_t at = begin;
  for (Edit& e : edits) {
    if (e.begin < at || e.begin < begin || e.end > end) continue;
    at = e.end;
    kept.push_back(std::move(e));
  }
  return kept;
}

std::string applyEdits(std::string_view text, size_t begin, size_t end, std::vector<Edit> edits) {
  std::string out;
  out.reserve(end - begin + end / 16);
  size_t at = begin;
  for (const Edit& e : orderedEdits(std::move(edits), begin, end)) {
    out.append(text.substr(at, e.begin - at));
    out += e.text;
    at = e.end;
  }
  out.append(text.substr(at, end - at));
  return out;
}

std::string escapedAttribute(std::string_view s) {
  std::string out;
  appendEscapedAttribute(out, s);
  return out;
}

std::string escapedText(std::string_view s) {
  std::string out;
  appendEscapedText(out, s);
  return out;
}

std::string_view prefixedName(std::string& buffer, std::string_view prefix, std::string_view local) {
  buffer.clear();
  if (!prefix.empty()) {
    buffer += prefix;
    buffer += ':';
  }
  buffer += local;
  return buffer;
}

// Where a level's texts resolve: in the downloads (a URL) and in the copy.
struct Places {
  std::string orig;
  CopyPlace copy;
};

// A URL text of segment information: a plain URL, a media template, or an initialization
// template (whose numbers players do not fill).
enum class TextKind { Plain, Template, Initialization };

// Resolves relative texts against one base in the downloads and one place in the copy, and says
// what a text must become so that the copy leads where the download went.
class TextDecider {
 public:
  TextDecider(const Layout& layout, const Places& places)
      : layout_(layout), places_(places), resolver_(places.orig), copy_(places.copy) {}

  // Nothing when the text may stay as written; else the reference to write (not yet escaped).
  std::optional<std::string> decide(std::string_view text, TextKind kind) const {
    if (kind != TextKind::Initialization) return decide(text, kind == TextKind::Template);
    const std::string filled = fillInitializationNumbers(text);
    std::optional<std::string> chosen = decide(filled, true);
    if (!chosen && filled != text) chosen = filled;
    return chosen;
  }

  std::optional<std::string> decide(std::string_view text, bool isTemplate) const {
    if (text.empty()) return std::nullopt;
    // Absolute URLs are rewritten when written with a lower-case http or https scheme; other
    // schemes and spellings stay as written.
    if (hasScheme(text) && !startsWithHttp(text)) return std::nullopt;
    if (!isTemplate) return decidePlain(text);
    const PlaceholderGuard guard(text);
    const std::string target = localRootRel(layout_, resolver_.resolve(guard.text()));
    if (target.empty() || copy_.leadsTo(guard.text(), target, false)) return std::nullopt;
    return guard.restore(referenceTo(places_.copy, target, false, true));
  }

 private:
  std::optional<std::string> decidePlain(std::string_view text) const {
    const std::string target = localRootRel(layout_, resolver_.resolve(text));
    if (target.empty() || copy_.leadsTo(text, target, false)) return std::nullopt;
    return referenceTo(places_.copy, target, false);
  }

  const Layout& layout_;
  const Places& places_;
  BaseResolver resolver_;
  CopyResolver copy_;
};

// The groups of representations that resolve alike: same base in the downloads and in the copy.
struct Group {
  const Places* places;
  std::vector<const Level*> reps;
};

std::vector<Group> groupsOf(const std::vector<const Level*>& reps,
                            const std::unordered_map<const Level*, Places>& places) {
  std::vector<Group> groups;
  for (const Level* rep : reps) {
    const Places& p = places.at(rep);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.places->orig == p.orig && g.places->copy.dir == p.copy.dir &&
             g.places->copy.file == p.copy.file;
    });
    if (it == groups.end())
      groups.push_back(Group{&p, {rep}});
    else
      it->reps.push_back(rep);
  }
  return groups;
}

// The template record of a level, if any.
const xSegmentTemplate* recordOf(const TemplateInfo& info) {
  return info.record ? &*info.record : nullptr;
}

// The element of a level whose `media` (or `initialization`) gives the level's record its value.
const UrlAttribute* templateSource(const TemplateInfo& info, bool media) {
  for (auto it = info.elements.rbegin(); it != info.elements.rend(); ++it) {
    const std::optional<UrlAttribute>& a = media ? it->media : it->init;
    if (a) return &*a;
  }
  return nullptr;
}

const UrlAttribute* listInitSource(const ListInfo& info) {
  for (auto it = info.elements.rbegin(); it != info.elements.rend(); ++it) {
    if (it->init) return &*it->init;
  }
  return nullptr;
}

const UrlAttribute* baseInitSource(const BaseInfo& info) {
  for (auto it = info.elements.rbegin(); it != info.elements.rend(); ++it) {
    if (it->init) return &*it->init;
  }
  return nullptr;
}

bool hasSegmentURLs(const ListInfo& info) {
  for (const ListElement& e : info.elements) {
    if (!e.urls.empty()) return true;
  }
  return false;
}

// The three levels of a representation, the period first.
std::array<const Level*, 3> chainOf(const Level& rep) {
  return {rep.parent->parent, rep.parent, &rep};
}

class DocumentRewrite {
 public:
  DocumentRewrite(const Layout& layout, std::string_view text, const LinkedDocuments* linked,
                  std::vector<std::string> chain, SegmentBudget& listed)
      : layout_(layout),
        text_(text),
        linked_(linked),
        chain_(std::move(chain)),
        listed_(listed),
        skeleton_(readSkeleton(text)) {}

  // The changes to the whole document, saved at the local path of `url`.
  std::vector<Edit> manifest(std::string_view url) {
    if (!skeleton_.root) return {};
    const CopyPlace own = filePlace(localRootRel(layout_, url));
    layout(*skeleton_.root, url, own, false);
    const Places& root = places_.at(skeleton_.root.get());
    rewriteSegmentTexts();
    for (const auto& period : skeleton_.root->children) periodLink(*period, root);
    rewriteLoose(own, [](const LooseText&) { return true; });
    return orderedEdits(std::move(edits_), 0, text_.size());
  }

  // The periods of this document, which `url` names, written for a manifest whose root level
  // stands at `parent` in the copy, in place of the link element `stub` (of that manifest's
  // text `stubText`).
  std::string periodsFor(std::string_view url, const CopyPlace& parent, const Level& stub,
                         std::string_view stubText) {
    if (!skeleton_.root) return {};
    Level& root = *skeleton_.root;
    // The document's own root base, as the downloads resolved its periods.
    const std::string rootOrig = effectiveBase(basesOf(root), url);
    places_[&root] = Places{rootOrig, parent};
    std::string out;
    for (const auto& period : root.children) {
      const Level& p = *period;
      if (!p.element || !p.element->closed) continue;
      if (!p.xlinkHref.empty()) {  // a link to yet another document
        const Places rootPlaces{rootOrig, parent};
        const size_t before = edits_.size();
        periodLink(p, rootPlaces);
        out += applyEdits(text_, p.element->whole.begin, p.element->whole.end,
                          {edits_.begin() + static_cast<std::ptrdiff_t>(before), edits_.end()});
        continue;
      }
      layout(p, rootOrig, parent, true);
      rewriteSegmentTexts(&p);
      writeStartTag(p, stub, stubText);
      rewriteLoose(parent, [&](const LooseText& t) {
        return t.span.begin >= p.element->whole.begin && t.span.end <= p.element->whole.end;
      });
      out += applyEdits(text_, p.element->whole.begin, p.element->whole.end, edits_);
    }
    return out;
  }

 private:
  static std::vector<xBaseURL> basesOf(const Level& level) {
    std::vector<xBaseURL> bases;
    for (const BaseURLText& b : level.bases) bases.push_back(xBaseURL{b.text});
    return bases;
  }

  void edit(Span span, std::string text) { edits_.push_back({span.begin, span.end, std::move(text)}); }

  // ---- bases ----

  // Where each level's texts resolve, and every BaseURL of a level written to lead to the one
  // that was downloaded (the last non-blank), which players, who take the first, then reach.
  void layout(const Level& level, std::string_view parentOrig, const CopyPlace& parentCopy,
              bool ownBaseNeeded) {
    std::vector<const BaseURLText*> nonBlank;
    for (const BaseURLText& b : level.bases) {
      if (!trimUnicodeSpace(b.text).empty()) nonBlank.push_back(&b);
    }
    Places places;
    if (nonBlank.empty()) {
      places = Places{std::string(parentOrig), parentCopy};
      if (ownBaseNeeded) places.copy = insertBase(level, parentOrig, parentCopy);
    } else {
      places.orig = resolveURL(parentOrig, trimUnicodeSpace(nonBlank.back()->text));
      places.copy = copyPlaceOf(layout_, places.orig);
      const std::string target = places.copy.localPath();
      const bool directory = places.copy.isDirectory();
      const std::string reference = referenceTo(parentCopy, target, directory);
      const CopyResolver fromParent(parentCopy);
      for (const BaseURLText* b : nonBlank) {
        const std::string_view text = trimUnicodeSpace(b->text);
        if (!b->rewritable || (hasScheme(text) && !startsWithHttp(text))) continue;
        if (!fromParent.leadsTo(text, target, directory)) edit(b->content, escapedText(reference));
      }
    }
    places_[&level] = places;
    for (const auto& child : level.children) layout(*child, places.orig, places.copy, false);
  }

  // A period written into another manifest inherits that manifest's bases, not its own
  // document's: when it has no BaseURL of its own, one is written that leads to the directory
  // its names were resolved in.
  CopyPlace insertBase(const Level& period, std::string_view orig, const CopyPlace& parentCopy) {
    CopyPlace own = copyPlaceOf(layout_, orig);
    own.file.clear();
    if (own.dir == parentCopy.dir) return parentCopy;
    std::string name;
    prefixedName(name, prefixOf(period.element->qname), "BaseURL");
    pendingBase_[&period] = "<" + name + ">" +
                            escapedText(referenceTo(parentCopy, own.dir, true)) + "</" + name + ">";
    return own;
  }

  // ---- segment information ----

  struct Uses {
    std::unordered_map<const UrlAttribute*, std::vector<const Level*>> texts;
    std::unordered_map<const UrlAttribute*, TextKind> kinds;
    std::unordered_map<const Level*, std::vector<const Level*>> urlLists;  // by the list's level
  };

  void forEachRepresentation(const Level& level, const std::function<void(const Level&)>& f) {
    if (level.kind == Level::Kind::Representation) f(level);
    for (const auto& child : level.children) forEachRepresentation(*child, f);
  }

  // Every text of segment information written for the representations that read it; a template
  // that no rewritten template can serve is written out as a segment list per representation.
  void rewriteSegmentTexts(const Level* within = nullptr) {
    Uses uses;
    std::vector<const Level*> converted;
    const Level& top = within ? *within : *skeleton_.root;
    forEachRepresentation(top, [&](const Level& rep) {
      if (rep.parent && rep.parent->parent && rep.parent->parent->kind == Level::Kind::Period)
        noteUses(rep, uses, converted);
    });
    std::unordered_map<const Level*, bool> mustConvert;
    for (const Level* rep : converted) mustConvert[rep] = true;

    for (auto& [attribute, reps] : uses.texts) {
      std::erase_if(reps, [&](const Level* r) { return mustConvert.count(r) > 0; });
      const TextKind kind = uses.kinds[attribute];
      if (reps.empty() || !attribute->rewritable) continue;
      const std::vector<Group> groups = groupsOf(reps, places_);
      const std::optional<std::string> chosen =
          TextDecider(layout_, *groups.front().places).decide(attribute->text, kind);
      for (size_t g = 1; g < groups.size(); ++g) {
        if (TextDecider(layout_, *groups[g].places).decide(attribute->text, kind) == chosen)
          continue;
        // One text cannot serve both places; a template gives way to explicit lists.
        if (kind != TextKind::Plain) {
          for (const Level* r : groups[g].reps) mustConvert[r] = true;
        }
      }
      if (chosen) edit(attribute->value, escapedAttribute(*chosen));
    }
    for (auto& [listLevel, reps] : uses.urlLists) {
      if (reps.empty()) continue;
      rewriteSegmentURLs(*listLevel, *groupsOf(reps, places_).front().places);
    }
    rewriteUnreadTexts(top, uses);
    for (const auto& [rep, yes] : mustConvert) {
      if (yes) convertToList(*rep);
    }
  }

  // Registers the texts `rep` reads, and whether its template must become a list.
  void noteUses(const Level& rep, Uses& uses, std::vector<const Level*>& converted) {
    const std::array<const Level*, 3> chain = chainOf(rep);
    SegmentInfoLevels info;
    for (size_t i = 0; i < 3; ++i) {
      info.templates[i] = recordOf(chain[i]->templates);
      info.lists[i] = chain[i]->lists.record ? &*chain[i]->lists.record : nullptr;
      info.bases[i] = chain[i]->segmentBases.record ? &*chain[i]->segmentBases.record : nullptr;
    }
    const bool hasBaseURL = !rep.bases.empty() || !rep.parent->bases.empty();
    const Addressing player = playerChoice(info, hasBaseURL);
    for (const Addressing a : {player, ownChoice(info, hasBaseURL)}) {
      switch (a) {
        case Addressing::Template:
          noteTemplateUses(rep, chain, uses);
          break;
        case Addressing::List:
          noteListUses(rep, chain, uses);
          break;
        case Addressing::Base:
          for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if ((*it)->segmentBases.record && (*it)->segmentBases.record->Initialization) {
              if (const UrlAttribute* s = baseInitSource((*it)->segmentBases))
                uses.texts[s].push_back(&rep);
              break;
            }
          }
          break;
        default:
          break;
      }
    }
    if (player == Addressing::Template && !templateServes(rep, info)) converted.push_back(&rep);
  }

  void noteTemplateUses(const Level& rep, const std::array<const Level*, 3>& chain, Uses& uses) {
    for (const bool media : {true, false}) {
      // Read whole: the nearest template's own value; inherited: the nearest that sets one.
      const Level* nearest = nullptr;
      const Level* setting = nullptr;
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::optional<xSegmentTemplate>& r = (*it)->templates.record;
        if (!r) continue;
        if (!nearest) nearest = *it;
        if (!setting && !(media ? r->Media : r->Init).empty()) setting = *it;
      }
      for (const Level* level : {nearest, setting}) {
        if (!level) continue;
        if (const UrlAttribute* source = templateSource(level->templates, media)) {
          auto& users = uses.texts[source];
          if (std::find(users.begin(), users.end(), &rep) == users.end()) users.push_back(&rep);
          uses.kinds[source] = media ? TextKind::Template : TextKind::Initialization;
        }
      }
    }
  }

  void noteListUses(const Level& rep, const std::array<const Level*, 3>& chain, Uses& uses) {
    const Level* nearest = nullptr;
    const Level* withInit = nullptr;
    const Level* withURLs = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const ListInfo& info = (*it)->lists;
      if (!info.record) continue;
      if (!nearest) nearest = *it;
      if (!withInit && info.record->Initialization) withInit = *it;
      if (!withURLs && hasSegmentURLs(info)) withURLs = *it;
    }
    for (const Level* level : {nearest, withInit}) {
      if (!level) continue;
      if (const UrlAttribute* source = listInitSource(level->lists)) {
        auto& users = uses.texts[source];
        if (std::find(users.begin(), users.end(), &rep) == users.end()) users.push_back(&rep);
      }
    }
    for (const Level* level : {nearest, withURLs}) {
      if (!level) continue;
      auto& users = uses.urlLists[level];
      if (std::find(users.begin(), users.end(), &rep) == users.end()) users.push_back(&rep);
    }
  }

  // Whether the template `rep` reads names each of its files in the copy once rewritten.
  bool templateServes(const Level& rep, const SegmentInfoLevels& info) {
    const TemplateView view = mergedTemplate(info);
    const Places& places = places_.at(&rep);
    if (!widthsReadAlike(view.Media)) return false;
    for (const std::string& pattern : {std::string(view.Media), fillInitializationNumbers(view.Init)}) {
      if (pattern.empty()) continue;
      if (hasScheme(pattern) && !startsWithHttp(pattern)) continue;  // stays as written
      if (!templateMapsPlaceholderWise(layout_.origin, places.orig, pattern, rep.id, rep.bandwidth))
        return false;
    }
    return !namesFileOfItsOwn(rep);
  }

  // Whether a file of the template `rep` reads has a name of its own, which no template can
  // write. Run only when the layout gives any: it expands the template once more.
  bool namesFileOfItsOwn(const Level& rep) {
    if (layout_.own.empty()) return false;
    const std::array<const Level*, 3> chain = chainOf(rep);
    SegmentInfoLevels info;
    for (size_t i = 0; i < 3; ++i) {
      info.templates[i] = recordOf(chain[i]->templates);
      fillTimeline(*chain[i]);
    }
    bool found = false;
    SegmentBudget budget{"", kMaxListedSegments, 0, kMaxRefBytesPerManifest, 0};
    (void)expandTemplateRefs(
        mergedTemplate(info), rep.id, rep.bandwidth, places_.at(&rep).orig,
        [&](std::string&& url) { found = found || layout_.own.contains(url); }, periodSecondsOf(rep),
        budget);  // past the budget the template is not written out either: what was seen counts
    return found;
  }

  // The length of a period without a duration of its own as players take it: up to the next
  // period's start, or to the presentation's end. Nothing when they cannot tell.
  static std::optional<double> playersPeriodSeconds(const Level& rep) {
    const Level* period = rep.parent->parent;
    if (!period->duration.empty() || !period->parent) return std::nullopt;
    const Duration start = parseDuration(period->start);
    if (!start.ok) return std::nullopt;
    const auto& periods = period->parent->children;
    for (auto it = periods.begin(); it != periods.end(); ++it) {
      if (it->get() != period) continue;
      if (std::next(it) != periods.end()) {
        const Duration next = parseDuration((*std::next(it))->start);
        if (!next.ok) return std::nullopt;
        return next.seconds - start.seconds;
      }
    }
    const Duration total = parseDuration(period->parent->presentationDuration);
    if (!total.ok) return std::nullopt;
    return total.seconds - start.seconds;
  }

  // A period's own duration when usable, else the presentation's, as enumeration counts.
  static double periodSecondsOf(const Level& rep) {
    const Level* period = rep.parent->parent;
    const Duration own = parseDuration(period->duration);
    return own.ok && own.seconds > 0 ? own.seconds
                                     : parseDuration(period->parent->presentationDuration).seconds;
  }

  void rewriteSegmentURLs(const Level& listLevel, const Places& places) {
    const TextDecider decider(layout_, places);
    for (const ListElement& element : listLevel.lists.elements) {
      for (const SegmentURLText& url : element.urls) {
        if (!url.present || !url.rewritable) continue;
        const Span span{url.begin, url.end};
        const std::string value = decodeAttributeValue(span.of(text_));
        if (const std::optional<std::string> chosen = decider.decide(value, false))
          edit(span, escapedAttribute(*chosen));
      }
    }
  }

  // Segment information no representation reads keeps the plain rule: an absolute http(s) URL
  // becomes a path relative to its level's place.
  void rewriteUnreadTexts(const Level& level, const Uses& uses) {
    const Places& places = places_.at(&level);
    const auto plain = [&](const std::optional<UrlAttribute>& a, bool isTemplate) {
      if (!a || !a->rewritable || !startsWithHttp(a->text)) return;
      if (const auto it = uses.texts.find(&*a); it != uses.texts.end() && !it->second.empty())
        return;
      if (const auto chosen = TextDecider(layout_, places).decide(a->text, isTemplate))
        edit(a->value, escapedAttribute(*chosen));
    };
    for (const TemplateElement& t : level.templates.elements) {
      plain(t.media, true);
      plain(t.init, true);
    }
    for (const ListElement& l : level.lists.elements) plain(l.init, false);
    if (!uses.urlLists.count(&level) && !level.lists.elements.empty()) {
      for (const ListElement& l : level.lists.elements) {
        for (const SegmentURLText& url : l.urls) {
          if (!url.present || !url.rewritable) continue;
          const Span span{url.begin, url.end};
          const std::string value = decodeAttributeValue(span.of(text_));
          if (!startsWithHttp(value)) continue;
          if (const auto chosen = TextDecider(layout_, places).decide(value, false))
            edit(span, escapedAttribute(*chosen));
        }
      }
    }
    for (const BaseElement& b : level.segmentBases.elements) plain(b.init, false);
    for (const auto& child : level.children) rewriteUnreadTexts(*child, uses);
  }

  // A representation's template written out as an explicit segment list, naming each file it
  // leads to; the representation's own templates go.
  void convertToList(const Level& rep) {
    // When markup the scanner cannot read follows, the element's end is unknown: leave it all.
    if (!rep.element || !rep.element->closed) return;
    const std::array<const Level*, 3> chain = chainOf(rep);
    SegmentInfoLevels info;
    for (size_t i = 0; i < 3; ++i) {
      info.templates[i] = recordOf(chain[i]->templates);
      fillTimeline(*chain[i]);
    }
    const TemplateView view = mergedTemplate(info);
    const Places& places = places_.at(&rep);
    // A list names no more segments than players read of the template it replaces: where they
    // count a period shorter than the downloads did, the others stay out of the list.
    double periodSeconds = periodSecondsOf(rep);
    const std::optional<double> players = playersPeriodSeconds(rep);
    const bool timeline = view.SegmentTimeline && !view.SegmentTimeline->S.empty();
    const bool noMedia = !timeline && players && *players <= 0;
    if (!timeline && players && *players > 0 && periodSeconds > 0)
      periodSeconds = std::min(periodSeconds, *players);

    const std::string_view prefix = prefixOf(rep.element->qname);
    std::string name;
    std::string list = "<" + std::string(prefixedName(name, prefix, "SegmentList"));
    list += listAttributes(chain);
    list += ">";
    const auto reference = [&](std::string_view url) {
      return escapedAttribute(referenceTo(places.copy, localRootRel(layout_, url), false));
    };
    if (!view.Init.empty()) {
      const std::string url =
          resolveURL(places.orig, expandTemplate(view.Init, rep.id, rep.bandwidth, 0, 0));
      list += "<" + std::string(prefixedName(name, prefix, "Initialization")) + " sourceURL=\"" +
              reference(url) + "\"/>";
    }
    if (view.SegmentTimeline && !view.SegmentTimeline->S.empty()) list += timelineText(chain);
    TemplateView mediaOnly = view;
    mediaOnly.Init = {};
    const std::string segmentURL(prefixedName(name, prefix, "SegmentURL"));
    const SegmentBudget before = listed_;
    if (!noMedia && expandTemplateRefs(
            mediaOnly, rep.id, rep.bandwidth, places.orig,
            [&](std::string&& url) { list += "<" + segmentURL + " media=\"" + reference(url) + "\"/>"; },
            periodSeconds, listed_)) {
      listed_ = before;  // too many to write out: the template stays
      return;
    }
    list += "</" + std::string(prefixedName(name, prefix, "SegmentList")) + ">";

    const ElementText& element = *rep.element;
    for (const TemplateElement& t : rep.templates.elements) {
      if (t.element.closed) edit(t.element.whole, "");
    }
    if (element.selfClosing) {
      std::string tag(text_.substr(element.startTag.begin, element.startTag.size()));
      tag.erase(tag.rfind('/'), 1);  // "<Representation .../>" becomes a start tag
      edit(element.startTag, tag + list + "</" + std::string(element.qname) + ">");
    } else {
      edits_.push_back({element.startTag.end, element.startTag.end, list});
    }
  }

  void fillTimeline(const Level& level) {
    const std::optional<xSegmentTemplate>& record = level.templates.record;
    if (!record || !record->SegmentTimeline || !record->SegmentTimeline->S.empty()) return;
    std::vector<Span> spans;
    for (const TemplateElement& t : level.templates.elements)
      spans.insert(spans.end(), t.timelines.begin(), t.timelines.end());
    // The records belong to this rewrite's skeleton; the timeline is read only when needed.
    const_cast<xSegmentTemplate&>(*record).SegmentTimeline = readTimeline(text_, spans);
  }

  // The timeline elements of the nearest template that has one, as written.
  std::string timelineText(const std::array<const Level*, 3>& chain) const {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const std::optional<xSegmentTemplate>& record = (*it)->templates.record;
      if (!record || !record->SegmentTimeline) continue;
      std::string out;
      for (const TemplateElement& t : (*it)->templates.elements) {
        for (const Span& s : t.timelines) out += s.of(text_);
      }
      return out;
    }
    return {};
  }

  // The templates' other attributes (timescale, duration, start number, offsets), each from the
  // nearest template that has it, as a segment list carries them.
  std::string listAttributes(const std::array<const Level*, 3>& chain) const {
    std::vector<std::string_view> seen;
    std::string out;
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
      const auto& elements = (*level)->templates.elements;
      for (auto t = elements.rbegin(); t != elements.rend(); ++t) {
        for (const XmlAttribute& a : t->element.attributes) {
          const std::string_view n = a.name;
          if (n.find(':') != std::string_view::npos || n == "xmlns" || n == "media" ||
              n == "initialization" || n == "index" || n == "bitstreamSwitching")
            continue;
          if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
          seen.push_back(n);
          out += " ";
          out += n;
          out += "=\"";
          out += escapedAttribute(decodeAttributeValue(a.value.of(text_)));
          out += "\"";
        }
      }
    }
    return out;
  }

  // ---- remote periods ----

  // A period link: written in place from its document when that was fetched, dropped when it
  // resolves to zero, else the link itself is rewritten to the saved document.
  void periodLink(const Level& period, const Places& root) {
    if (period.xlinkHref.empty() || !period.element || !period.element->closed) return;
    if (period.xlinkHref == kResolveToZero) {
      edit(period.element->whole, "");
      return;
    }
    const std::string url = resolveURL(root.orig, period.xlinkHref);
    const bool cycle = std::find(chain_.begin(), chain_.end(), url) != chain_.end();
    if (linked_ && !cycle && static_cast<int>(chain_.size()) < kMaxLinkDepth) {
      if (auto doc = linked_->find(url); doc != linked_->end()) {
        std::vector<std::string> chain = chain_;
        chain.push_back(url);
        DocumentRewrite remote(layout_, doc->second.text, linked_, std::move(chain), listed_);
        edit(period.element->whole, remote.periodsFor(doc->second.url, root.copy, period, text_));
        return;
      }
    }
    if (period.link && period.link->rewritable) {
      if (auto chosen = TextDecider(layout_, root).decide(period.link->text, false))
        edit(period.link->value, escapedAttribute(*chosen));
    }
  }

  // A remote period's start tag as it stands in the manifest: its links gone, the link's id,
  // start and duration where it has none, the namespaces its document declared around it, and
  // a BaseURL of its own when it needs one.
  void writeStartTag(const Level& period, const Level& stub, std::string_view stubText) {
    const ElementText& element = *period.element;
    const auto isXlink = [&](std::string_view name) {
      const std::string_view prefix = prefixOf(name);
      if (prefix.empty() || prefix == "xmlns") return false;
      for (const XmlAttribute& a : element.attributes) {
        if (a.name.substr(0, 6) == "xmlns:" && a.name.substr(6) == prefix)
          return decodeAttributeValue(a.value.of(text_)) == kXlinkNamespace;
      }
      for (const auto& [p, uri] : period.inheritedNamespaces) {
        if (p == prefix) return uri == kXlinkNamespace;
      }
      return false;
    };
    std::string tag = "<" + std::string(element.qname);
    std::vector<std::string_view> declared;
    for (const XmlAttribute& a : element.attributes) {
      if (isXlink(a.name)) continue;
      if (a.name == "xmlns") declared.push_back("");
      if (a.name.starts_with("xmlns:")) declared.push_back(a.name.substr(6));
      tag += " ";
      tag += a.whole.of(text_);
    }
    for (const auto& [prefix, uri] : period.inheritedNamespaces) {
      if (std::find(declared.begin(), declared.end(), prefix) != declared.end()) continue;
      if (uri == kXlinkNamespace) continue;
      tag += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
      tag += escapedAttribute(uri);
      tag += "\"";
    }
    const auto has = [&](std::string_view local) {
      return std::any_of(element.attributes.begin(), element.attributes.end(),
                         [&](const XmlAttribute& a) {
                           return prefixOf(a.name).empty() && a.name == local;
                         });
    };
    for (const XmlAttribute& a : stub.element->attributes) {
      if (prefixOf(a.name).empty() && (a.name == "id" || a.name == "start" || a.name == "duration") &&
          !has(a.name)) {
        tag += " ";
        tag += a.whole.of(stubText);
      }
    }
    tag += ">";
    const auto base = pendingBase_.find(&period);
    if (base != pendingBase_.end()) tag += base->second;
    if (element.selfClosing) {
      edit(element.whole, tag + "</" + std::string(element.qname) + ">");
    } else {
      edit(element.startTag, tag);
    }
  }

  // ---- texts the plain rules rewrite ----

  template <typename Within>
  void rewriteLoose(const CopyPlace& outside, Within within) {
    for (const LooseText& t : skeleton_.loose) {
      if (!within(t)) continue;
      const CopyPlace& place = t.level ? places_.at(t.level).copy : outside;
      switch (t.kind) {
        case LooseText::Kind::Attribute: {
          const std::string value = decodeAttributeValue(t.span.of(text_));
          edit(t.span, escapedAttribute(plainReference(place, value, t.inTemplate)));
          break;
        }
        case LooseText::Kind::BaseURL: {
          const std::string decoded = decodeElementText(t.span.of(text_));
          const std::string_view url = trimUnicodeSpace(decoded);
          if (!startsWithHttp(url)) break;
          const CopyPlace target = copyPlaceOf(layout_, url);
          edit(t.span, escapedText(referenceTo(place, target.localPath(), target.isDirectory())));
          break;
        }
        case LooseText::Kind::Comment:
          rewriteComment(t.span, place);
          break;
      }
    }
  }

  std::string plainReference(const CopyPlace& from, std::string_view url, bool isTemplate) const {
    if (!isTemplate) return referenceTo(from, localRootRel(layout_, url), false);
    const PlaceholderGuard guard(url);
    return guard.restore(referenceTo(from, localRootRel(layout_, guard.text()), false, true));
  }

  // Inside a comment the plain patterns still apply; what is written there holds no "-", so no
  // "--" can form and the comment stays one.
  void rewriteComment(Span content, const CopyPlace& place) {
    static const RE2 kBaseURL(R"((?s)(<BaseURL\b[^>]*>)([^<]*)(</BaseURL>))");
    static const RE2 kAttribute(
        R"re(((?:media|sourceURL|xlink:href|initialization)|href)="(https?://[^"]*)")re");
    const auto commentSafe = [](std::string s) {
      std::string out;
      for (const char c : s) out += c == '-' ? std::string("%2D") : std::string(1, c);
      return out;
    };
    const std::string_view comment = content.of(text_);
    std::vector<Edit> inner;
    re2::StringPiece input(comment);
    re2::StringPiece g[4];
    size_t pos = 0;
    while (pos < comment.size() &&
           kBaseURL.Match(input, pos, comment.size(), RE2::UNANCHORED, g, 4)) {
      const std::string_view url = trimUnicodeSpace(std::string_view(g[2].data(), g[2].size()));
      const size_t at = static_cast<size_t>(g[2].data() - comment.data());
      if (startsWithHttp(url)) {
        const CopyPlace target = copyPlaceOf(layout_, url);
        inner.push_back({at, at + g[2].size(),
                         commentSafe(referenceTo(place, target.localPath(), target.isDirectory()))});
      }
      pos = static_cast<size_t>(g[0].data() - comment.data()) + g[0].size();
    }
    std::string afterBases = applyEdits(comment, 0, comment.size(), std::move(inner));
    inner.clear();
    re2::StringPiece second(afterBases);
    pos = 0;
    while (pos < afterBases.size() &&
           kAttribute.Match(second, pos, afterBases.size(), RE2::UNANCHORED, g, 4)) {
      const size_t at = static_cast<size_t>(g[2].data() - afterBases.data());
      const std::string_view name(g[1].data(), g[1].size());
      inner.push_back({at, at + g[2].size(),
                       commentSafe(plainReference(place, std::string_view(g[2].data(), g[2].size()),
                                                  name == "media" || name == "initialization"))});
      pos = static_cast<size_t>(g[0].data() - afterBases.data()) + g[0].size();
    }
    const std::string rewritten = applyEdits(afterBases, 0, afterBases.size(), std::move(inner));
    if (rewritten != comment) edit(content, rewritten);
  }

  const Layout& layout_;
  std::string_view text_;
  const LinkedDocuments* linked_;
  std::vector<std::string> chain_;  // the documents being written, outermost first
  SegmentBudget& listed_;           // segments written out as lists, over every document
  Skeleton skeleton_;
  std::unordered_map<const Level*, Places> places_;
  std::unordered_map<const Level*, std::string> pendingBase_;
  std::vector<Edit> edits_;
};

}  // namespace

std::vector<RewriteEdit> rewriteEdits(const Layout& layout, std::string_view text,
                                      std::string_view manifestURL, const LinkedDocuments* linked,
                                      int64_t maxListedSegments) {
  SegmentBudget listed{std::string(manifestURL), maxListedSegments, 0, kMaxRefBytesPerManifest, 0};
  return DocumentRewrite(layout, text, linked, {std::string(manifestURL)}, listed)
      .manifest(manifestURL);
}

std::string rewriteMpd(const Layout& layout, std::string_view text,
                       std::string_view manifestURL, const LinkedDocuments* linked,
                       int64_t maxListedSegments) {
  return applyEdits(text, 0, text.size(),
                    rewriteEdits(layout, text, manifestURL, linked, maxListedSegments));
}

}  // namespace plenvik
