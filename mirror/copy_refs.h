// References inside the copy: where a URL's file or directory lies below the output directory,
// whether a text in a saved manifest leads a player there, and the relative reference that
// does. A player is taken to read the copy through a static file server (queries ignored,
// percent-escapes decoded) or as local files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirror/layout.h"
#include "platform/url.h"

namespace plenvik {

// A place in the copy that relative references resolve against: a directory (a local path;
// empty for the output directory itself) and, when the place is a file, that file's name.
struct CopyPlace {
  std::string dir;
  std::string file;

  bool isDirectory() const { return file.empty(); }
  // The local path of the place itself.
  std::string localPath() const;
};

// The place that holds what `url` names in the copy. A URL whose path ends in "/" (or is empty)
// is a directory: the one in which the downloads put the names resolved against it. Any other
// is the file it names, in the directory that holds it.
CopyPlace copyPlaceOf(const Layout& layout, std::string_view url);

// The place of a file with this local path (a saved manifest, for one).
CopyPlace filePlace(std::string_view localPath);

// Where a player stands in the copy when it resolves texts from one place; the place is read
// once for all the texts tried against it (a list may hold a million).
class CopyResolver {
 public:
  explicit CopyResolver(const CopyPlace& from);

  // Whether a player resolving `text` here reaches `target`, a local path (a directory when
  // `directory` is set). Texts that climb out of the copy, name another server or carry a query
  // (which local reading takes for part of the name) do not.
  bool leadsTo(std::string_view text, std::string_view target, bool directory) const;

 private:
  std::optional<Url> base_;
};

// A relative reference from `from` to `target` (a directory, ending in "/", when `directory` is
// set), written as a URL reference: percent-escaped where a URL reader would read a byte as
// something else, and where XML cannot carry a character. Not yet escaped for XML.
std::string referenceTo(const CopyPlace& from, std::string_view target, bool directory,
                        bool isTemplate = false);

// The relative path from a directory to a target, both slash-separated local paths. An empty
// or "." directory gives the target unchanged; a directory equal to the target gives ".".
std::string posixRel(std::string_view dir, std::string_view target);


// A local path written as a relative URL reference (see referenceTo); `template` also escapes
// "$", which a template reader would take for a placeholder.
std::string encodeReference(std::string_view localRel, bool isTemplate = false);

// Template placeholders swapped for inert tokens while a template is mapped, so that resolution,
// percent-decoding and sanitising leave them alone; the originals go back in afterwards.
class PlaceholderGuard {
 public:
  explicit PlaceholderGuard(std::string_view value);

  // The template with each placeholder replaced by its token.
  const std::string& text() const { return text_; }

  // `mapped` with each token replaced by what `value` gives for its placeholder (as written,
  // "$Number%05d$" say); tokens that are not whole stay as they are.
  std::string substitute(std::string_view mapped,
                         const std::function<std::string(std::string_view)>& value) const;

  // `mapped` with the original placeholders back in place of their tokens.
  std::string restore(std::string_view mapped) const;

 private:
  std::string token(std::string_view original);
  // Each occurrence gets a token of its own.
  void tokenizeAll(std::string& text, std::string_view what);
  void tokenizeFormatted(std::string& text);

  std::string mark_;
  std::vector<std::string> originals_;
  std::string text_;
};

// An initialization template with its number and time placeholders filled in as the downloads
// fill them (number 0, time 0): players fill only the representation's id and bandwidth there.
std::string fillInitializationNumbers(std::string_view pattern);

// Whether every width a template gives its placeholders is written "%0<width>d", the one form
// that every player reads as this tool does.
bool widthsReadAlike(std::string_view pattern);

// Whether a template, expanded for a representation with `id` and `bandwidth` and resolved
// against `base`, lands on the local path that mapping its tokenised text and expanding that
// gives, for every segment: the placeholder values must mean the same in a file name (no
// character that resolution, decoding or sanitising would change) and no name may grow past
// the length limit, where names are shortened by a hash of the whole.
bool templateMapsPlaceholderWise(const BaseOrigin& origin, std::string_view base,
                                 std::string_view pattern, std::string_view id,
                                 std::string_view bandwidth);

}  // namespace plenvik
