/*
 * Turns a user's choice of tracks, written as text, into a keep or drop flag for each
 * representation of a presentation. A text is first parsed into a filter: conditions that must all
 * hold, and optionally a pick of the best or worst among what is left. The filter of each kind is
 * then applied period by period to the presentation model, which supplies the inherited sizes,
 * codecs, languages and roles that the conditions compare. Bad syntax, or a filter that matches
 * nothing where its kind is present, comes back as an Error with a message for the user. The flags
 * are indexed by period, set and representation in the model's order, so they are only meaningful
 * beside the model they were made from.
 */
#include "manifest/selection.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "manifest/duration.h"
#include "platform/format.h"
#include "platform/text.h"

namespace plenvik {
namespace {

// ISO 639-2 codes (bibliographic and terminology forms) of the languages that have a two-letter
// ISO 639-1 code, as manifests write them.
struct ThreeLetter {
  std::string_view three;
  std::string_view two;
};
// Keys are lower case because subtagsOf lowers a tag before it looks here. A language with two
// three-letter codes has a row for each, so "ger" and "deu" both become "de"; a code without a row
// keeps its three letters and matches only itself.
constexpr ThreeLetter kThreeLetter[] = {
    {"afr", "af"}, {"alb", "sq"}, {"sqi", "sq"}, {"amh", "am"}, {"ara", "ar"}, {"arm", "hy"},
    {"hye", "hy"}, {"aze", "az"}, {"baq", "eu"}, {"eus", "eu"}, {"bel", "be"}, {"ben", "bn"},
    {"bos", "bs"}, {"bul", "bg"}, {"bur", "my"}, {"mya", "my"}, {"cat", "ca"}, {"chi", "zh"},
    {"zho", "zh"}, {"hrv", "hr"}, {"cze", "cs"}, {"ces", "cs"}, {"dan", "da"}, {"dut", "nl"},
    {"nld", "nl"}, {"eng", "en"}, {"est", "et"}, {"fin", "fi"}, {"fre", "fr"}, {"fra", "fr"},
    {"geo", "ka"}, {"kat", "ka"}, {"ger", "de"}, {"deu", "de"}, {"gre", "el"}, {"ell", "el"},
    {"guj", "gu"}, {"heb", "he"}, {"hin", "hi"}, {"hun", "hu"}, {"ice", "is"}, {"isl", "is"},
    {"ind", "id"}, {"gle", "ga"}, {"ita", "it"}, {"jpn", "ja"}, {"kan", "kn"}, {"kaz", "kk"},
    {"khm", "km"}, {"kor", "ko"}, {"lao", "lo"}, {"lat", "la"}, {"lav", "lv"}, {"lit", "lt"},
    {"mac", "mk"}, {"mkd", "mk"}, {"may", "ms"}, {"msa", "ms"}, {"mal", "ml"}, {"mlt", "mt"},
    {"mao", "mi"}, {"mri", "mi"}, {"mar", "mr"}, {"mon", "mn"}, {"nep", "ne"}, {"nor", "no"},
    {"nob", "nb"}, {"nno", "nn"}, {"per", "fa"}, {"fas", "fa"}, {"pol", "pl"}, {"por", "pt"},
    {"pan", "pa"}, {"rum", "ro"}, {"ron", "ro"}, {"rus", "ru"}, {"srp", "sr"}, {"sin", "si"},
    {"slo", "sk"}, {"slk", "sk"}, {"slv", "sl"}, {"som", "so"}, {"spa", "es"}, {"swa", "sw"},
    {"swe", "sv"}, {"tgl", "tl"}, {"tam", "ta"}, {"tel", "te"}, {"tha", "th"}, {"tib", "bo"},
    {"bod", "bo"}, {"tur", "tr"}, {"ukr", "uk"}, {"urd", "ur"}, {"uzb", "uz"}, {"vie", "vi"},
    {"wel", "cy"}, {"cym", "cy"}, {"yid", "yi"}, {"zul", "zu"},
};

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A language tag's subtags, lower case, its primary one in its two-letter form where it has one.
std::vector<std::string> subtagsOf(std::string_view tag) {
  std::vector<std::string> subtags;
  std::string current;
  for (const char c : trimUnicodeSpace(tag)) {
    if (c == '-' || c == '_') {
      subtags.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next subtag is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  // Pushed even when empty, so the result has at least one element and subtags[0] below is valid
  // for an empty tag too.
  subtags.push_back(std::move(current));
  for (std::string& s : subtags) s = lower(s);
  // "GER_at" was split and lowered to "ger", "at" and becomes "de", "at" here. The replacement has
  // two letters, so no later row can match it again.
  for (const ThreeLetter& entry : kThreeLetter) {
    if (subtags[0] == entry.three) subtags[0] = std::string(entry.two);
  }
  return subtags;
}

// These names are also the syntax: parseCondition compares what the user wrote with them, so
// changing one changes which filters are accepted.
std::string_view fieldName(TrackCondition::Field field) {
  switch (field) {
    case TrackCondition::Field::Height:
      return "height";
    case TrackCondition::Field::Width:
      return "width";
    case TrackCondition::Field::Bandwidth:
      return "bandwidth";
    case TrackCondition::Field::Codec:
      return "codec";
    case TrackCondition::Field::Lang:
      return "lang";
    case TrackCondition::Field::Role:
      return "role";
    case TrackCondition::Field::Id:
      return "id";
  }
  return "";
}

// "2.5M" -> 2500000, "500k" -> 500000, "800000" -> 800000.
std::optional<int64_t> numberOf(std::string_view text, bool withSuffix) {
  double scale = 1;
  // Only bandwidth asks for suffixes. For a height or width the letter stays in the text that has
  // to parse as a number.
  if (withSuffix && !text.empty()) {
    const char last = text.back();
    if (last == 'k' || last == 'K') scale = 1e3;
    if (last == 'M' || last == 'm') scale = 1e6;
    if (scale != 1) text.remove_suffix(1);
  }
  double value = 0;
  // A suffix alone, such as "k", is empty by now and is refused like an empty value.
  if (text.empty() || !parseDouble(text, value) || value < 0) return std::nullopt;
  const double scaled = std::round(value * scale);
  // The limit lies just below the largest int64_t, about 9.22e18, so the cast at the end cannot
  // overflow.
  if (scaled >= 9.2e18) return std::nullopt;
  // "1.5" rounds to 2, differs from the value and is refused, while "1.5k" gives 1500. With a
  // suffix, what remains below one is rounded.
  if (scale == 1 && scaled != value) return std::nullopt;  // a fraction needs a suffix
  return static_cast<int64_t>(scaled);
}

// Splits an item at its first comparison character: "height<=720" gives the field Height, the
// comparison AtMost and the number 720. Numeric fields fill number, the others fill texts. The
// name must match exactly, so capitals or a space before the comparison make it unknown.
Result<TrackCondition> parseCondition(std::string_view item) {
  const size_t op = item.find_first_of("<>=");
  // Without a comparison, or with nothing before it, there is no name to look up; a misspelt
  // "best" ends here too, so the message lists the whole words as well.
  if (op == std::string_view::npos || op == 0) {
    return Error("'" + std::string(item) +
                 "' is not a condition (height, width, bandwidth, codec, lang, role or id), "
                 "all, none, best or worst");
  }
  const std::string_view name = item.substr(0, op);
  TrackCondition condition;
  bool known = false;
  for (const auto field : {TrackCondition::Field::Height, TrackCondition::Field::Width,
                           TrackCondition::Field::Bandwidth, TrackCondition::Field::Codec,
                           TrackCondition::Field::Lang, TrackCondition::Field::Role,
                           TrackCondition::Field::Id}) {
    if (name == fieldName(field)) {
      condition.field = field;
      known = true;
    }
  }
  if (!known) {
    return Error("unknown condition '" + std::string(name) +
                 "' (height, width, bandwidth, codec, lang, role or id)");
  }
  std::string_view value;
  // The two-character comparisons are tried first. A bare "<" or ">" matches no branch and falls
  // through to the error.
  if (item.substr(op).starts_with("<=")) {
    condition.compare = TrackCondition::Compare::AtMost;
    value = item.substr(op + 2);
  } else if (item.substr(op).starts_with(">=")) {
    condition.compare = TrackCondition::Compare::AtLeast;
    value = item.substr(op + 2);
  } else if (item[op] == '=') {
    // compare keeps its default here, which has to be Equal: the check further down refuses text
    // fields with any other comparison.
    value = item.substr(op + 1);
  } else {
    return Error("'" + std::string(item) + "': the comparisons are <=, >= and =");
  }
  const bool numeric = condition.field == TrackCondition::Field::Height ||
                       condition.field == TrackCondition::Field::Width ||
                       condition.field == TrackCondition::Field::Bandwidth;
  if (numeric) {
    const std::optional<int64_t> number =
        numberOf(value, condition.field == TrackCondition::Field::Bandwidth);
    if (!number) {
      return Error("'" + std::string(item) + "': " + std::string(value) + " is not a number" +
                   (condition.field == TrackCondition::Field::Bandwidth ? " (500k, 2.5M, 800000)"
                                                                        : ""));
    }
    condition.number = *number;
    return condition;
  }
  if (condition.compare != TrackCondition::Compare::Equal)
    return Error("'" + std::string(item) + "': " + std::string(name) + " takes = only");
  // Splits the alternatives: "lang=en|de" gives "en" and "de". An empty piece is refused, so
  // "lang=" and "lang=en|" are both errors.
  size_t from = 0;
  for (;;) {
    const size_t bar = value.find('|', from);
    const std::string_view alternative =
        trimUnicodeSpace(value.substr(from, bar == std::string_view::npos ? bar : bar - from));
    if (alternative.empty())
      return Error("'" + std::string(item) + "': an empty " + std::string(name));
    condition.texts.emplace_back(alternative);
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  return condition;
}

// The model uses 0 for a size or bandwidth that is not said. Without the first check "height<=720"
// would keep representations whose height is unknown.
bool compares(const TrackCondition& c, int64_t value) {
  if (value <= 0) return false;  // not said: no comparison holds
  switch (c.compare) {
    case TrackCondition::Compare::AtMost:
      return value <= c.number;
    case TrackCondition::Compare::AtLeast:
      return value >= c.number;
    case TrackCondition::Compare::Equal:
      break;
  }
  return value == c.number;
}

// Tests the prefix against each entry of a comma-separated codecs value: "mp4a" matches
// "avc1.4d401e, mp4a.40.2" through the second entry. An empty codecs value gives one empty entry,
// which no prefix from parseCondition matches, as those are not empty.
bool codecMatches(std::string_view prefix, std::string_view codecs) {
  size_t from = 0;
  for (;;) {
    const size_t comma = codecs.find(',', from);
    const std::string_view one =
        trimUnicodeSpace(codecs.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (startsWithIgnoringAsciiCase(one, prefix)) return true;
    if (comma == std::string_view::npos) return false;
    from = comma + 1;
  }
}

// One condition holds when any of its alternatives does; choosePeriod then requires all conditions
// of the filter. Language and roles come from the set, the other values from the representation.
// Ids compare exactly, roles ignore ASCII case, and codecs match by prefix.
bool matches(const TrackCondition& c, const AdaptationSetModel& set,
             const RepresentationModel& rep) {
  const auto any = [&](auto&& test) {
    return std::any_of(c.texts.begin(), c.texts.end(), test);
  };
  switch (c.field) {
    case TrackCondition::Field::Height:
      return compares(c, rep.height);
    case TrackCondition::Field::Width:
      return compares(c, rep.width);
    case TrackCondition::Field::Bandwidth:
      return compares(c, rep.bandwidth);
    case TrackCondition::Field::Codec:
      return any([&](const std::string& p) { return codecMatches(p, rep.codecs); });
    case TrackCondition::Field::Lang:
      return any([&](const std::string& l) { return languageMatches(l, set.lang); });
    case TrackCondition::Field::Role:
      return any([&](const std::string& r) {
        return std::any_of(set.roles.begin(), set.roles.end(),
                           [&](std::string_view role) { return equalsIgnoringAsciiCase(role, r); });
      });
    case TrackCondition::Field::Id:
      return any([&](const std::string& id) { return rep.id() == id; });
  }
  return false;
}

// What one representation is, in the words a message about its kind needs.
std::string described(TrackKind kind, const AdaptationSetModel& set,
                      const RepresentationModel& rep) {
  std::string text;
  const auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text += part;
  };
  // The size alone describes a picture, so renditions that differ only in bandwidth give the same
  // text and choosePeriod lists them once. Without a size the parts used for sound and text serve
  // instead.
  if ((kind == TrackKind::Video || kind == TrackKind::Image) && (rep.width > 0 || rep.height > 0)) {
    return format("%lldx%lld", static_cast<long long>(rep.width), static_cast<long long>(rep.height));
  }
  add(set.lang);
  // Rounded to whole kilobits, so 128500 reads "129 kb/s"; below 1000 the bits are shown as they
  // are.
  if (rep.bandwidth >= 1000) {
    add(format("%lld kb/s", static_cast<long long>(std::llround(static_cast<double>(rep.bandwidth) / 1000))));
  } else if (rep.bandwidth > 0) {
    add(format("%lld b/s", static_cast<long long>(rep.bandwidth)));
  }
  add(trimUnicodeSpace(rep.codecs));
  // The id is the last resort, so that the message has something to name.
  if (text.empty()) text = "id " + std::string(rep.id());
  return text;
}

// The index counts from 0 and the message from 1: the first period without an id is "#1".
std::string periodName(const PeriodModel& period, size_t index) {
  if (!period.id().empty()) return std::string(period.id());
  return format("#%zu", index + 1);
}

}  // namespace

// Reads "height<=1080, best" as one condition and a pick. The items may come in any order, since
// the pick is applied after all conditions whatever its place. "all" and "none" are whole choices
// and are refused among other items.
Result<TrackFilter> parseTrackFilter(std::string_view text) {
  TrackFilter filter;
  filter.text = std::string(trimUnicodeSpace(text));
  // A view into filter.text, which must therefore stay unchanged until the loop is done.
  const std::string_view whole = filter.text;
  if (whole.empty()) return Error("an empty choice (all, none, or conditions and best or worst)");
  if (whole == "all") return filter;
  if (whole == "none") {
    filter.none = true;
    return filter;
  }
  size_t from = 0;
  for (;;) {
    const size_t comma = whole.find(',', from);
    const std::string_view item =
        trimUnicodeSpace(whole.substr(from, comma == std::string_view::npos ? comma : comma - from));
    // Also catches a comma at the start or the end, as in "height<=720,".
    if (item.empty()) return Error("an empty condition in '" + filter.text + "'");
    if (item == "best" || item == "worst") {
      // A pick already made is an error even when the same word is repeated.
      if (filter.pick != TrackFilter::Pick::Every)
        return Error("'" + filter.text + "' chooses more than once (best or worst)");
      filter.pick = item == "best" ? TrackFilter::Pick::Best : TrackFilter::Pick::Worst;
    } else if (item == "all" || item == "none") {
      return Error("'" + std::string(item) + "' stands alone, not among conditions");
    } else {
      Result<TrackCondition> condition = parseCondition(item);
      if (!condition) return condition.error();
      filter.conditions.push_back(std::move(*condition));
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return filter;
}

bool TrackSelection::keepsAll() const {
  return std::all_of(filters.begin(), filters.end(), [](const TrackFilter& s) { return s.keepsAll(); });
}

// The wanted tag must be a prefix of the set's, subtag by subtag: "en" and "eng" match "en-US",
// but "en-US" does not match "en", nor "e" match "en". A set without a language matches nothing.
bool languageMatches(std::string_view wanted, std::string_view lang) {
  if (trimUnicodeSpace(lang).empty()) return false;
  const std::vector<std::string> want = subtagsOf(wanted);
  const std::vector<std::string> have = subtagsOf(lang);
  // std::equal below reads as many subtags from have as want holds, so this check also keeps it
  // inside the vector.
  if (want.size() > have.size()) return false;
  return std::equal(want.begin(), want.end(), have.begin());
}

// Starts with everything kept, then for each kind with an active filter clears its flags and sets
// again those that match and are picked. Sets of kind Other are in no pass and stay kept. The
// first kind whose filter matches nothing ends the whole call with an error.
Result<PeriodChoice> choosePeriod(const TrackSelection& selection, const PeriodModel& period,
                                  size_t index) {
  PeriodChoice choice;
  choice.reserve(period.sets.size());
  for (const AdaptationSetModel& set : period.sets)
    choice.emplace_back(set.representations.size(), true);
  for (const TrackKind kind :
       {TrackKind::Video, TrackKind::Audio, TrackKind::Text, TrackKind::Image}) {
    const TrackFilter& filter = selection.of(kind);
    if (filter.keepsAll()) continue;
    // The representations of this kind that match, by (set, representation), and their groups.
    struct Candidate {
      size_t set, rep;
      // The key within which best or worst picks one; it stays empty for video and images.
      std::string group;
    };
    std::vector<Candidate> matched;
    // Distinct descriptions in document order, for the error message.
    std::vector<std::string> present;
    // Whether the period holds this kind outside trick-play sets. It separates a period that lacks
    // the kind, which is no error, from one where the filter matches nothing.
    bool has = false;
    for (size_t s = 0; s < period.sets.size(); ++s) {
      const AdaptationSetModel& set = period.sets[s];
      if (set.kind != kind) continue;
      for (size_t r = 0; r < set.representations.size(); ++r) {
        // Cleared before the trick-play check, so any filter other than one that keeps all drops
        // those sets too.
        choice[s][r] = false;
        // Trick-play renditions serve fast forward alone: a choice of video leaves them out.
        if (set.trickMode) continue;
        const RepresentationModel& rep = set.representations[r];
        has = true;
        std::string what = described(kind, set, rep);
        if (std::find(present.begin(), present.end(), what) == present.end())
          present.push_back(std::move(what));
        if (filter.none) continue;
        // With no conditions, as for "best" alone, this holds for each representation and the pick
        // decides.
        if (!std::all_of(filter.conditions.begin(), filter.conditions.end(),
                         [&](const TrackCondition& c) { return matches(c, set, rep); }))
          continue;
        std::string group;
        // One is picked per language and roles, so "best" keeps the best of each language. A set
        // with "eng" and the role "Main" gets the key "en-", a line break, then "main,", the same
        // as one with "en" and "main". Video and images share one empty key, which makes a single
        // pick across all sets of the period.
        if (kind == TrackKind::Audio || kind == TrackKind::Text) {
          const std::vector<std::string> subtags = subtagsOf(set.lang);
          for (const std::string& subtag : subtags) group += subtag + "-";
          group += "\n";
          for (const std::string_view role : set.roles) group += lower(role) + ",";
        }
        matched.push_back({s, r, std::move(group)});
      }
    }
    if (filter.none) continue;
    if (has && matched.empty()) {
      std::string there;
      for (const std::string& what : present) there += (there.empty() ? "" : ", ") + what;
      // For example: no video of height<=240 in period #1: there are 640x360, 1280x720. The string
      // made from kindName gives format a null-terminated text and lives until the call is over.
      return Error(format("no %s of %s in period %s: there %s %s",
                          std::string(kindName(kind)).c_str(), filter.text.c_str(),
                          periodName(period, index).c_str(), present.size() == 1 ? "is" : "are",
                          there.c_str()));
    }
    if (filter.pick == TrackFilter::Pick::Every) {
      for (const Candidate& c : matched) choice[c.set][c.rep] = true;
      continue;
    }
    // One per group: the highest bandwidth or the lowest, the first in the document on a tie;
    // a representation that says no bandwidth is taken only when none in its group does.
    std::map<std::string, const Candidate*> picked;
    const auto bandwidthOf = [&](const Candidate& c) {
      return period.sets[c.set].representations[c.rep].bandwidth;
    };
    for (const Candidate& c : matched) {
      // A reference to the map's slot, which operator[] creates as null for a new group; assigning
      // to held updates the map.
      const Candidate*& held = picked[c.group];
      if (!held) {
        held = &c;
        continue;
      }
      const int64_t mine = bandwidthOf(c), theirs = bandwidthOf(*held);
      // Without this a bandwidth of 0 would win each "worst".
      if (mine <= 0) continue;
      // Strict comparisons keep the earlier one on a tie. For "worst" over 0, 500000 and 300000,
      // the second replaces the unknown first and the third then replaces the second.
      const bool better = theirs <= 0 || (filter.pick == TrackFilter::Pick::Best ? mine > theirs
                                                                              : mine < theirs);
      if (better) held = &c;
    }
    for (const auto& [group, c] : picked) choice[c->set][c->rep] = true;
  }
  return choice;
}

// The result has one entry per period, in the model's order. The first period that fails ends the
// call, so the caller gets all choices or an error and no partial result.
Result<std::vector<PeriodChoice>> choosePresentation(const TrackSelection& selection,
                                                     const Presentation& model) {
  std::vector<PeriodChoice> choices;
  choices.reserve(model.periods.size());
  for (size_t p = 0; p < model.periods.size(); ++p) {
    Result<PeriodChoice> choice = choosePeriod(selection, model.periods[p], p);
    if (!choice) return choice.error();
    choices.push_back(std::move(*choice));
  }
  return choices;
}

// Names only the kinds whose filter drops something, with the trimmed text the user gave: "video
// best, audio lang=en". It is empty when nothing is filtered.
std::string selectionText(const TrackSelection& selection) {
  std::string text;
  for (const TrackKind kind :
       {TrackKind::Video, TrackKind::Audio, TrackKind::Text, TrackKind::Image}) {
    const TrackFilter& filter = selection.of(kind);
    if (filter.keepsAll()) continue;
    if (!text.empty()) text += ", ";
    text += std::string(kindName(kind)) + " " + filter.text;
  }
  return text;
}

}  // namespace plenvik
