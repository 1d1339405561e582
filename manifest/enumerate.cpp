#include "manifest/enumerate.h"

#include <cstdint>
#include <optional>
#include <string>

#include "manifest/base_resolver.h"
#include "manifest/duration.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {

namespace {

bool hasBaseURL(const xAdaptationSet& set, const xRepresentation& rep) {
  return !rep.BaseURLs.empty() || !set.BaseURLs.empty();
}

bool namesRangesOfTheBaseFile(const xSegmentList& list) {
  if (list.Initialization && list.Initialization->SourceURL.empty()) return true;
  for (const xSegmentURL& seg : list.SegmentURLs) {
    if (seg.Media.empty()) return true;
  }
  return false;
}

class Enumerator {
 public:
  Enumerator(std::string_view manifestURL, Findings& findings, const Collect& collect,
             int64_t maxRefs, const Collect* collectPeriodLink)
      : manifestURL_(manifestURL),
        findings_(findings),
        collect_(collect),
        collectPeriodLink_(collectPeriodLink ? *collectPeriodLink : collect),
        budget_{std::string(manifestURL), maxRefs, 0} {}

  Status run(const xMPD& mpd) {
    const Duration presentation = parseDuration(mpd.MediaPresentationDuration);
    const std::string rootBase = effectiveBase(mpd.BaseURLs, manifestURL_);
    for (const xPeriod& period : mpd.Periods) {
      if (Status s = enumeratePeriod(period, rootBase, presentation.seconds)) return s;
    }
    return std::nullopt;
  }

 private:
  Status enumeratePeriod(const xPeriod& period, const std::string& rootBase,
                         double presentationSeconds) {
    if (!period.XlinkHref.empty() && period.XlinkHref != kResolveToZero) {
      if (Status s = emitText(resolveURL(rootBase, period.XlinkHref), collectPeriodLink_)) return s;
    }
    for (const xContentProtection& cp : period.ContentProtection)
      noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
    const std::string periodBase = effectiveBase(period.BaseURLs, rootBase);
    const Duration own = parseDuration(period.Duration);
    const double periodSeconds = own.ok && own.seconds > 0 ? own.seconds : presentationSeconds;

    for (const xAdaptationSet& set : period.AdaptationSets) {
      for (const xContentProtection& cp : set.ContentProtection)
        noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
      const std::string setBase = effectiveBase(set.BaseURLs, periodBase);
      for (const xRepresentation& rep : set.Representations) {
        if (Status s = enumerateRepresentation(set, rep, setBase, periodSeconds)) return s;
      }
    }
    return std::nullopt;
  }

  Status enumerateRepresentation(const xAdaptationSet& set, const xRepresentation& rep,
                                 const std::string& setBase, double periodSeconds) {
    ++findings_.reps;
    for (const xContentProtection& cp : rep.ContentProtection)
      noteDRM(findings_.drmSchemes, cp.SchemeIDURI);
    const std::string repBase = effectiveBase(rep.BaseURLs, setBase);

    // The representation's own template replaces the set's whole; a set template wins over a
    // representation's segment list.
    const xSegmentTemplate* tpl = rep.SegmentTemplate   ? &*rep.SegmentTemplate
                                  : set.SegmentTemplate ? &*set.SegmentTemplate
                                                        : nullptr;
    if (tpl)
      return expandTemplateRefs(*tpl, rep.ID, rep.Bandwidth, repBase, collect_, periodSeconds,
                                budget_);

    const xSegmentList* list = rep.SegmentList   ? &*rep.SegmentList
                               : set.SegmentList ? &*set.SegmentList
                                                 : nullptr;
    if (list) {
      // An entry without its own URL addresses a byte range of the representation's BaseURL
      // file (single-file packaging); that file is what a player reads, so it is listed too.
      if (hasBaseURL(set, rep) && namesRangesOfTheBaseFile(*list)) {
        if (Status s = emitText(std::string(repBase))) return s;
      }
      const BaseResolver resolver(repBase);
      if (list->Initialization && !list->Initialization->SourceURL.empty()) {
        if (Status s = emit(resolver, list->Initialization->SourceURL)) return s;
      }
      for (const xSegmentURL& seg : list->SegmentURLs) {
        if (seg.Media.empty()) continue;
        if (Status s = emit(resolver, seg.Media)) return s;
      }
      return std::nullopt;
    }

    // Blank BaseURL elements count here: they still make the representation one file.
    if (hasBaseURL(set, rep)) return emitText(std::string(repBase));
    return std::nullopt;
  }

  Status emit(const BaseResolver& resolver, std::string_view ref) {
    return emitText(resolver.resolve(ref));
  }

  Status emitText(std::string&& url) { return emitText(std::move(url), collect_); }

  Status emitText(std::string&& url, const Collect& to) {
    if (Status s = budget_.take(1)) return s;
    if (Status s = budget_.takeBytes(url.size())) return s;
    if (!url.empty()) to(std::move(url));
    return std::nullopt;
  }

  std::string_view manifestURL_;
  Findings& findings_;
  const Collect& collect_;
  const Collect& collectPeriodLink_;
  SegmentBudget budget_;
};

}  // namespace

std::string effectiveBase(const std::vector<xBaseURL>& baseURLs, std::string_view parentBase) {
  for (auto it = baseURLs.rbegin(); it != baseURLs.rend(); ++it) {
    const std::string_view text = trimUnicodeSpace(it->Text);
    if (!text.empty()) return resolveURL(parentBase, text);
  }
  return std::string(parentBase);
}

void noteDRM(std::set<std::string>& schemes, std::string_view schemeIdUri) {
  if (schemeIdUri.empty())
    schemes.emplace("(unknown)");
  else
    schemes.emplace(schemeIdUri);
}

Status enumerateRefs(const xMPD& mpd, std::string_view manifestURL, Findings& findings,
                     const Collect& collect, int64_t maxRefs, const Collect* collectPeriodLink) {
  return Enumerator(manifestURL, findings, collect, maxRefs, collectPeriodLink).run(mpd);
}

}  // namespace plenvik
