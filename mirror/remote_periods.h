// Remote periods: a period's link is written in place from its document when that was fetched,
// dropped when it resolves to zero, else the link itself is rewritten to the saved document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mirror/edit_list.h"
#include "mirror/rewrite.h"
#include "mirror/text_decider.h"

namespace plenvik {

// Remote periods inside remote periods are written in up to this many levels of documents (the
// top manifest counts as one); deeper links, and links that come round to a document being
// written, stay links. Each level is a rewrite of its own on the stack: the depth bounds the
// recursion, as kMaxInPlaceBytes bounds the text the levels write.
inline constexpr size_t kMaxLinkDepth = 8;

// What becomes of a period's link.
struct PeriodLink {
  enum class Kind { None, Drop, InPlace, Rewrite } kind = Kind::None;
  std::string url;                           // the link resolved
  const LinkedDocument* document = nullptr;  // InPlace: the document to write in its place
};

// `chain`: the documents being written, outermost first; `rootDownload`: the base the
// period's document resolves its root against.
PeriodLink periodLinkOf(const Level& period, std::string_view rootDownload,
                        const std::vector<std::string>& chain, const LinkedDocuments* linked);

// The edit that rewrites the link itself to lead to the saved document, if it must change.
std::optional<RewriteEdit> linkTextEdit(const Layout& layout, const Level& period,
                                        const LevelPlace& root);

// The edit that gives a period written in place of `stub` (a link element of the manifest text
// `stubText`) its start tag there: its links gone, the link's id, start and duration where it
// has none, the namespaces its document declared around it, and `ownBase` (a BaseURL element,
// or empty) first inside it.
RewriteEdit remoteStartTag(std::string_view text, const Level& period, const Level& stub,
                           std::string_view stubText, std::string_view ownBase);

}  // namespace plenvik
