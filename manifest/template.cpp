/*
 * Turns a segment template into the URLs of a representation's initialization and media segments.
 * A pattern is split once into a PatternPlan of fixed texts and number or time slots, which
 * expandTemplateRefs renders for one segment after another. Numbers and times come from the
 * timeline's runs or, without a timeline, from a count of segments over the period's seconds.
 * Emitter resolves the rendered text against the base URL and passes the result to the collector.
 * The SegmentBudget is drawn on along the way, references before they are produced and bytes as
 * each URL is made, and the first refusal ends the expansion with its error.
 */
#include "manifest/template.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "manifest/base_resolver.h"
#include "manifest/duration.h"
#include "manifest/timeline.h"
#include "platform/format.h"
#include "platform/replace_all.h"

namespace plenvik {

namespace {

// Stands in for "$$" while placeholders are searched, so that an escaped dollar cannot open or
// close one: "$$Number$" ends up as the text "$Number$", not as a number.
constexpr char kEscapedDollar = '\0';

// A printf "%<width>d" conversion: a leading 0 in the width digits pads with zeros after the sign.
struct IntFormat {
  // Counts the minus sign too; 0 means no padding.
  int64_t width = 0;
  bool zeroPad = false;
};

// Nullopt when the width is beyond kMaxPlaceholderWidth.
std::optional<IntFormat> parseWidth(std::string_view digits) {
  IntFormat f;
  // Leading zeros set the flag and add nothing to the width: "05" gives width 5 with zeros, "5"
  // the same width with blanks, and no digits at all width 0.
  size_t i = 0;
  while (i < digits.size() && digits[i] == '0') f.zeroPad = true, ++i;
  for (; i < digits.size(); ++i) {
    f.width = f.width * 10 + (digits[i] - '0');
    // Checked after every digit, so a long run of digits is refused before the multiplication
    // could overflow.
    if (f.width > kMaxPlaceholderWidth) return std::nullopt;
  }
  return f;
}

// A value longer than the width is written whole, never cut. For -7 and width 5 the padding is 3
// characters, giving "-0007" with zeros and "   -7" with blanks.
void appendInt(std::string& out, int64_t value, IntFormat f) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 characters always hold an int64
  std::string_view text(buf, static_cast<size_t>(end - buf));
  const int64_t pad = f.width - static_cast<int64_t>(text.size());
  if (pad <= 0) {
    out += text;
  } else if (f.zeroPad) {
    if (value < 0) out += '-', text.remove_prefix(1);
    out.append(static_cast<size_t>(pad), '0');
    out += text;
  } else {
    out.append(static_cast<size_t>(pad), ' ');
    out += text;
  }
}

// A pattern expanded once for one representation: fixed text with the places where the segment
// number and time go. Rendering a segment is then appends only.
//
// Expansion is a sequence of textual replacements, each over the previous one's output. Splitting
// the pattern into pieces is faithful to that because a value put in for a number or time is
// digits, blanks or a minus sign and never empty, so no later placeholder can reach across it.
class PatternPlan {
 public:
  // The order of the steps decides the result. For "$RepresentationID$/$Number%05d$.m4s" and id
  // "v1", the formatted number becomes a slot first, then the id is filled in, and number 7
  // renders "v1/00007.m4s". Text that comes in with the id is still searched for the plain
  // placeholders that follow, but no longer for formatted ones.
  PatternPlan(std::string_view pattern, std::string_view id, std::string_view bandwidth) {
    if (pattern.empty()) return;
    std::string escaped(pattern);
    // The length is given explicitly because the marker is a NUL, which would read as an empty C
    // string.
    replaceAll(escaped, "$$", std::string_view(&kEscapedDollar, 1));
    splitFormatted(escaped, bandwidth);
    // The values that are the same for every segment first, then the places of the others.
    for (const TemplateIdentifierInfo& info : kTemplateIdentifiers) {
      if (info.perSegment) continue;
      const std::string placeholder = "$" + std::string(info.name) + "$";
      // Whatever is not the id gets the bandwidth, so a further identifier with perSegment false
      // needs its own case here.
      const std::string_view value =
          info.identifier == TemplateIdentifier::RepresentationID ? id : bandwidth;
      for (Piece& p : pieces_) {
        if (p.kind == Kind::Literal) replaceAll(p.text, placeholder, value);
      }
    }
    for (const TemplateIdentifierInfo& info : kTemplateIdentifiers) {
      if (!info.perSegment) continue;
      splitPlain("$" + std::string(info.name) + "$", kindOf(info.identifier));
    }
    // Comes last, because a dollar restored earlier could pair with a neighbour and be taken for a
    // placeholder.
    for (Piece& p : pieces_) {
      for (char& c : p.text) {
        if (c == kEscapedDollar) c = '$';
      }
    }
  }

  // Appends to `out`, which the caller may reuse between segments.
  void render(int64_t number, int64_t time, std::string& out) const {
    for (const Piece& p : pieces_) {
      switch (p.kind) {
        case Kind::Literal:
          out += p.text;
          break;
        case Kind::Number:
          appendInt(out, number, p.format);
          break;
        case Kind::Time:
          appendInt(out, time, p.format);
          break;
      }
    }
  }

  std::string render(int64_t number, int64_t time) const {
    std::string out;
    render(number, time, out);
    return out;
  }

  // Only the formatted placeholders expanded, for expandFmtPlaceholders.
  static std::string fmtOnly(std::string_view text, int64_t number, int64_t time,
                             std::string_view bandwidth) {
    // Starts from an empty plan and skips the other steps, so "$$" and plain placeholders stay as
    // written: "$Time$_$Number%03d$" with number 7 gives "$Time$_007".
    PatternPlan plan;
    plan.splitFormatted(std::string(text), bandwidth);
    return plan.render(number, time);
  }

 private:
  enum class Kind { Literal, Number, Time };
  struct Piece {
    Kind kind = Kind::Literal;
    std::string text;  // Literal only
    IntFormat format;  // Number and Time only
  };

  PatternPlan() = default;

  // Meant for per-segment identifiers only, as both callers check first; Bandwidth or
  // RepresentationID would come out as Number.
  static Kind kindOf(TemplateIdentifier identifier) {
    return identifier == TemplateIdentifier::Time ? Kind::Time : Kind::Number;
  }

  // Neighbouring literals are joined so that a plain placeholder across their border is still
  // found. In "$RepresentationID%05d$Number$" the first part stays as written, and its last dollar
  // also opens "$Number$".
  void addLiteral(std::string_view text) {
    if (text.empty()) return;
    if (!pieces_.empty() && pieces_.back().kind == Kind::Literal)
      pieces_.back().text += text;
    else
      pieces_.push_back(Piece{Kind::Literal, std::string(text), {}});
  }

  void splitFormatted(const std::string& text, std::string_view bandwidth) {
    const RE2& re = formattedPlaceholderPattern();
    re2::StringPiece groups[3];
    const re2::StringPiece input(text);
    size_t from = 0;
    // Each search starts behind the previous match, so text that was just put in is not scanned
    // again.
    while (from < text.size() && re.Match(input, from, text.size(), RE2::UNANCHORED, groups, 3)) {
      const size_t at = static_cast<size_t>(groups[0].data() - text.data());
      addLiteral(std::string_view(text).substr(from, at - from));
      const std::string_view match(groups[0].data(), groups[0].size());
      // Always found, since the expression is built from the same table of names that
      // placeholderOf searches.
      const TemplateIdentifierInfo& info = *placeholderOf(match)->info;
      const std::optional<IntFormat> format =
          parseWidth(std::string_view(groups[2].data(), groups[2].size()));
      // A formatted RepresentationID, or a width above the maximum, goes back in as literal text.
      if (!info.takesWidth || !format) {
        addLiteral(match);
      } else if (info.perSegment) {
        pieces_.push_back(Piece{kindOf(info.identifier), {}, *format});
      } else {  // Bandwidth: the same for every segment
        std::string value;
        appendInt(value, toInt(bandwidth, 0), *format);
        addLiteral(value);
      }
      from = at + match.size();
    }
    addLiteral(std::string_view(text).substr(std::min(from, text.size())));
  }

  // Cuts each literal at the placeholder, from left to right: "a-$Number$-b" becomes "a-", a
  // Number slot without padding, and "-b". Slots made earlier pass through with their format.
  void splitPlain(std::string_view placeholder, Kind kind) {
    std::vector<Piece> split;
    for (Piece& p : pieces_) {
      if (p.kind != Kind::Literal) {
        split.push_back(std::move(p));
        continue;
      }
      std::string_view rest = p.text;
      for (size_t at = rest.find(placeholder); at != std::string_view::npos;
           at = rest.find(placeholder)) {
        if (at > 0) split.push_back(Piece{Kind::Literal, std::string(rest.substr(0, at)), {}});
        split.push_back(Piece{kind, {}, {}});
        rest.remove_prefix(at + placeholder.size());
      }
      if (!rest.empty()) split.push_back(Piece{Kind::Literal, std::string(rest), {}});
    }
    pieces_ = std::move(split);
  }

  std::vector<Piece> pieces_;
};

// A double truncated toward zero, held within the 64-bit range.
int64_t saturatingTrunc(double v) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // Has to come first: both range checks are false for NaN, and casting it to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  // The largest int64 has no exact double, so the bound is 2^63 itself, the first value that no
  // longer fits. At the lower end -2^63 does fit, hence the strict comparison there.
  if (v >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Keeps references to the collector and the budget, so it must not outlive the call that made it.
class Emitter {
 public:
  Emitter(std::string_view base, const Collect& collect, SegmentBudget& budget)
      : resolver_(base), collect_(collect), budget_(budget) {}

  Status emit(const PatternPlan& plan, int64_t number, int64_t time) {
    expanded_.clear();
    plan.render(number, time, expanded_);
    resolver_.resolveInto(expanded_, url_);
    // Charged before the hand-over, so the URL that would pass the byte limit does not reach the
    // collector.
    if (Status s = budget_.takeBytes(url_.size())) return s;
    // A collector that keeps the text moves it away; one that copies it leaves the room here.
    if (!url_.empty()) collect_(std::move(url_));
    return std::nullopt;
  }

 private:
  BaseResolver resolver_;
  const Collect& collect_;
  SegmentBudget& budget_;
  std::string expanded_;  // reused
  std::string url_;       // reused, unless the collector takes it
};

}  // namespace

// With a timescale of 1, a period of 10 s and segments of 4 s give 2.5 + 0.999, truncated to 3
// with a shorter last segment. A quotient of 8.0004 gives 8, and 8.002 gives 9.
std::optional<int64_t> durationModeCount(double periodSeconds, int64_t segmentDuration,
                                         int64_t timescale) {
  constexpr double kTwo63 = 9223372036854775808.0;
  const double segmentSeconds =
      static_cast<double>(segmentDuration) / static_cast<double>(timescale);
  // Rounded up, except that a quotient within a thousandth above a whole number counts as that
  // number: the period and segment durations are decimal texts, and their quotient picks up
  // binary rounding noise (8.0004 for 8) that must not add a segment the server does not have.
  const double count = std::trunc(periodSeconds / segmentSeconds + 0.999);
  // Also catches a zero segment duration, where the division yields infinity or NaN, and keeps the
  // cast below in range.
  if (!std::isfinite(count) || count >= kTwo63 || count < -kTwo63 || count <= 0)
    return std::nullopt;
  return static_cast<int64_t>(count);
}

std::optional<Placeholder> placeholderOf(std::string_view text) {
  // Three characters at least, which rules out "$$" and a lone "$" that would be both front and
  // back.
  if (text.size() < 3 || text.front() != '$' || text.back() != '$') return std::nullopt;
  const std::string_view inner = text.substr(1, text.size() - 2);
  const size_t percent = inner.find('%');
  const std::string_view name = inner.substr(0, percent);
  for (const TemplateIdentifierInfo& info : kTemplateIdentifiers) {
    if (info.name == name) return Placeholder{&info, percent != std::string_view::npos};
  }
  return std::nullopt;
}

const RE2& formattedPlaceholderPattern() {
  // Compiled once, on first use, and shared by later calls. The names go into the expression
  // unescaped, so a name in the table must not contain characters special to RE2.
  static const RE2 pattern([] {
    std::string names;
    for (const TemplateIdentifierInfo& info : kTemplateIdentifiers) {
      if (!names.empty()) names += '|';
      names += info.name;
    }
    return R"(\$()" + names + R"()%([0-9]*)(?:\.([0-9]+))?d\$)";
  }());
  return pattern;
}

Status SegmentBudget::take(uint64_t count) {
  // Compares with what is left instead of adding to `used`, since a count near 2^64 would wrap the
  // sum. With limit 100 and 98 used, 2 more pass and 3 are refused, leaving `used` as it was.
  const uint64_t left = used >= limit ? 0 : static_cast<uint64_t>(limit - used);
  if (count > left) {
    return Error(
        format("too many segments in %s: %llu exceed the limit of %lld", manifestURL.c_str(),
               static_cast<unsigned long long>(used) + static_cast<unsigned long long>(count),
               static_cast<long long>(limit)));
  }
  used += static_cast<int64_t>(count);
  return std::nullopt;
}

Status SegmentBudget::takeBytes(size_t bytes) {
  // The min keeps the difference from going negative, which the cast would turn into a huge
  // allowance.
  if (bytes > static_cast<uint64_t>(byteLimit - std::min(bytesUsed, byteLimit))) {
    return Error(format("too many segments in %s: their URLs exceed the limit of %lld bytes",
                        manifestURL.c_str(), static_cast<long long>(byteLimit)));
  }
  bytesUsed += static_cast<int64_t>(bytes);
  return std::nullopt;
}

std::string expandTemplate(std::string_view pattern, std::string_view id,
                           std::string_view bandwidth, int64_t number, int64_t time) {
  return PatternPlan(pattern, id, bandwidth).render(number, time);
}

std::string expandFmtPlaceholders(std::string_view text, int64_t number, int64_t time,
                                  std::string_view bandwidth) {
  return PatternPlan::fmtOnly(text, number, time, bandwidth);
}

TemplateView viewOf(const xSegmentTemplate& tpl) {
  return TemplateView{tpl.Media,
                      tpl.Init,
                      tpl.Duration,
                      tpl.Timescale,
                      tpl.StartNumber,
                      tpl.SegmentTimeline ? &*tpl.SegmentTimeline : nullptr,
                      tpl.PresentationTimeOffset};
}

Status expandTemplateRefs(const xSegmentTemplate& tpl, std::string_view id,
                          std::string_view bandwidth, std::string_view base, const Collect& collect,
                          const PeriodSpan& period, SegmentBudget& budget) {
  return expandTemplateRefs(viewOf(tpl), id, bandwidth, base, collect, period, budget);
}

Status expandTemplateRefs(const TemplateView& tpl, std::string_view id, std::string_view bandwidth,
                          std::string_view base, const Collect& collect, const PeriodSpan& period,
                          SegmentBudget& budget, int64_t* openRepeats) {
  const int64_t timescale = toInt(tpl.Timescale, 1);
  const int64_t startNumber = toInt(tpl.StartNumber, 1);
  Emitter out(base, collect, budget);

  if (!tpl.Init.empty()) {
    if (Status s = budget.take(1)) return s;
    // An initialization URL belongs to no segment, so a number or time in its pattern is filled
    // with 0.
    if (Status s = out.emit(PatternPlan(tpl.Init, id, bandwidth), 0, 0)) return s;
  }
  if (tpl.Media.empty()) return std::nullopt;
  const PatternPlan media(tpl.Media, id, bandwidth);

  // A timeline with entries takes precedence over Duration; one without entries is treated as if
  // it were absent.
  if (tpl.SegmentTimeline && !tpl.SegmentTimeline->S.empty()) {
    std::optional<double> end;
    if (period.length) {
      end = periodEndTicks(toInt(tpl.PresentationTimeOffset, 0), *period.length, timescale);
    }
    // Carries an error out of the callback, whose own result only says whether to go on. It stays
    // empty when an open run ends the walk, so that is no failure.
    Status failed;
    walkTimeline(*tpl.SegmentTimeline, end, std::nullopt, [&](const TimelineRun& run) {
      if (run.open) {
        if (openRepeats) ++*openRepeats;
        return false;
      }
      // The whole run is reserved before its first URL, so an oversized repeat count fails without
      // producing any of it.
      if ((failed = budget.take(run.count))) return false;
      int64_t time = run.time;
      for (uint64_t k = 0; k < run.count; ++k) {
        // With start number 1, a run at index 2 and time 200 with duration 100 and count 3 yields
        // numbers 3, 4, 5 and times 200, 300, 400.
        const int64_t index = wrapped(run.index, static_cast<int64_t>(k));
        if ((failed = out.emit(media, wrapped(startNumber, index), time))) return false;
        time = wrapped(time, run.duration);
      }
      return true;
    });
    return failed;
  }

  const int64_t segmentDuration = toInt(tpl.Duration, 0);
  const double periodSeconds = period.seconds;
  // Without a usable duration or period length there is nothing to count over, so the pattern
  // stands for a single segment with the start number and time 0.
  if (segmentDuration < 1 || periodSeconds <= 0) {
    if (Status s = budget.take(1)) return s;
    return out.emit(media, startNumber, 0);
  }
  const std::optional<int64_t> count = durationModeCount(periodSeconds, segmentDuration, timescale);
  // Not an error: the initialization URL, if there was one, has already been handed over and
  // stands alone.
  if (!count) return std::nullopt;
  if (Status s = budget.take(static_cast<uint64_t>(*count))) return s;
  for (int64_t i = 0; i < *count; ++i) {
    // Multiplied as doubles because the integer product could overflow; results beyond the 64-bit
    // range stop at its end. Segment 3 of duration 2000 starts at 6000.
    const int64_t time =
        saturatingTrunc(static_cast<double>(i) * static_cast<double>(segmentDuration));
    if (Status s = out.emit(media, wrapped(startNumber, i), time)) return s;
  }
  return std::nullopt;
}

}  // namespace plenvik
