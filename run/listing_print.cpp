/*
 * Turns a listing into plain text: a head with the manifest's address, then per period a line, its
 * sets and a table of their representations, then a total. listingText drives this; the helpers
 * each turn one value or row into a string and share no state. Whether rows carry a mark is
 * decided once for the whole listing and handed to both headerLine and representationLine, so that
 * headings and values stay aligned. Widths are counted in UTF-8 code points, not bytes.
 */
#include "run/listing_print.h"

#include <algorithm>
#include <cmath>

#include "platform/format.h"
#include "run/progress.h"

namespace plenvik {
namespace {

// Columns of a representation's line; with the indent and the mark, 96 in all.
constexpr size_t kIdWidth = 18;
constexpr size_t kResolutionWidth = 12;
constexpr size_t kFpsWidth = 7;
constexpr size_t kBandwidthWidth = 11;
constexpr size_t kCodecsWidth = 22;
constexpr size_t kSegmentsWidth = 10;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a character of three bytes
// counts once.
size_t codePoints(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// `text` in a column of `width` characters: cut with an ellipsis when longer, padded when shorter,
// always followed by at least one blank.
std::string column(std::string_view text, size_t width) {
  std::string out;
  // The 1 is the blank that must follow. At width 18 a text of 17 characters stays whole, while
  // one of 18 becomes 16 characters, the ellipsis and a blank.
  if (codePoints(text) + 1 > width) {
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
      // Stops only where a new character starts, so the last kept one gets all its bytes. The
      // subtraction is unsigned: a width below 2 would wrap and cut nothing.
      if (starts && ++kept > width - 2) break;
      out += text[i];
    }
    out += "\u2026";
  } else {
    out = std::string(text);
  }
  out.append(width - std::min(width, codePoints(out)), ' ');
  return out;
}

// Unlike column, this never cuts: a text too long for the width keeps all its digits and pushes
// the rest of the row right.
std::string rightAligned(std::string_view text, size_t width) {
  std::string out(width - std::min(width, codePoints(text) + 1), ' ');
  out += text;
  out += ' ';
  return out;
}

// Rounds before splitting into fields, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05"
// and a negative time "0:00".
std::string clock(double seconds) {
  const long long whole = std::llround(std::max(0.0, seconds));
  if (whole >= 3600) return format("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return format("%lld:%02lld", whole / 60, whole % 60);
}

// Units are decimal: 2500000 gives "2.50 Mb/s" and 128000 gives "128 kb/s".
std::string bitsPerSecond(int64_t bandwidth) {
  if (bandwidth <= 0) return "-";
  const double bits = static_cast<double>(bandwidth);
  if (bits >= 1e6) return format("%.2f Mb/s", bits / 1e6);
  if (bits >= 1e3) return format("%.0f kb/s", bits / 1e3);
  return format("%lld b/s", static_cast<long long>(bandwidth));
}

std::string framesText(const ListedRepresentation& rep) {
  if (rep.frames <= 0) return "-";
  // Rates this near a whole number would print as ".00" or within a hundredth of it: 24.001 gives
  // "24", while 29.97 keeps its decimals.
  if (std::fabs(rep.frames - std::round(rep.frames)) < 0.005) return format("%.0f", rep.frames);
  return format("%.2f", rep.frames);
}

// One known side is still shown, as in "?x1080"; the dash means that neither is known.
std::string resolutionText(const ListedRepresentation& rep) {
  if (rep.width <= 0 && rep.height <= 0) return "-";
  const auto side = [](int64_t v) { return v > 0 ? std::to_string(v) : std::string("?"); };
  return side(rep.width) + "x" + side(rep.height);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::vector<std::string> systemsOf(const ListedSet& set) {
  std::vector<std::string> systems;
  for (const ListedRepresentation& rep : set.representations) {
    for (const std::string& scheme : rep.drm) {
      std::string name = drmSystemName(scheme);
      // Compares names, not schemes, so schemes that share a name are listed once, in the order
      // first met.
      if (std::find(systems.begin(), systems.end(), name) == systems.end())
        systems.push_back(std::move(name));
    }
  }
  return systems;
}

// When everything is chosen a mark would tell nothing, so the mark column is dropped from every
// table.
bool someLeftOut(const Listing& listing) {
  for (const ListedPeriod& period : listing.periods) {
    for (const ListedSet& set : period.sets) {
      for (const ListedRepresentation& rep : set.representations) {
        if (!rep.chosen) return true;
      }
    }
  }
  return false;
}

std::string setLine(const ListedSet& set) {
  std::string line = "  " + std::string(kindName(set.kind));
  if (!set.lang.empty()) line += "  " + set.lang;
  if (!set.roles.empty()) line += "  " + joined(set.roles);
  if (!set.mimeType.empty()) line += "  " + set.mimeType;
  if (set.trickMode) line += "  (trick play)";
  const std::vector<std::string> systems = systemsOf(set);
  if (!systems.empty()) line += "  DRM: " + joined(systems);
  return line + "\n";
}

// Fields must keep the order and widths of headerLine. The size comes last and unpadded, so its
// length shifts no other column.
std::string representationLine(const ListedRepresentation& rep, bool marked) {
  std::string line = "    ";
  line += marked ? (rep.chosen ? "* " : "  ") : "";
  line += column(rep.id.empty() ? "(no id)" : rep.id, kIdWidth);
  line += column(resolutionText(rep), kResolutionWidth);
  line += column(framesText(rep), kFpsWidth);
  line += column(bitsPerSecond(rep.bandwidth), kBandwidthWidth);
  line += column(rep.codecs.empty() ? "-" : rep.codecs, kCodecsWidth);
  // An unknown count shows as "?", a known count of zero as "0".
  line += rightAligned(rep.segments ? std::to_string(*rep.segments) : "?", kSegmentsWidth);
  line += rep.estimatedBytes ? "~" + shownBytes(static_cast<double>(*rep.estimatedBytes)) : "-";
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string headerLine(bool marked) {
  std::string line = "    ";
  line += marked ? "  " : "";
  line += column("id", kIdWidth) + column("resolution", kResolutionWidth) +
          column("fps", kFpsWidth) + column("bandwidth", kBandwidthWidth) +
          column("codecs", kCodecsWidth) + rightAligned("segments", kSegmentsWidth) + "size";
  return line + "\n";
}

}  // namespace

std::string listingText(const Listing& listing) {
  const ListingTotals totals = totalsOf(listing);
  const bool marked = someLeftOut(listing);
  std::string out = "presentation  " + listing.manifestURL + "\n";
  out += format("  %s, %zu period%s", listing.live ? "live (the window as it stands now)" : "static",
                listing.periods.size(), listing.periods.size() == 1 ? "" : "s");
  if (listing.duration) out += ", " + clock(*listing.duration);
  out += "\n";
  for (const ListedPeriod& period : listing.periods) {
    out += "\nperiod " + (period.id.empty() ? std::string("(no id)") : period.id) + "  starts " +
           clock(period.start);
    out += period.duration ? "  lasts " + clock(*period.duration) : "  open";
    out += "\n";
    for (const ListedSet& set : period.sets) {
      out += setLine(set);
      out += headerLine(marked);
      for (const ListedRepresentation& rep : set.representations)
        out += representationLine(rep, marked);
    }
  }
  out += format("\ntotal  %zu representation%s%s, %lld segment%s", totals.representations,
                totals.representations == 1 ? "" : "s", marked ? " chosen (marked *)" : "",
                static_cast<long long>(totals.segments), totals.segments == 1 ? "" : "s");
  // Without any estimate the size is left out rather than shown as zero; a partial sum says that
  // it covers only some representations.
  if (totals.estimatedBytes > 0) {
    out += ", about " + shownBytes(static_cast<double>(totals.estimatedBytes));
    out += totals.estimateComplete ? " (an estimate: bandwidth \u00d7 duration)"
                                   : " (an estimate: bandwidth \u00d7 duration, of those that say)";
  }
  return out + "\n";
}

}  // namespace plenvik
