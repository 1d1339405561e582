#include "manifest/enumerate.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "manifest/base_resolver.h"
#include "manifest/duration.h"
#include "manifest/live_timing.h"
#include "manifest/segment_info.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {

namespace {

// True when the initialization or at least one entry gives no URL of its own. SegmentURLs is
// dereferenced unchecked, so the view must point at a list, if only an empty one.
bool namesRangesOfTheBaseFile(const ListView& list) {
  if (list.Initialization && list.Initialization->SourceURL.empty()) return true;
  for (const xSegmentURL& seg : *list.SegmentURLs) {
    if (seg.Media.empty()) return true;
  }
  return false;
}

class Enumerator {
 public:
  Enumerator(std::string_view manifestURL, Findings& findings, const Collect& collect,
             const EnumerateOptions& options)
      : manifestURL_(manifestURL),
        findings_(findings),
        collect_(collect),
        collectPeriodLink_(options.collectPeriodLink ? *options.collectPeriodLink : collect),
        reading_(options.reading),
        selection_(options.selection && !options.selection->keepsAll() &&
                           options.reading == Reading::Download
                       ? options.selection
                       : nullptr),
        budget_{std::string(manifestURL), options.maxRefs, 0, options.maxRefBytes, 0} {}

  Status run(const xMPD& mpd) {
    const Presentation model = presentationOf(mpd, manifestURL_);
    if (selection_) {
      Result<std::vector<PeriodChoice>> choice = choosePresentation(*selection_, model);
      if (!choice) return choice.error();
      choice_ = std::move(*choice);
    }
    for (size_t p = 0; p < model.periods.size(); ++p) {
      if (Status s = enumeratePeriod(model, p)) return s;
    }
    return std::nullopt;
  }

 private:
  template <typename Level>
  const std::string& baseOf(const Level& level) const {
    return reading_ == Reading::Player ? level.playerBase : level.base;
  }

  Status enumeratePeriod(const Presentation& model, size_t p) {
    const PeriodModel& period = model.periods[p];
    if (period.resolvesToZero() && reading_ == Reading::Player) return std::nullopt;
    if (period.links()) {
      if (Status s = emitText(resolveURL(baseOf(model), period.record->XlinkHref),
                              collectPeriodLink_))
        return s;
    }
    for (const xContentProtection& cp : period.record->ContentProtection)
      noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
    for (size_t s = 0; s < period.sets.size(); ++s) {
      const AdaptationSetModel& set = period.sets[s];
      const std::vector<bool>* kept = selection_ ? &choice_[p][s] : nullptr;
      if (kept && std::find(kept->begin(), kept->end(), true) == kept->end()) continue;
      for (const xContentProtection& cp : set.record->ContentProtection)
        noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
      for (size_t r = 0; r < set.representations.size(); ++r) {
        if (kept && !(*kept)[r]) continue;
        if (Status st = enumerateRepresentation(period, set.representations[r])) return st;
      }
    }
    return std::nullopt;
  }

  Status enumerateRepresentation(const PeriodModel& period, const RepresentationModel& rep) {
    ++findings_.reps;
    for (const xContentProtection& cp : rep.record->ContentProtection)
      noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
    const Representation r{*rep.record, baseOf(rep), rep.levels, rep.hasBaseURL, period.span};
    if (reading_ == Reading::Player) return emitPlayerReading(r, rep.player);
    // The downloads serve every reader: the tool's own reading, then the players' where it
    // differs. Nothing else: a mix of the two (a period's template over a representation's own
    // list, say) is a reading nobody makes, and its files need not exist.
    if (Status s = emitOwnReading(r, rep.own)) return s;
    if (rep.own == rep.player && sameAsPlayers(r, rep.own)) return std::nullopt;
    return emitPlayerReading(r, rep.player);
  }

  struct Representation {
    const xRepresentation& rep;
    const std::string& base;
    const SegmentInfoLevels& levels;
    bool hasBaseURL;
    const PeriodSpan& period;
  };

  // The nearest element of the representation's and its set's levels, taken whole.
  Status emitOwnReading(const Representation& r, Addressing addressing) {
    // With the period's level removed, the nearest template or list can come only from the set or
    // the representation; the period's share appears in the players' reading.
    const SegmentInfoLevels own = withoutPeriod(r.levels);
    switch (addressing) {
      case Addressing::Template:
        return expandTemplate(r, nearestTemplate(own));
      case Addressing::List:
        return emitList(r, nearestList(own));
      case Addressing::File:
        return emitText(std::string(r.base));
      default:
        return std::nullopt;
    }
  }

  // Whether the players' reading of the same addressing names the same files as the own one.
  static bool sameAsPlayers(const Representation& r, Addressing addressing) {
    const SegmentInfoLevels own = withoutPeriod(r.levels);
    switch (addressing) {
      case Addressing::Template:
        return sameFiles(nearestTemplate(own), mergedTemplate(r.levels));
      case Addressing::List: {
        const ListView whole = nearestList(own);
        const ListView merged = mergedList(r.levels);
        // Both parts must agree. If a list with s1 inherits p-init from the period, the readings
        // differ, and the output is s1, then p-init and s1.
        return whole.Initialization == merged.Initialization &&
               whole.SegmentURLs == merged.SegmentURLs;
      }
      default:
        return true;
    }
  }

  // Each attribute and child inherited from the nearest level that has it.
  Status emitPlayerReading(const Representation& r, Addressing addressing) {
    switch (addressing) {
      case Addressing::None:
        return std::nullopt;
      case Addressing::Template:
        return expandTemplate(r, mergedTemplate(r.levels));
      case Addressing::List:
        return emitList(r, mergedList(r.levels));
      case Addressing::Base: {
        // Players read the BaseURL file by byte ranges, and an Initialization that names a file.
        // The file counts under the same condition as a plain BaseURL file: a base inherited from
        // the period or the root is often a directory, or the manifest itself.
        if (r.hasBaseURL) {
          // Passes a copy, because the base is still needed to resolve the initialization below.
          if (Status s = emitText(std::string(r.base))) return s;
        }
        const xInitialization* init = baseInitialization(r.levels);
        if (init && !init->SourceURL.empty()) return emitText(resolveURL(r.base, init->SourceURL));
        return std::nullopt;
      }
      case Addressing::File:
        return emitText(std::string(r.base));
    }
    return std::nullopt;
  }

  Status expandTemplate(const Representation& r, const TemplateView& tpl) {
    // Template references go straight to collect_ and not through emitText, so the budget is
    // handed along to keep them under the same limits.
    return expandTemplateRefs(tpl, r.rep.ID, r.rep.Bandwidth, r.base, collect_, r.period, budget_,
                              &findings_.openRepeats);
  }

  Status emitList(const Representation& r, const ListView& list) {
    // An entry without its own URL addresses a byte range of the representation's BaseURL
    // file (single-file packaging); that file is what a player reads, so it is listed too.
    if (r.hasBaseURL && namesRangesOfTheBaseFile(list)) {
      if (Status s = emitText(std::string(r.base))) return s;
    }
    const BaseResolver resolver(r.base);
    if (list.Initialization && !list.Initialization->SourceURL.empty()) {
      if (Status s = emit(resolver, list.Initialization->SourceURL)) return s;
    }
    for (const xSegmentURL& seg : *list.SegmentURLs) {
      // Such entries are covered by the base file emitted above if the set or the representation
      // has a BaseURL; otherwise they yield nothing.
      if (seg.Media.empty()) continue;
      if (Status s = emit(resolver, seg.Media)) return s;
    }
    return std::nullopt;
  }

  Status emit(const BaseResolver& resolver, std::string_view ref) {
    return emitText(resolver.resolve(ref));
  }

  Status emitText(std::string&& url) { return emitText(std::move(url), collect_); }

  Status emitText(std::string&& url, const Collect& to) {
    // Count and bytes are charged before delivery, so a URL that breaks a limit never reaches the
    // collector. An empty URL still costs one reference but is not delivered.
    if (Status s = budget_.take(1)) return s;
    if (Status s = budget_.takeBytes(url.size())) return s;
    if (!url.empty()) to(std::move(url));
    return std::nullopt;
  }

  std::string_view manifestURL_;
  Findings& findings_;
  const Collect& collect_;
  const Collect& collectPeriodLink_;
  Reading reading_;
  const TrackSelection* selection_;
  std::vector<PeriodChoice> choice_;  // by period, when there is a selection
  SegmentBudget budget_;
};

}  // namespace

// Schemes are stored as written, without trimming or case folding, so two spellings of one scheme
// stay two entries while exact repeats collapse in the set.
void noteDRM(std::set<std::string>& schemes, std::string_view schemeIdUri) {
  if (schemeIdUri.empty())
    schemes.emplace("(unknown)");
  else
    schemes.emplace(schemeIdUri);
}

Status enumerateRefs(const xMPD& mpd, std::string_view manifestURL, Findings& findings,
                     const Collect& collect, const EnumerateOptions& options) {
  // A new Enumerator for each call gives each manifest its full limits, while findings keep
  // growing across calls.
  return Enumerator(manifestURL, findings, collect, options).run(mpd);
}

Status enumerateRefs(const xMPD& mpd, std::string_view manifestURL, Findings& findings,
                     const Collect& collect, int64_t maxRefs, const Collect* collectPeriodLink) {
  EnumerateOptions options;
  options.maxRefs = maxRefs;
  options.collectPeriodLink = collectPeriodLink;
  return enumerateRefs(mpd, manifestURL, findings, collect, options);
}

}  // namespace plenvik
