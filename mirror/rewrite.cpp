// Rewriting one manifest for the copy, in order:
//  1. Read the skeleton of the text: its levels with their BaseURLs and segment information,
//     and the loose texts the plain rules rewrite, each with its byte positions (skeleton.h).
//  2. Lay out the bases: where each level's texts resolve, in the downloads and in the copy;
//     BaseURLs are rewritten so that the copy resolves alike (base_layout.h).
//  3. Plan the segment texts: each text written once for the representations that read it, and
//     the representations whose template no rewritten template serves, in document order
//     (segment_texts.h).
//  4. Write those templates out as segment lists, in that order, while the budget of listed
//     segments (shared with every document written in place) holds (segment_list.h); the
//     templates of the levels above a representation now listed go, and the representations
//     that still read one get it in their own level (inherited_templates.h).
//  5. Periods' links: written in place from the fetched document, by steps 1 to 6 on it for
//     each of its periods, while the budget of text written in place holds; dropped when they
//     resolve to zero; else rewritten to lead to the saved document (remote_periods.h).
//  6. Loose texts and comments, by the plain rules (loose_texts.h).
//  7. Every edit in text order; an edit inside an element that another removes or replaces
//     whole gives way to it (edit_list.h).
// With a choice of tracks, the representations it leaves out and the sets left empty are
// removed whole before step 2 (their edits then give way in step 7).
#include "mirror/rewrite.h"

#include <algorithm>
#include <unordered_set>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "mirror/base_layout.h"
#include "mirror/inherited_templates.h"
#include "mirror/loose_texts.h"
#include "mirror/remote_periods.h"
#include "mirror/segment_list.h"
#include "mirror/segment_texts.h"
#include "mirror/skeleton.h"

namespace plenvik {
namespace {

// What every document written into one manifest spends together.
struct SharedBudgets {
  SegmentBudget listed;      // segments written out as lists
  int64_t inPlaceBytes = 0;  // text of periods written in place, at every level
  int64_t maxInPlaceBytes = 0;
  const TrackSelection* selection = nullptr;  // what is copied; null: everything
};

// An element's span widened to the blanks before it on its line and that line's end, when the
// element stands alone there: removing it leaves no empty line.
Span wholeLines(std::string_view text, Span span) {
  size_t begin = span.begin;
  while (begin > 0 && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) --begin;
  if (begin > 0 && text[begin - 1] == '\n') {
    --begin;
    if (begin > 0 && text[begin - 1] == '\r') --begin;
    return {begin, span.end};
  }
  return span;
}

// The choice the selection makes in this document's periods, as the decoder reads them; none
// when everything is kept or the choice cannot be made (enumeration says why).
std::optional<std::vector<PeriodChoice>> choiceIn(std::string_view text,
                                                  const TrackSelection* selection) {
  if (!selection || selection->keepsAll()) return std::nullopt;
  xMPD mpd;
  if (decodeMpd(text, mpd)) return std::nullopt;
  Result<std::vector<PeriodChoice>> choice =
      choosePresentation(*selection, presentationOf(mpd, ""));
  if (!choice) return std::nullopt;
  return std::move(*choice);
}

class DocumentRewrite {
 public:
  DocumentRewrite(const Layout& layout, std::string_view text, const LinkedDocuments* linked,
                  std::vector<std::string> chain, SharedBudgets& budgets)
      : layout_(layout),
        text_(text),
        linked_(linked),
        chain_(std::move(chain)),
        budgets_(budgets),
        skeleton_(readSkeleton(text)),  // 1
        templates_(text) {}

  // The edits of the whole document, saved at the local path of the URL asked for.
  std::vector<RewriteEdit> manifest(ManifestAt at) {
    if (!skeleton_.root) return {};
    const Level& root = *skeleton_.root;
    removeWhatIsNotChosen(root);
    const LevelPlace top{std::string(at.base), filePlace(localRootRel(layout_, at.url))};
    edits_.append(layOutBases(layout_, root, top, false, bases_));  // 2
    writeSegmentInformation(root);                                  // 3, 4
    const LevelPlace& rootPlace = bases_.places.at(&root);
    for (const auto& period : root.children) writePeriodLink(*period, rootPlace);  // 5
    edits_.append(looseTextEdits({layout_, text_, skeleton_.loose, bases_.places, top.copy},
                                 Span{0, text_.size()}));               // 6
    return orderEdits(std::move(edits_).take(), 0, text_.size()).kept;  // 7
  }

  // The periods of this document, which `url` names, written for a manifest whose root level
  // stands at `parent` in the copy, in place of its link element `stub` (of that manifest's
  // text `stubText`).
  std::string periodsFor(std::string_view url, const CopyPlace& parent, const Level& stub,
                         std::string_view stubText) {
    if (!skeleton_.root) return {};
    const Level& root = *skeleton_.root;
    removeWhatIsNotChosen(root);
    // The document's own root base, as the downloads resolved its periods.
    std::vector<xBaseURL> rootBases;
    for (const BaseURLText& b : root.bases) rootBases.push_back(xBaseURL{b.text});
    const LevelPlace& rootPlace = bases_.places[&root] =
        LevelPlace{effectiveBase(rootBases, url), parent};
    std::string out;
    for (const auto& child : root.children) {
      const Level& period = *child;
      if (!period.element || !period.element->closed) continue;
      const Span whole = period.element->whole;
      if (!period.xlinkHref.empty()) {  // a link to yet another document
        const size_t before = edits_.size();
        writePeriodLink(period, rootPlace);
        out += applyEdits(text_, whole.begin, whole.end, edits_.since(before));
        continue;
      }
      edits_.append(layOutBases(layout_, period, rootPlace, true, bases_));
      writeSegmentInformation(period);
      const auto base = bases_.periodBases.find(&period);
      edits_.add(remoteStartTag(text_, period, stub, stubText,
                                base == bases_.periodBases.end() ? "" : base->second));
      edits_.append(
          looseTextEdits({layout_, text_, skeleton_.loose, bases_.places, parent}, whole));
      out += applyEdits(text_, whole.begin, whole.end, edits_.edits());
    }
    return out;
  }

 private:
  // The representations the choice leaves out, and the sets it leaves empty, removed whole.
  // The skeleton's levels are the decoder's, in the same order; where they are not, everything
  // stays, and the copy check tells what the downloads did not fetch.
  void removeWhatIsNotChosen(const Level& root) {
    const std::optional<std::vector<PeriodChoice>> choice = choiceIn(text_, budgets_.selection);
    if (!choice || choice->size() != root.children.size()) return;
    for (size_t p = 0; p < choice->size(); ++p) {
      const Level& period = *root.children[p];
      std::vector<const Level*> sets;
      for (const auto& child : period.children) {
        if (child->kind == Level::Kind::Set) sets.push_back(child.get());
      }
      const PeriodChoice& kept = (*choice)[p];
      if (sets.size() != kept.size()) continue;
      for (size_t s = 0; s < sets.size(); ++s) {
        std::vector<const Level*> reps;
        for (const auto& child : sets[s]->children) {
          if (child->kind == Level::Kind::Representation) reps.push_back(child.get());
        }
        if (reps.size() != kept[s].size()) continue;
        const bool any = std::find(kept[s].begin(), kept[s].end(), true) != kept[s].end();
        if (!any && !reps.empty() && sets[s]->element && sets[s]->element->closed) {
          edits_.replace(wholeLines(text_, sets[s]->element->whole), "");
          continue;
        }
        for (size_t r = 0; r < reps.size(); ++r) {
          if (!kept[s][r] && reps[r]->element && reps[r]->element->closed)
            edits_.replace(wholeLines(text_, reps[r]->element->whole), "");
        }
      }
    }
  }

  void writeSegmentInformation(const Level& top) {
    SegmentTextPlan plan = planSegmentTexts({layout_, text_, bases_.places}, top, templates_);
    edits_.append(std::move(plan.edits));
    std::unordered_set<const Level*> listed;
    for (const Level* rep : plan.toList) {
      const ListSource source{layout_, text_, *rep, bases_.places.at(rep)};
      if (auto list = segmentListFor(source, templates_, budgets_.listed)) {
        edits_.append(std::move(*list));
        listed.insert(rep);
      }
    }
    edits_.append(inheritedTemplateEdits({layout_, text_, bases_.places}, top, listed));
  }

  void writePeriodLink(const Level& period, const LevelPlace& root) {
    const PeriodLink link = periodLinkOf(period, root.download, chain_, linked_);
    switch (link.kind) {
      case PeriodLink::Kind::None:
        return;
      case PeriodLink::Kind::Drop:
        edits_.replace(period.element->whole, "");
        return;
      case PeriodLink::Kind::InPlace:
        if (writeInPlace(period, link, root.copy)) return;
        [[fallthrough]];  // past the budget: the link stays a link
      case PeriodLink::Kind::Rewrite:
        if (auto edit = linkTextEdit(layout_, period, root)) edits_.add(std::move(*edit));
        return;
    }
  }

  // The linked document's periods in place of the link, unless the text written in place would
  // pass its budget: a document linked from many periods of a document that is itself linked
  // many times would otherwise grow the manifest as the number of links to the power of the
  // depth.
  bool writeInPlace(const Level& period, const PeriodLink& link, const CopyPlace& rootCopy) {
    if (budgets_.inPlaceBytes >= budgets_.maxInPlaceBytes) return false;
    const SegmentBudget listedBefore = budgets_.listed;
    std::vector<std::string> chain = chain_;
    chain.push_back(link.url);
    DocumentRewrite remote(layout_, link.document->text, linked_, std::move(chain), budgets_);
    std::string periods = remote.periodsFor(link.document->url, rootCopy, period, text_);
    budgets_.inPlaceBytes += static_cast<int64_t>(periods.size());
    if (budgets_.inPlaceBytes > budgets_.maxInPlaceBytes) {
      budgets_.listed = listedBefore;  // its lists are not written either
      return false;
    }
    edits_.replace(period.element->whole, std::move(periods));
    return true;
  }

  const Layout& layout_;
  std::string_view text_;
  const LinkedDocuments* linked_;
  std::vector<std::string> chain_;  // the documents being written, outermost first
  SharedBudgets& budgets_;
  Skeleton skeleton_;
  TemplateRecords templates_;
  BaseLayout bases_;
  EditList edits_;
};

}  // namespace

std::vector<RewriteEdit> rewriteEdits(const Layout& layout, std::string_view text,
                                      ManifestAt manifest, const LinkedDocuments* linked,
                                      int64_t maxListedSegments, int64_t maxInPlaceBytes,
                                      const TrackSelection* selection) {
  SharedBudgets budgets{
      SegmentBudget{std::string(manifest.url), maxListedSegments, 0, kMaxRefBytesPerManifest, 0},
      0, maxInPlaceBytes, selection};
  return DocumentRewrite(layout, text, linked, {std::string(manifest.url)}, budgets)
      .manifest(manifest);
}

std::string rewriteMpd(const Layout& layout, std::string_view text, ManifestAt manifest,
                       const LinkedDocuments* linked, int64_t maxListedSegments,
                       int64_t maxInPlaceBytes, const TrackSelection* selection) {
  return applyEdits(text, 0, text.size(),
                    rewriteEdits(layout, text, manifest, linked, maxListedSegments,
                                 maxInPlaceBytes, selection));
}

}  // namespace plenvik
