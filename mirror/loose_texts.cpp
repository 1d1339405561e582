/*
 * Turns the absolute http(s) URLs of loose texts into references that lead from the copy's own
 * place, as edits against the source text. looseTextEdits picks the place and handles each kind:
 * attribute and BaseURL texts are decoded, mapped and escaped again, while a comment is searched
 * with regular expressions and replaced whole. plainReference serves URLs that name files,
 * baseReference those that may stand for a directory.
 */
#include "mirror/loose_texts.h"

#include <re2/re2.h>

#include <string>

#include "mirror/url_attributes.h"
#include "mirror/xml_text.h"
#include "platform/text.h"

namespace plenvik {
namespace {

std::string plainReference(const Layout& layout, const CopyPlace& from, std::string_view url,
                           bool isTemplate) {
  if (!isTemplate) return referenceTo(from, localRootRel(layout, url), false);
  const PlaceholderGuard guard(url);
  // The mapping works on the guard's text and the placeholders come back in the finished
  // reference, so restore has to be the last step.
  return guard.restore(referenceTo(from, localRootRel(layout, guard.text()), false, true));
}

std::string baseReference(const Layout& layout, const CopyPlace& from, std::string_view url) {
  const CopyPlace target = copyPlaceOf(layout, url);
  return referenceTo(from, target.localPath(), target.isDirectory());
}

// What is written in a comment holds no "-", so no "--" can form and the comment stays one.
std::string commentSafe(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '-')
      appendPercentEscape(out, '-');
    else
      out += c;
  }
  return out;
}

// Group 1 is the name and group 2 the value, the order replaceMatches reads them in. Nothing
// anchors the name on its left, so a tail also matches at the end of a longer attribute name.
std::string urlAttributePattern() {
  std::string names;
  for (const std::string_view tail : kUrlAttributeTails) {
    if (!names.empty()) names += '|';
    names += tail;
  }
  return "(" + names + R"re()="(https?://[^"]*)")re";
}

// Each match of `pattern` in `text` whose group 2 the `rewrite` gives a new value for, replaced.
template <typename Rewrite>
std::string replaceMatches(std::string_view text, const RE2& pattern, Rewrite rewrite) {
  std::vector<RewriteEdit> edits;
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece g[3];
  size_t pos = 0;
  while (pos < text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    // The groups point into `text`, so subtracting its start gives the offset the edit needs.
    const size_t at = static_cast<size_t>(g[2].data() - text.data());
    const std::string_view name(g[1].data(), g[1].size());
    const std::string_view value(g[2].data(), g[2].size());
    if (std::optional<std::string> written = rewrite(name, value))
      edits.push_back({at, at + value.size(), commentSafe(*written)});
    pos = static_cast<size_t>(g[0].data() - text.data()) + g[0].size();
  }
  return applyEdits(text, 0, text.size(), std::move(edits));
}

// Inside a comment the plain patterns still apply: BaseURL elements first, then attributes.
std::optional<std::string> rewrittenComment(const Layout& layout, std::string_view comment,
                                            const CopyPlace& place) {
  static const RE2 kBaseURL(R"((?s)(<BaseURL\b[^>]*>)([^<]*)(</BaseURL>))");
  static const RE2 kAttribute(urlAttributePattern());
  const std::string afterBases =
      replaceMatches(comment, kBaseURL,
                     [&](std::string_view, std::string_view content) -> std::optional<std::string> {
                       // Group 2 is replaced whole, so the blanks trimmed here go from the comment
                       // too once the URL is rewritten.
                       const std::string_view url = trimUnicodeSpace(content);
                       if (!startsWithHttp(url)) return std::nullopt;
                       return baseReference(layout, place, url);
                     });
  // Runs on the outcome of the first pass, because offsets hold only for the text they were
  // matched in.
  const std::string rewritten =
      replaceMatches(afterBases, kAttribute, [&](std::string_view name, std::string_view url) {
        return std::optional<std::string>(plainReference(layout, place, url, namesTemplate(name)));
      });
  if (rewritten == comment) return std::nullopt;
  return rewritten;
}

}  // namespace

std::vector<RewriteEdit> looseTextEdits(const LooseTextSource& source, Span within) {
  EditList edits;
  const std::string_view text = source.text;
  for (const LooseText& t : source.loose) {
    // A text that lies only partly in `within` is skipped: with 100 to 200, one from 90 to 110
    // gets no edit.
    if (t.span.begin < within.begin || t.span.end > within.end) continue;
    const CopyPlace& place = t.level ? source.places.at(t.level).copy : source.outside;
    switch (t.kind) {
      case LooseText::Kind::Attribute: {
        // The URL is mapped in its decoded form, where an escaped ampersand is a plain one again;
        // the result is escaped for the attribute afterwards.
        const std::string value = decodeAttributeValue(t.span.of(text));
        edits.replace(t.span,
                      escapedAttribute(plainReference(source.layout, place, value, t.inTemplate)));
        break;
      }
      case LooseText::Kind::BaseURL: {
        const std::string decoded = decodeElementText(t.span.of(text));
        const std::string_view url = trimUnicodeSpace(decoded);
        if (startsWithHttp(url))
          edits.replace(t.span, escapedText(baseReference(source.layout, place, url)));
        break;
      }
      case LooseText::Kind::Comment:
        if (auto comment = rewrittenComment(source.layout, t.span.of(text), place))
          edits.replace(t.span, std::move(*comment));
        break;
    }
  }
  return std::move(edits).take();
}

}  // namespace plenvik
