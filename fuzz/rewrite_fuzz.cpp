// Manifest text through rewriteMpd, saved as a top manifest and as a nested one on another host.
//
// Input: the bytes of one manifest.
//
// What must hold, besides no crash, leak or undefined behaviour, and bounded time and memory:
// - a well-formed document stays well-formed, also with a choice of tracks that removes some;
// - the output is the input with the rewriting's edits applied, and each edit replaces only a
//   text the rewriting may change: an attribute's value, a BaseURL's content, a comment's
//   content, a whole period or segment template, or a representation's start tag; or it inserts
//   right after a start tag;
// - a player reading the saved copy that reaches a file inside the copy reaches one that the
//   downloads wrote (texts the rewriting leaves as written on purpose may still lead out, and a
//   directory read as a file leads to no file in any copy).
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "manifest/selection.h"
#include "manifest/xml_scan.h"
#include "mirror/copy_refs.h"
#include "mirror/rewrite.h"
#include "mirror/xml_text.h"
#include "platform/url.h"

namespace plenvik::fuzz {
namespace {

constexpr std::string_view kTopURL = "https://cdn.example/vod/a/manifest.mpd";
constexpr std::string_view kNestedURL = "https://other.example/live/index.mpd";
constexpr int64_t kMaxRefs = 20'000;
constexpr int64_t kMaxRefBytes = int64_t{16} << 20;

bool wellFormed(std::string_view xml) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate(nullptr), XML_ParserFree);
  return XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) ==
         XML_STATUS_OK;
}

// The places an edit may stand, found by reading the input's markup.
struct Allowed {
  std::set<std::pair<size_t, size_t>> replaced;  // spans an edit may replace
  std::set<size_t> insertions;                   // start tag ends
};

Allowed allowedEdits(std::string_view text) {
  Allowed allowed;
  XmlScanner scanner(text);
  XmlItem item;
  struct Open {
    std::string_view name;
    size_t tagBegin;
    size_t contentBegin;
  };
  std::vector<Open> open;
  while (scanner.next(item)) {
    switch (item.kind) {
      case XmlToken::StartTag: {
        for (const XmlAttribute& a : item.attributes)
          allowed.replaced.insert({a.value.begin, a.value.end});
        allowed.insertions.insert(item.whole.end);
        const std::string_view local = localNameOf(item.name);
        // A representation's or period's start tag, and an empty-element template whole.
        if (local == "Representation" || local == "Period" ||
            (local == "SegmentTemplate" && item.selfClosing))
          allowed.replaced.insert({item.whole.begin, item.whole.end});
        if (item.selfClosing) break;
        open.push_back({item.name, item.whole.begin, item.whole.end});
        break;
      }
      case XmlToken::EndTag: {
        if (open.empty()) break;
        const Open o = open.back();
        open.pop_back();
        const std::string_view local = localNameOf(o.name);
        if (o.name == "BaseURL") allowed.replaced.insert({o.contentBegin, item.whole.begin});
        if (local == "Period" || local == "SegmentTemplate")
          allowed.replaced.insert({o.tagBegin, item.whole.end});
        break;
      }
      case XmlToken::Comment:
        allowed.replaced.insert({item.content.begin, item.content.end});
        break;
      default:
        break;
    }
  }
  return allowed;
}

// The saved text: the input with the rewriting's edits applied, each checked to stand where the
// rewriting may change something.
std::string checkEdits(std::string_view text, std::string_view url) {
  const BaseOrigin origin = baseOriginOf(kTopURL);
  const std::vector<RewriteEdit> edits = rewriteEdits(origin, text, url, nullptr, kMaxRefs);
  std::string applied;
  size_t at = 0;
  for (const RewriteEdit& e : edits) {
    check(e.begin >= at && e.begin <= e.end && e.end <= text.size(), "edits out of order",
          {text.substr(e.begin, e.end - e.begin), e.text});
    appendJoined(applied, text.substr(at, e.begin - at));
    appendJoined(applied, e.text);
    at = e.end;
  }
  appendJoined(applied, text.substr(at));

  const Allowed allowed = allowedEdits(text);
  for (const RewriteEdit& e : edits) {
    const bool ok = e.begin == e.end ? allowed.insertions.count(e.begin) > 0
                                     : allowed.replaced.count({e.begin, e.end}) > 0;
    check(ok, "an edit outside the texts the rewriting may change",
          {text.substr(e.begin, e.end - e.begin), e.text});
  }
  if (wellFormed(text))
    check(wellFormed(applied), "a well-formed manifest saved ill-formed", {text, applied});
  return applied;
}

std::vector<std::string> references(std::string_view text, std::string_view url, Reading reading,
                                    bool& ok) {
  xMPD mpd;
  ok = !decodeMpd(text, mpd);
  std::vector<std::string> refs;
  if (!ok) return refs;
  const Collect collect = [&](std::string&& r) { refs.push_back(std::move(r)); };
  EnumerateOptions options;
  options.maxRefs = kMaxRefs;
  options.maxRefBytes = kMaxRefBytes;
  options.reading = reading;
  options.collectPeriodLink = &collect;
  Findings findings;
  ok = !enumerateRefs(mpd, url, findings, collect, options);
  return refs;
}

void checkPlayerReading(std::string_view text, std::string_view url, const std::string& saved) {
  const BaseOrigin origin = baseOriginOf(kTopURL);
  bool ok = false;
  std::set<std::string> downloaded;
  for (const std::string& ref : references(text, url, Reading::Download, ok))
    downloaded.insert(localRootRel(origin, ref));
  if (!ok) return;
  check(saved == rewriteMpd(origin, text, url, nullptr, kMaxRefs),
        "the saved text is not the input with the edits applied");
  const std::string savedURL = "file:///copy/" + encodeReference(localRootRel(origin, url));
  const std::vector<std::string> read = references(saved, savedURL, Reading::Player, ok);
  if (!ok) return;
  for (const std::string& ref : read) {
    const std::optional<Url> u = parseUrl(ref);
    if (!u || u->scheme != "file" || !u->host.empty() || !u->path.starts_with("/copy/")) continue;
    // A base read as the representation's one file while it names a directory (its path ends in
    // "/"): no copy can hold a file there, and the downloads write it under the directory's name.
    if (u->path.ends_with('/')) continue;
    const std::string local = u->path.substr(6);
    check(downloaded.count(local) > 0, "a player reaches a file of the copy no download wrote",
          {local, ref, saved});
  }
}

// A choice of tracks removes what it leaves out whole: the text around it still makes a document.
void checkChoice(std::string_view text, std::string_view url) {
  if (!wellFormed(text)) return;
  TrackSelection selection;
  selection.of(TrackKind::Video) = *parseTrackFilter("worst");
  selection.of(TrackKind::Audio) = *parseTrackFilter("best");
  selection.of(TrackKind::Text) = *parseTrackFilter("none");
  const std::string saved = rewriteMpd(baseOriginOf(kTopURL), text, url, nullptr, kMaxRefs,
                                       kMaxInPlaceBytes, &selection);
  check(wellFormed(saved), "a well-formed manifest saved ill-formed with a choice of tracks",
        {text, saved});
}

}  // namespace
}  // namespace plenvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plenvik::fuzz;
  const std::string_view text = asText(data, size);
  for (const std::string_view url : {kTopURL, kNestedURL}) {
    checkPlayerReading(text, url, checkEdits(text, url));
    checkChoice(text, url);
  }
  return 0;
}
