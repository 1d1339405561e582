// Manifest rewriting: the texts of a saved manifest that lead to media, to other manifests and to
// BaseURLs are written so that a player reading the copy (through a static file server, or as
// local files) reaches the files the downloads wrote, each relative to the base the player
// resolves it against at its place. Remote periods are written in place of their links.
// Everything else stays byte for byte.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "mirror/copy_refs.h"
#include "mirror/layout.h"

namespace plenvik {

// A document that a period's link named, as fetched: the manifest that links to it gets the
// document's periods written in place of the link.
struct LinkedDocument {
  std::string url;   // as requested: its relative references resolve against this
  std::string text;  // as fetched
};

// Linked documents by the resolved link URL that named them.
using LinkedDocuments = std::map<std::string, LinkedDocument, std::less<>>;

// The manifest text with its references rewritten for the copy; `manifestURL` is the URL under
// which the text was fetched. Periods whose links lead to one of `linked` are written in place;
// others keep their link, rewritten to the saved document. Never fails: what cannot be
// rewritten stays as it was.
std::string rewriteMpd(const BaseOrigin& origin, std::string_view text,
                       std::string_view manifestURL, const LinkedDocuments* linked = nullptr);

}  // namespace plenvik
