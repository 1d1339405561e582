// What the rewriting tests share: the copy read the way a player reads it, and the files the
// downloads wrote, so that a test judges a saved manifest from the consumer's side.
#pragma once

#include <expat.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "manifest/segment_info.h"
#include "mirror/rewrite.h"
#include "platform/replace_all.h"

namespace plenvik::copy_test {

inline const std::string kTopURL = "https://H/vod/a/manifest.mpd";
inline const std::string kNestedURL = "https://O/live/index.mpd";
inline const BaseOrigin kOrigin = baseOriginOf(kTopURL);

inline std::string xmlDecode(std::string s) {
  replaceAll(s, "&lt;", "<");
  replaceAll(s, "&gt;", ">");
  replaceAll(s, "&quot;", "\"");
  replaceAll(s, "&amp;", "&");
  return s;
}

// The text between the first `open` and the next `close`; nothing when either is missing.
inline std::optional<std::string> between(const std::string& s, std::string_view open,
                                          std::string_view close) {
  const std::size_t from = s.find(open);
  if (from == std::string::npos) return std::nullopt;
  const std::size_t start = from + open.size();
  const std::size_t end = s.find(close, start);
  if (end == std::string::npos) return std::nullopt;
  return s.substr(start, end - start);
}

inline std::string mpd(const std::string& body, const std::string& rootAttributes = "") {
  return "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" mediaPresentationDuration=\"PT8S\"" +
         rootAttributes + ">" + body + "</MPD>";
}

// The copy as a player sees it: the output directory served at file:///copy/.
inline std::string copyURLOf(const std::string& local) {
  return "file:///copy/" + encodeReference(local);
}

// The local path a player reaches from the saved manifest at `manifestLocal` when it resolves
// the written reference (and then `name` against the result).
inline std::string playerReaches(const std::string& manifestLocal, const std::string& written,
                                 const std::string& name = "") {
  const std::string base = resolveURL(copyURLOf(manifestLocal), xmlDecode(written));
  const std::string target = name.empty() ? base : resolveURL(base, name);
  const std::optional<Url> u = parseUrl(target);
  if (!u || u->scheme != "file" || !u->path.starts_with("/copy/"))
    return "<outside: " + target + ">";
  return u->path.substr(6);
}

// Every file a player reading the saved manifest asks for (first BaseURL of a level, inherited
// segment information, the addressing players prefer), as local paths of the copy.
inline std::vector<std::string> playerFiles(const std::string& saved,
                                            const std::string& manifestLocal) {
  xMPD mpd;
  if (Status bad = decodeMpd(saved, mpd)) return {"<not decodable: " + bad->text() + ">"};
  Findings findings;
  std::vector<std::string> files;
  EnumerateOptions options;
  options.reading = Reading::Player;
  const auto collect = [&](std::string&& ref) {
    files.push_back(playerReaches(manifestLocal, ref));
  };
  const Collect links = collect;
  options.collectPeriodLink = &links;
  EXPECT_FALSE(enumerateRefs(mpd, copyURLOf(manifestLocal), findings, collect, options));
  return files;
}

// Every file the downloads write for a manifest fetched from `url`, and the manifests its
// periods link to.
inline std::set<std::string> downloadedFiles(const std::string& text, const std::string& url) {
  xMPD mpd;
  EXPECT_FALSE(decodeMpd(text, mpd)) << text;
  Findings findings;
  std::set<std::string> files;
  EXPECT_FALSE(enumerateRefs(mpd, url, findings,
                             [&](std::string&& ref) { files.insert(localRootRel(kOrigin, ref)); }));
  return files;
}

inline bool wellFormed(const std::string& xml) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate(nullptr), XML_ParserFree);
  return XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) ==
         XML_STATUS_OK;
}

// The representations, by period, set and representation index, that readers do not read alike:
// their levels hold a template beside a list or a SegmentBase (readers differ on which they take),
// or their own list has a duration beside a timeline (which some refuse).
inline std::set<std::array<size_t, 3>> readDifferently(const std::string& text) {
  std::set<std::array<size_t, 3>> found;
  xMPD mpd;
  if (decodeMpd(text, mpd)) return found;
  for (size_t p = 0; p < mpd.Periods.size(); ++p) {
    const xPeriod& period = mpd.Periods[p];
    for (size_t s = 0; s < period.AdaptationSets.size(); ++s) {
      const xAdaptationSet& set = period.AdaptationSets[s];
      for (size_t r = 0; r < set.Representations.size(); ++r) {
        const xRepresentation& rep = set.Representations[r];
        const SegmentInfoLevels levels = segmentInfoOf(period, set, rep);
        const bool both = levels.hasTemplate() && (levels.hasList() || levels.hasBase());
        const bool timedTwice = rep.SegmentList && !rep.SegmentList->Duration.empty() &&
                                rep.SegmentList->SegmentTimeline;
        if (both || timedTwice) found.insert({p, s, r});
      }
    }
  }
  return found;
}

// The copy of `text`, fetched from `url`, plays: every file a player asks for was downloaded,
// and no representation is read differently by different readers where the original was not (a
// list written for it below a template it no longer reads, say).
inline void expectPlayable(const std::string& text, const std::string& url, const std::string& what,
                           const LinkedDocuments* linked = nullptr, bool readsSomething = true) {
  const std::string saved = rewriteMpd(kOrigin, text, url, linked);
  if (!linked) {
    const std::set<std::array<size_t, 3>> before = readDifferently(text);
    for (const auto& [p, s, r] : readDifferently(saved)) {
      EXPECT_TRUE(before.count({p, s, r}))
          << what << ": period " << p << ", set " << s << ", representation " << r
          << " is read differently by different readers only in the copy\n"
          << saved;
    }
  }
  EXPECT_EQ(wellFormed(saved), wellFormed(text)) << what << "\n" << saved;
  std::set<std::string> downloaded = downloadedFiles(text, url);
  if (linked) {
    for (const auto& [link, doc] : *linked) downloaded.merge(downloadedFiles(doc.text, doc.url));
  }
  const std::vector<std::string> read = playerFiles(saved, localRootRel(kOrigin, url));
  if (readsSomething) {
    EXPECT_FALSE(read.empty()) << what;
  }
  for (const std::string& file : read) {
    EXPECT_TRUE(downloaded.count(file))
        << what << ": a player asks for " << file << ", which no download wrote\n"
        << saved;
  }
}

}  // namespace plenvik::copy_test
