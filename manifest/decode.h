// Decodes the bytes of one manifest into its records: well-formed XML 1.0 in UTF-8, elements and
// attributes matched by exact local name in any namespace, everything unknown skipped whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest/model.h"
#include "platform/error.h"

namespace plenvik {

// Fills `out`, which must be fresh. On failure the error says what went wrong and on which line;
// `out` is then in no defined state. Nothing after the root's end tag is read.
Status decodeMpd(std::string_view body, xMPD& out);

// What a document asked for as a manifest says it is when that is not a DASH manifest, as the
// rest of a sentence that names it: "is an HLS playlist, not a DASH manifest", or "is not a DASH
// manifest: its root element is <html>". Nothing when its first element is an MPD in any
// namespace, or when it has no element to tell by (the decoder then says what is wrong). Only
// the prolog and the root's name are looked at: a login page need not be well-formed XML.
std::optional<std::string> notDashManifest(std::string_view body);

// Whether a manifest's root says type="dynamic" (a live presentation). Only the root's start
// tag is read.
bool isDynamicManifest(std::string_view body);

}  // namespace plenvik
