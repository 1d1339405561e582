/*
 * Sorts edits by position, sets aside in one sweep those that cannot apply, then builds the result
 * from the kept ones and the text between them.
 */
#include "mirror/edit_list.h"

#include <algorithm>

#include "mirror/xml_text.h"

namespace plenvik {

OrderedEdits orderEdits(std::vector<RewriteEdit> edits, size_t begin, size_t end) {
  std::stable_sort(edits.begin(), edits.end(), [](const RewriteEdit& a, const RewriteEdit& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    // Were the replacement first, `at` would pass the insertion point and the insertion would be
    // dropped.
    return (a.begin == a.end) && (b.begin != b.end);
  });
  OrderedEdits out;
  size_t at = begin;
  for (RewriteEdit& e : edits) {
    // After [5, 9) is kept, an edit at 7 is dropped and one at 9 kept; dropped edits never move
    // `at`.
    if (e.begin < at || e.begin < begin || e.end > end) {
      out.dropped.push_back(std::move(e));
      continue;
    }
    at = e.end;
    out.kept.push_back(std::move(e));
  }
  return out;
}

std::string applyEdits(std::string_view text, size_t begin, size_t end,
                       std::vector<RewriteEdit> edits) {
  std::string out;
  out.reserve(end - begin + end / 16);
  size_t at = begin;
  for (const RewriteEdit& e : orderEdits(std::move(edits), begin, end).kept) {
    appendJoined(out, text.substr(at, e.begin - at));
    appendJoined(out, e.text);
    at = e.end;
  }
  appendJoined(out, text.substr(at, end - at));
  return out;
}

}  // namespace plenvik
