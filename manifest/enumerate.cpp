/*
 * Walks a decoded manifest from the root through periods and adaptation sets to representations,
 * resolving each level's base URL against its parent's and handing the resulting URLs to the
 * caller's collector. For a representation it picks an addressing and expands a template, walks a
 * list or names a file, a second time when players would read other files. One budget is shared by
 * the whole walk. A Status that holds an error ends the walk at once, and what was collected until
 * then stays with the caller.
 */
#include "manifest/enumerate.h"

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

// Keeps views and references to the constructor's arguments, so those must outlive it. The
// budget's counters are never reset, so one object serves one manifest.
class Enumerator {
 public:
  Enumerator(std::string_view manifestURL, Findings& findings, const Collect& collect,
             const EnumerateOptions& options)
      : manifestURL_(manifestURL),
        findings_(findings),
        collect_(collect),
        collectPeriodLink_(options.collectPeriodLink ? *options.collectPeriodLink : collect),
        reading_(options.reading),
        budget_{std::string(manifestURL), options.maxRefs, 0, options.maxRefBytes, 0} {}

  Status run(const xMPD& mpd) {
    // A missing or unreadable duration leaves seconds at 0, which is then what periods without a
    // usable duration of their own fall back to.
    const Duration presentation = parseDuration(mpd.MediaPresentationDuration);
    const std::string rootBase = baseOf(mpd.BaseURLs, manifestURL_);
    const std::vector<PeriodTiming> timings = periodTimings(mpd);
    for (size_t p = 0; p < mpd.Periods.size(); ++p) {
      const std::optional<double> end = timings[p].end;
      // A period without a known end gets no length, which is not the same as zero; start 10 and
      // end 40 give 30.
      const std::optional<double> length =
          end ? std::optional<double>(*end - timings[p].start) : std::nullopt;
      if (Status s = enumeratePeriod(mpd.Periods[p], rootBase, presentation.seconds, length))
        return s;
    }
    return std::nullopt;
  }

 private:
  // For cdn1/ followed by cdn2/, Player goes on with cdn1/ and Download with cdn2/. Every level
  // goes through here, so one walk never mixes the two choices.
  std::string baseOf(const std::vector<xBaseURL>& baseURLs, std::string_view parent) const {
    return reading_ == Reading::Player ? firstBase(baseURLs, parent)
                                       : effectiveBase(baseURLs, parent);
  }

  Status enumeratePeriod(const xPeriod& period, const std::string& rootBase,
                         double presentationSeconds, std::optional<double> dashLength) {
    // Stands before the DRM notes, so a removed period leaves no trace in the findings. Download
    // goes on and enumerates what the period contains, leaving out just the link.
    if (period.XlinkHref == kResolveToZero && reading_ == Reading::Player) return std::nullopt;
    if (!period.XlinkHref.empty() && period.XlinkHref != kResolveToZero) {
      // The link belongs to the root's base, not the period's: p2.mpd in a period with BaseURL p/
      // does not become p/p2.mpd.
      if (Status s = emitText(resolveURL(rootBase, period.XlinkHref), collectPeriodLink_)) return s;
    }
    for (const xContentProtection& cp : period.ContentProtection)
      noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
    const std::string periodBase = baseOf(period.BaseURLs, rootBase);
    const PeriodSpan periodLength(periodSeconds(period.Duration, presentationSeconds), dashLength);

    for (const xAdaptationSet& set : period.AdaptationSets) {
      for (const xContentProtection& cp : set.ContentProtection)
        noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
      const std::string setBase = baseOf(set.BaseURLs, periodBase);
      for (const xRepresentation& rep : set.Representations) {
        if (Status s = enumerateRepresentation(period, set, rep, setBase, periodLength)) return s;
      }
    }
    return std::nullopt;
  }

  Status enumerateRepresentation(const xPeriod& period, const xAdaptationSet& set,
                                 const xRepresentation& rep, const std::string& setBase,
                                 const PeriodSpan& span) {
    // Counted before anything is emitted, so a representation without files counts too, as does
    // the one in which the budget runs out.
    ++findings_.reps;
    for (const xContentProtection& cp : rep.ContentProtection)
      noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
    // Only BaseURLs of the set and the representation count for hasBaseURL, although the base
    // string also carries those of the root and the period.
    const Representation r{rep, baseOf(rep.BaseURLs, setBase), segmentInfoOf(period, set, rep),
                           hasBaseURL(set.BaseURLs, rep.BaseURLs), span};
    const Addressing player = playerChoice(r.levels, r.hasBaseURL);
    if (reading_ == Reading::Player) return emitPlayerReading(r, player);
    // The downloads serve every reader: the tool's own reading, then the players' where it
    // differs. Nothing else: a mix of the two (a period's template over a representation's own
    // list, say) is a reading nobody makes, and its files need not exist.
    const Addressing own = ownChoice(r.levels, r.hasBaseURL);
    if (Status s = emitOwnReading(r, own)) return s;
    // When the readings differ, files common to both are handed over and charged twice, since
    // nothing here removes duplicates. This test avoids that for readings that agree.
    if (own == player && sameAsPlayers(r, own)) return std::nullopt;
    return emitPlayerReading(r, player);
  }

  struct Representation {
    const xRepresentation& rep;
    std::string base;
    SegmentInfoLevels levels;
    bool hasBaseURL;
    PeriodSpan period;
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
  SegmentBudget budget_;
};

// The base of the record at `it` resolved against `parentBase`, or nothing when it is blank.
std::optional<std::string> nonBlankBase(const xBaseURL& base, std::string_view parentBase) {
  const std::string_view text = trimUnicodeSpace(base.Text);
  if (text.empty()) return std::nullopt;
  return resolveURL(parentBase, text);
}

}  // namespace

std::string effectiveBase(const std::vector<xBaseURL>& baseURLs, std::string_view parentBase) {
  // Siblings are alternatives, not steps of a path: each is resolved against parentBase, so cdn1/
  // and cdn2/ give cdn2/ under the parent, never cdn1/cdn2/.
  for (auto it = baseURLs.rbegin(); it != baseURLs.rend(); ++it) {
    if (std::optional<std::string> base = nonBlankBase(*it, parentBase)) return *base;
  }
  return std::string(parentBase);
}

std::string firstBase(const std::vector<xBaseURL>& baseURLs, std::string_view parentBase) {
  for (const xBaseURL& b : baseURLs) {
    if (std::optional<std::string> base = nonBlankBase(b, parentBase)) return *base;
  }
  return std::string(parentBase);
}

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
