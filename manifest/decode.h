// Decodes the bytes of one manifest into its records: well-formed XML 1.0 in UTF-8, elements and
// attributes matched by exact local name in any namespace, everything unknown skipped whole.
#pragma once

#include <string_view>

#include "manifest/model.h"
#include "platform/error.h"

namespace plenvik {

// Fills `out`, which must be fresh. On failure the error says what went wrong and on which line;
// `out` is then in no defined state. Nothing after the root's end tag is read.
Status decodeMpd(std::string_view body, xMPD& out);

}  // namespace plenvik
