#include "mirror/segment_texts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "mirror/rewrite.h"
#include "mirror/xml_text.h"
#include "platform/text.h"

namespace plenvik {
namespace {

// The representations that read each text, by the text.
struct Uses {
  std::unordered_map<const UrlAttribute*, std::vector<const Level*>> texts;
  std::unordered_map<const UrlAttribute*, TextKind> kinds;
  std::unordered_map<const Level*, std::vector<const Level*>> urlLists;  // by the list's level
};

void addUser(std::vector<const Level*>& users, const Level& rep) {
  if (std::find(users.begin(), users.end(), &rep) == users.end()) users.push_back(&rep);
}

// The groups of representations that resolve alike: same base in the downloads and in the copy.
struct Group {
  const LevelPlace* place;
  std::vector<const Level*> reps;
};

std::vector<Group> groupsOf(const std::vector<const Level*>& reps, const LevelPlaces& places) {
  std::vector<Group> groups;
  for (const Level* rep : reps) {
    const LevelPlace& p = places.at(rep);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.place->download == p.download && g.place->copy.dir == p.copy.dir &&
             g.place->copy.file == p.copy.file;
    });
    if (it == groups.end())
      groups.push_back(Group{&p, {rep}});
    else
      it->reps.push_back(rep);
  }
  return groups;
}

// The element of a level whose `media` (or `initialization`) gives the level's record its value.
const UrlAttribute* templateSource(const TemplateInfo& info, bool media) {
  for (auto it = info.elements.rbegin(); it != info.elements.rend(); ++it) {
    const std::optional<UrlAttribute>& a = media ? it->media : it->init;
    if (a) return &*a;
  }
  return nullptr;
}

// The last Initialization@sourceURL among a level's lists or SegmentBases.
template <typename Elements>
const UrlAttribute* initSource(const Elements& elements) {
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (it->init) return &*it->init;
  }
  return nullptr;
}

bool hasSegmentURLs(const ListInfo& info) {
  return std::any_of(info.elements.begin(), info.elements.end(),
                     [](const ListElement& e) { return !e.urls.empty(); });
}

template <typename F>
void forEachRepresentation(const Level& level, const F& f) {
  if (level.kind == Level::Kind::Representation) f(level);
  for (const auto& child : level.children) forEachRepresentation(*child, f);
}

class Planner {
 public:
  Planner(const SegmentTextSource& source, TemplateRecords& templates)
      : source_(source), templates_(templates) {}

  SegmentTextPlan plan(const Level& top) {
    std::vector<const Level*> reps;  // in document order
    forEachRepresentation(top, [&](const Level& rep) {
      if (rep.parent && rep.parent->parent && rep.parent->parent->kind == Level::Kind::Period) {
        reps.push_back(&rep);
        noteUses(rep);
      }
    });
    writeReadTexts();
    writeUnreadTexts(top);
    SegmentTextPlan out;
    for (const Level* rep : reps) {
      if (toList_.contains(rep)) out.toList.push_back(rep);
    }
    out.edits = std::move(edits_).take();
    return out;
  }

 private:
  // Registers the texts `rep` reads, and whether its template must become a list.
  void noteUses(const Level& rep) {
    const std::array<const Level*, 3> chain = chainOf(rep);
    SegmentInfoLevels info;
    for (size_t i = 0; i < 3; ++i) {
      const Level& l = *chain[i];
      info.templates[i] = l.templates.record ? &*l.templates.record : nullptr;
      info.lists[i] = l.lists.record ? &*l.lists.record : nullptr;
      info.bases[i] = l.segmentBases.record ? &*l.segmentBases.record : nullptr;
    }
    const bool named = hasBaseURL(rep.parent->bases, rep.bases);
    const Addressing player = playerChoice(info, named);
    for (const Addressing a : {player, ownChoice(info, named)}) {
      if (a == Addressing::Template) noteTemplateUses(rep, chain);
      if (a == Addressing::List) noteListUses(rep, chain);
      if (a == Addressing::Base) noteBaseUses(rep, chain);
    }
    if (player == Addressing::Template && !templateServes(rep, info)) toList_.insert(&rep);
  }

  void noteTemplateUses(const Level& rep, const std::array<const Level*, 3>& chain) {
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
          addUser(uses_.texts[source], rep);
          uses_.kinds[source] = media ? TextKind::Template : TextKind::Initialization;
        }
      }
    }
  }

  void noteListUses(const Level& rep, const std::array<const Level*, 3>& chain) {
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
      if (const UrlAttribute* source = initSource(level->lists.elements))
        addUser(uses_.texts[source], rep);
    }
    for (const Level* level : {nearest, withURLs}) {
      if (level) addUser(uses_.urlLists[level], rep);
    }
  }

  void noteBaseUses(const Level& rep, const std::array<const Level*, 3>& chain) {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if ((*it)->segmentBases.record && (*it)->segmentBases.record->Initialization) {
        if (const UrlAttribute* s = initSource((*it)->segmentBases.elements))
          uses_.texts[s].push_back(&rep);
        return;
      }
    }
  }

  // Whether the template `rep` reads names each of its files in the copy once rewritten.
  bool templateServes(const Level& rep, const SegmentInfoLevels& info) {
    const TemplateView view = mergedTemplate(info);
    const LevelPlace& place = source_.places.at(&rep);
    if (!widthsReadAlike(view.Media)) return false;
    for (const std::string& pattern :
         {std::string(view.Media), fillInitializationNumbers(view.Init)}) {
      if (pattern.empty() || keepsItsScheme(pattern)) continue;  // stays as written
      if (!templateMapsPlaceholderWise(source_.layout.origin, place.download, pattern, rep.id,
                                       rep.bandwidth))
        return false;
    }
    return !namesFileOfItsOwn(rep);
  }

  // Whether a file of the template `rep` reads has a name of its own, which no template can
  // write. Run only when the layout gives any: it expands the template once more.
  bool namesFileOfItsOwn(const Level& rep) {
    if (source_.layout.own.empty()) return false;
    bool found = false;
    SegmentBudget budget{"", kMaxListedSegments, 0, kMaxRefBytesPerManifest, 0};
    (void)expandTemplateRefs(
        mergedTemplate(templates_.of(rep)), rep.id, rep.bandwidth, source_.places.at(&rep).download,
        [&](std::string&& url) { found = found || source_.layout.own.contains(url); },
        periodSpanOf(rep),
        budget);  // past the budget the template is not written out either: what was seen counts
    return found;
  }

  // Each text read by representations written once, for the place of the first group of them
  // that resolves alike. A template the other groups would read differently gives way to lists
  // for them; a plain text (or a shared list's SegmentURLs) serves the first group only.
  void writeReadTexts() {
    // In document order: a text's decision can send representations to lists, which the texts
    // after it then no longer serve.
    std::vector<const UrlAttribute*> texts;
    for (const auto& entry : uses_.texts) texts.push_back(entry.first);
    std::sort(texts.begin(), texts.end(), [](const UrlAttribute* a, const UrlAttribute* b) {
      return a->value.begin < b->value.begin;
    });
    for (const UrlAttribute* attribute : texts) {
      std::vector<const Level*>& reps = uses_.texts[attribute];
      std::erase_if(reps, [&](const Level* r) { return toList_.contains(r); });
      const TextKind kind = uses_.kinds[attribute];
      if (reps.empty() || !attribute->rewritable) continue;
      const std::vector<Group> groups = groupsOf(reps, source_.places);
      const std::optional<std::string> chosen =
          TextDecider(source_.layout, *groups.front().place).decide(attribute->text, kind);
      for (size_t g = 1; g < groups.size() && kind != TextKind::Plain; ++g) {
        if (TextDecider(source_.layout, *groups[g].place).decide(attribute->text, kind) != chosen)
          toList_.insert(groups[g].reps.begin(), groups[g].reps.end());
      }
      if (chosen) edits_.replace(attribute->value, escapedAttribute(*chosen));
    }
    for (auto& [listLevel, reps] : uses_.urlLists) {
      if (!reps.empty())
        writeSegmentURLs(*listLevel, *groupsOf(reps, source_.places).front().place, false);
    }
  }

  // The SegmentURLs of a level's lists, resolved at `place`; `absoluteOnly`: only absolute
  // http(s) texts, by the plain rule.
  void writeSegmentURLs(const Level& listLevel, const LevelPlace& place, bool absoluteOnly) {
    const TextDecider decider(source_.layout, place);
    for (const ListElement& element : listLevel.lists.elements) {
      for (const SegmentURLText& url : element.urls) {
        if (!url.present || !url.rewritable) continue;
        const Span span{url.begin, url.end};
        const std::string value = decodeAttributeValue(span.of(source_.text));
        if (absoluteOnly && !startsWithHttp(value)) continue;
        if (const std::optional<std::string> chosen = decider.decide(value, TextKind::Plain))
          edits_.replace(span, escapedAttribute(*chosen));
      }
    }
  }

  // Segment information no representation reads keeps the plain rule: an absolute http(s) URL
  // becomes a path relative to its level's place.
  void writeUnreadTexts(const Level& level) {
    const LevelPlace& place = source_.places.at(&level);
    const auto plain = [&](const std::optional<UrlAttribute>& a, TextKind kind) {
      if (!a || !a->rewritable || !startsWithHttp(a->text)) return;
      if (const auto it = uses_.texts.find(&*a); it != uses_.texts.end() && !it->second.empty())
        return;
      if (const auto chosen = TextDecider(source_.layout, place).decide(a->text, kind))
        edits_.replace(a->value, escapedAttribute(*chosen));
    };
    for (const TemplateElement& t : level.templates.elements) {
      plain(t.media, TextKind::Template);
      plain(t.init, TextKind::Template);
    }
    for (const ListElement& l : level.lists.elements) plain(l.init, TextKind::Plain);
    if (!uses_.urlLists.contains(&level)) writeSegmentURLs(level, place, true);
    for (const BaseElement& b : level.segmentBases.elements) plain(b.init, TextKind::Plain);
    for (const auto& child : level.children) writeUnreadTexts(*child);
  }

  const SegmentTextSource& source_;
  TemplateRecords& templates_;
  Uses uses_;
  std::unordered_set<const Level*> toList_;
  EditList edits_;
};

}  // namespace

SegmentTextPlan planSegmentTexts(const SegmentTextSource& source, const Level& top,
                                 TemplateRecords& templates) {
  return Planner(source, templates).plan(top);
}

}  // namespace plenvik
