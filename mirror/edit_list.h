// The changes a rewrite makes to a text, as values: byte ranges and what replaces them. Edits
// are collected in any order and applied in text order; an edit that overlaps an earlier one
// cannot be applied and is handed back, not lost without a word.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/xml_scan.h"

namespace plenvik {

// One change of the rewriting: the bytes [begin, end) of the text replaced by `text`, or `text`
// inserted at `begin` when the two are equal.
struct RewriteEdit {
  size_t begin;
  size_t end;
  std::string text;
};

// The edits that can be applied to a range of the text, in text order, and those that cannot.
struct OrderedEdits {
  std::vector<RewriteEdit> kept;
  // Edits outside the range, or overlapping an earlier one: an attribute of an element that
  // another edit removes whole, say. The rewriting makes such pairs on purpose, the element's
  // edit being the one that counts.
  std::vector<RewriteEdit> dropped;
};

// The edits that fall inside [begin, end), in order. Insertions go before replacements at the
// same place; ties keep the order in which the edits were made.
OrderedEdits orderEdits(std::vector<RewriteEdit> edits, size_t begin, size_t end);

// The text [begin, end) with the edits that fall inside it applied (see orderEdits), each piece
// joined to the last as appendJoined joins them.
std::string applyEdits(std::string_view text, size_t begin, size_t end,
                       std::vector<RewriteEdit> edits);

// Edits as they are made.
class EditList {
 public:
  void replace(Span span, std::string text) {
    edits_.push_back({span.begin, span.end, std::move(text)});
  }
  void insert(size_t at, std::string text) { edits_.push_back({at, at, std::move(text)}); }
  void add(RewriteEdit edit) { edits_.push_back(std::move(edit)); }
  void append(std::vector<RewriteEdit> more) {
    edits_.insert(edits_.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  }

  size_t size() const { return edits_.size(); }
  const std::vector<RewriteEdit>& edits() const { return edits_; }
  // The edits made since the list had `from` of them.
  std::vector<RewriteEdit> since(size_t from) const {
    return {edits_.begin() + static_cast<std::ptrdiff_t>(from), edits_.end()};
  }
  std::vector<RewriteEdit> take() && { return std::move(edits_); }

 private:
  std::vector<RewriteEdit> edits_;
};

}  // namespace plenvik
