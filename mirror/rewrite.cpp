// Rewriting one manifest for the copy, in order:
//  1. Read the skeleton of the text: its levels with their BaseURLs and segment information,
//     and the loose texts the plain rules rewrite, each with its byte positions (skeleton.h).
//  2. Lay out the bases: where each level's texts resolve, in the downloads and in the copy;
//     BaseURLs are rewritten so that the copy resolves alike (base_layout.h).
//  3. Plan the segment texts: each text written once for the representations that read it, and
//     the representations whose template no rewritten template serves, in document order
//     (segment_texts.h).
//  4. Write those templates out as segment lists, in that order, while the budget of listed
//     segments (shared with every document written in place) holds (segment_list.h).
//  5. Periods' links: written in place from the fetched document, by steps 1 to 6 on it for
//     each of its periods, while the budget of text written in place holds; dropped when they
//     resolve to zero; else rewritten to lead to the saved document (remote_periods.h).
//  6. Loose texts and comments, by the plain rules (loose_texts.h).
//  7. Every edit in text order; an edit inside an element that another removes or replaces
//     whole gives way to it (edit_list.h).
#include "mirror/rewrite.h"

#include "manifest/enumerate.h"
#include "mirror/base_layout.h"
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
};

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
  void writeSegmentInformation(const Level& top) {
    SegmentTextPlan plan = planSegmentTexts({layout_, text_, bases_.places}, top, templates_);
    edits_.append(std::move(plan.edits));
    for (const Level* rep : plan.toList) {
      const ListSource source{layout_, text_, *rep, bases_.places.at(rep)};
      if (auto list = segmentListFor(source, templates_, budgets_.listed))
        edits_.append(std::move(*list));
    }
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
                                      int64_t maxListedSegments, int64_t maxInPlaceBytes) {
  SharedBudgets budgets{
      SegmentBudget{std::string(manifest.url), maxListedSegments, 0, kMaxRefBytesPerManifest, 0},
      0, maxInPlaceBytes};
  return DocumentRewrite(layout, text, linked, {std::string(manifest.url)}, budgets)
      .manifest(manifest);
}

std::string rewriteMpd(const Layout& layout, std::string_view text, ManifestAt manifest,
                       const LinkedDocuments* linked, int64_t maxListedSegments,
                       int64_t maxInPlaceBytes) {
  return applyEdits(
      text, 0, text.size(),
      rewriteEdits(layout, text, manifest, linked, maxListedSegments, maxInPlaceBytes));
}

}  // namespace plenvik
