#include "manifest/presentation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "manifest/duration.h"
#include "manifest/timeline.h"
#include "platform/text.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// The sample entries of codecs strings ("avc1.64001f" begins with "avc1"), by what they carry.
struct CodecKind {
  std::string_view prefix;
  TrackKind kind;
};
constexpr std::array kCodecKinds = {
    CodecKind{"avc1", TrackKind::Video}, CodecKind{"avc3", TrackKind::Video},
    CodecKind{"hvc1", TrackKind::Video}, CodecKind{"hev1", TrackKind::Video},
    CodecKind{"dvh1", TrackKind::Video}, CodecKind{"dvhe", TrackKind::Video},
    CodecKind{"vp08", TrackKind::Video}, CodecKind{"vp09", TrackKind::Video},
    CodecKind{"vp8", TrackKind::Video},  CodecKind{"vp9", TrackKind::Video},
    CodecKind{"av01", TrackKind::Video}, CodecKind{"mp4v", TrackKind::Video},
    CodecKind{"mp4a", TrackKind::Audio}, CodecKind{"ac-3", TrackKind::Audio},
    CodecKind{"ec-3", TrackKind::Audio}, CodecKind{"ac-4", TrackKind::Audio},
    CodecKind{"opus", TrackKind::Audio}, CodecKind{"flac", TrackKind::Audio},
    CodecKind{"vorbis", TrackKind::Audio}, CodecKind{"mp3", TrackKind::Audio},
    CodecKind{"dtsc", TrackKind::Audio}, CodecKind{"dtse", TrackKind::Audio},
    CodecKind{"dtsx", TrackKind::Audio}, CodecKind{"mha1", TrackKind::Audio},
    CodecKind{"mhm1", TrackKind::Audio}, CodecKind{"stpp", TrackKind::Text},
    CodecKind{"wvtt", TrackKind::Text},  CodecKind{"tx3g", TrackKind::Text},
    CodecKind{"c608", TrackKind::Text},
};

constexpr std::string_view kTrickModeScheme = "http://dashif.org/guidelines/trickmode";

std::optional<TrackKind> kindOfType(std::string_view type) {
  if (equalsIgnoringAsciiCase(type, "video")) return TrackKind::Video;
  if (equalsIgnoringAsciiCase(type, "audio")) return TrackKind::Audio;
  if (equalsIgnoringAsciiCase(type, "text")) return TrackKind::Text;
  if (equalsIgnoringAsciiCase(type, "image")) return TrackKind::Image;
  return std::nullopt;
}

std::optional<TrackKind> kindOfMimeType(std::string_view mime) {
  const size_t slash = mime.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (std::optional<TrackKind> kind = kindOfType(mime.substr(0, slash))) return kind;
  const std::string_view subtype = trimUnicodeSpace(mime.substr(slash + 1));
  // Subtitles in their own files: TTML and WebVTT as application types.
  if (startsWithIgnoringAsciiCase(subtype, "ttml") || startsWithIgnoringAsciiCase(subtype, "vtt"))
    return TrackKind::Text;
  return std::nullopt;
}

std::optional<TrackKind> kindOfCodecs(std::string_view codecs) {
  codecs = trimUnicodeSpace(codecs);
  for (const CodecKind& entry : kCodecKinds) {
    if (startsWithIgnoringAsciiCase(codecs, entry.prefix)) return entry.kind;
  }
  return std::nullopt;
}

int64_t positive(std::string_view text) {
  const int64_t value = toInt(trimUnicodeSpace(text), 0);
  return value > 0 ? value : 0;
}

std::string_view either(const std::string& own, const std::string& set) {
  return own.empty() ? std::string_view(set) : std::string_view(own);
}

template <typename Records>
void addSchemes(std::vector<std::string_view>& out, const Records& records) {
  for (const xContentProtection& cp : records) {
    if (std::find(out.begin(), out.end(), cp.SchemeIDURI) == out.end())
      out.push_back(cp.SchemeIDURI);
  }
}

RepresentationModel representationOf(const xPeriod& period, const xAdaptationSet& set,
                                      const xRepresentation& rep, const std::string& setBase,
                                      const std::string& setPlayerBase) {
  RepresentationModel model;
  model.record = &rep;
  model.levels = segmentInfoOf(period, set, rep);
  model.hasBaseURL = hasBaseURL(set.BaseURLs, rep.BaseURLs);
  model.base = effectiveBase(rep.BaseURLs, setBase);
  model.playerBase = firstBase(rep.BaseURLs, setPlayerBase);
  model.own = ownChoice(model.levels, model.hasBaseURL);
  model.player = playerChoice(model.levels, model.hasBaseURL);
  model.codecs = either(rep.Codecs, set.Codecs);
  model.mimeType = either(rep.MimeType, set.MimeType);
  model.frameRate = trimUnicodeSpace(either(rep.FrameRate, set.FrameRate));
  model.width = positive(either(rep.Width, set.Width));
  model.height = positive(either(rep.Height, set.Height));
  model.bandwidth = positive(rep.Bandwidth);
  addSchemes(model.drm, period.ContentProtection);
  addSchemes(model.drm, set.ContentProtection);
  addSchemes(model.drm, rep.ContentProtection);
  return model;
}

// A level's BaseURL resolved against `parentBase`, or nothing when it is blank.
std::optional<std::string> nonBlankBase(const xBaseURL& base, std::string_view parentBase) {
  const std::string_view text = trimUnicodeSpace(base.Text);
  if (text.empty()) return std::nullopt;
  return resolveURL(parentBase, text);
}

}  // namespace

std::string effectiveBase(const std::vector<xBaseURL>& baseURLs, std::string_view parentBase) {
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

std::string_view kindName(TrackKind kind) {
  switch (kind) {
    case TrackKind::Video:
      return "video";
    case TrackKind::Audio:
      return "audio";
    case TrackKind::Text:
      return "text";
    case TrackKind::Image:
      return "image";
    case TrackKind::Other:
      break;
  }
  return "other";
}

TrackKind trackKindOf(const xAdaptationSet& set) {
  if (std::optional<TrackKind> kind = kindOfType(trimUnicodeSpace(set.ContentType))) return *kind;
  const xRepresentation* first = set.Representations.empty() ? nullptr : &set.Representations[0];
  for (const std::string* mime : {&set.MimeType, first ? &first->MimeType : nullptr}) {
    if (!mime) continue;
    if (std::optional<TrackKind> kind = kindOfMimeType(*mime)) return *kind;
  }
  for (const std::string* codecs : {&set.Codecs, first ? &first->Codecs : nullptr}) {
    if (!codecs) continue;
    if (std::optional<TrackKind> kind = kindOfCodecs(*codecs)) return *kind;
  }
  for (const xDescriptor& role : set.Roles) {
    if (role.Value == "subtitle" || role.Value == "caption") return TrackKind::Text;
  }
  return TrackKind::Other;
}

double RepresentationModel::frames() const {
  const size_t slash = frameRate.find('/');
  double whole = 0;
  if (slash == std::string_view::npos) return parseDouble(frameRate, whole) && whole > 0 ? whole : 0;
  double over = 0;
  if (!parseDouble(frameRate.substr(0, slash), whole) ||
      !parseDouble(frameRate.substr(slash + 1), over) || whole <= 0 || over <= 0)
    return 0;
  return whole / over;
}

std::optional<double> PeriodModel::length() const {
  if (!timing.end) return std::nullopt;
  return *timing.end - timing.start;
}

bool PeriodModel::links() const {
  return !record->XlinkHref.empty() && record->XlinkHref != kResolveToZero;
}

bool PeriodModel::resolvesToZero() const { return record->XlinkHref == kResolveToZero; }

Presentation presentationOf(const xMPD& mpd, std::string_view manifestURL) {
  Presentation model;
  model.record = &mpd;
  model.dynamic = mpd.Type == "dynamic";
  model.base = effectiveBase(mpd.BaseURLs, manifestURL);
  model.playerBase = firstBase(mpd.BaseURLs, manifestURL);
  const double presentationSeconds = parseDuration(mpd.MediaPresentationDuration).seconds;
  const std::vector<PeriodTiming> timings = periodTimings(mpd);
  model.periods.reserve(mpd.Periods.size());
  for (size_t p = 0; p < mpd.Periods.size(); ++p) {
    const xPeriod& period = mpd.Periods[p];
    PeriodModel& out = model.periods.emplace_back();
    out.record = &period;
    out.timing = timings[p];
    out.span = PeriodSpan(periodSeconds(period.Duration, presentationSeconds), out.length());
    out.base = effectiveBase(period.BaseURLs, model.base);
    out.playerBase = firstBase(period.BaseURLs, model.playerBase);
    out.sets.reserve(period.AdaptationSets.size());
    for (const xAdaptationSet& set : period.AdaptationSets) {
      AdaptationSetModel& setModel = out.sets.emplace_back();
      setModel.record = &set;
      setModel.kind = trackKindOf(set);
      setModel.lang = trimUnicodeSpace(set.Lang);
      for (const xDescriptor& role : set.Roles) setModel.roles.push_back(role.Value);
      setModel.trickMode = std::any_of(
          set.EssentialProperties.begin(), set.EssentialProperties.end(),
          [](const xDescriptor& d) { return d.SchemeIDURI == kTrickModeScheme; });
      const std::string setBase = effectiveBase(set.BaseURLs, out.base);
      const std::string setPlayerBase = firstBase(set.BaseURLs, out.playerBase);
      setModel.representations.reserve(set.Representations.size());
      for (const xRepresentation& rep : set.Representations) {
        setModel.representations.push_back(
            representationOf(period, set, rep, setBase, setPlayerBase));
      }
    }
  }
  return model;
}

std::optional<int64_t> segmentCountOf(const PeriodModel& period, const RepresentationModel& rep) {
  switch (rep.player) {
    case Addressing::None:
      return 0;
    case Addressing::Base:
    case Addressing::File:
      return 1;
    case Addressing::List:
      return static_cast<int64_t>(mergedList(rep.levels).SegmentURLs->size());
    case Addressing::Template:
      break;
  }
  const TemplateView tpl = mergedTemplate(rep.levels);
  if (tpl.Media.empty()) return 0;
  const int64_t timescale = toInt(tpl.Timescale, 1);
  if (tpl.SegmentTimeline && !tpl.SegmentTimeline->S.empty()) {
    std::optional<double> end;
    if (period.span.length) {
      end = periodEndTicks(toInt(tpl.PresentationTimeOffset, 0), *period.span.length, timescale);
    }
    uint64_t count = 0;
    bool open = false;
    walkTimeline(*tpl.SegmentTimeline, end, std::nullopt, [&](const TimelineRun& run) {
      if (run.open) {
        open = true;
        return false;
      }
      count += run.count;
      return true;
    });
    if (open) return std::nullopt;
    return static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX));
  }
  const int64_t segmentDuration = toInt(tpl.Duration, 0);
  if (segmentDuration < 1 || period.span.seconds <= 0) return std::nullopt;
  return durationModeCount(period.span.seconds, segmentDuration, timescale).value_or(0);
}

std::optional<double> mediaSecondsOf(const PeriodModel& period, const RepresentationModel& rep) {
  if (rep.player == Addressing::Template) {
    const TemplateView tpl = mergedTemplate(rep.levels);
    if (tpl.SegmentTimeline && !tpl.SegmentTimeline->S.empty()) {
      const int64_t timescale = std::max<int64_t>(toInt(tpl.Timescale, 1), 1);
      std::optional<double> end;
      if (period.span.length) {
        end = periodEndTicks(toInt(tpl.PresentationTimeOffset, 0), *period.span.length, timescale);
      }
      double ticks = 0;
      bool open = false;
      walkTimeline(*tpl.SegmentTimeline, end, std::nullopt, [&](const TimelineRun& run) {
        if (run.open) {
          open = true;
          return false;
        }
        ticks += static_cast<double>(run.count) * static_cast<double>(run.duration);
        return true;
      });
      if (!open && ticks > 0) return ticks / static_cast<double>(timescale);
    }
  }
  return period.length();
}

void carryLinkAttributes(const xPeriod& link, xPeriod& period) {
  if (period.ID.empty()) period.ID = link.ID;
  if (period.Start.empty()) period.Start = link.Start;
  if (period.Duration.empty()) period.Duration = link.Duration;
}

void splicePeriods(std::vector<xPeriod>& periods, std::vector<std::string>* markups,
                   std::string_view rootBase, const LinkedPeriodsOf& linked) {
  if (std::none_of(periods.begin(), periods.end(),
                   [](const xPeriod& p) { return !p.XlinkHref.empty(); }))
    return;
  std::vector<xPeriod> spliced;
  std::vector<std::string> texts;
  for (size_t p = 0; p < periods.size(); ++p) {
    xPeriod& period = periods[p];
    std::string markup;
    if (markups && p < markups->size()) markup = std::move((*markups)[p]);
    if (period.XlinkHref.empty()) {
      spliced.push_back(std::move(period));
      texts.push_back(std::move(markup));
      continue;
    }
    if (period.XlinkHref == kResolveToZero) continue;
    std::optional<LinkedPeriods> remote = linked(resolveURL(rootBase, period.XlinkHref));
    if (!remote) continue;
    for (size_t k = 0; k < remote->periods.size(); ++k) {
      carryLinkAttributes(period, remote->periods[k]);
      spliced.push_back(std::move(remote->periods[k]));
      texts.push_back(k < remote->markups.size() ? std::move(remote->markups[k]) : std::string());
    }
  }
  periods = std::move(spliced);
  if (markups) *markups = std::move(texts);
}

}  // namespace plenvik
