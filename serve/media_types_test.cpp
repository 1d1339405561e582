/*
 * Checks mediaTypeFor row by row against a table of names and expected types: known extensions in
 * either case, names below directories, and names that must fall back to application/octet-stream.
 */
#include "serve/media_types.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

TEST(MediaTypeFor, TheTypesPlayersExpect) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"manifest.mpd", "application/dash+xml"},
      {"MANIFEST.MPD", "application/dash+xml"},
      {"v/init.mp4", "video/mp4"},
      {"a/init.m4a", "audio/mp4"},
      {"v/seg-0001.m4s", "video/iso.segment"},
      {"t/subs.vtt", "text/vtt"},
      {"t/subs.ttml", "application/ttml+xml"},
      {"v/seg.webm", "video/webm"},
      {"seg.m4s_token=abc", "application/octet-stream"},
      {"seg~0123abcd.m4s", "video/iso.segment"},
      {"v.x/segment", "application/octet-stream"},
      {".mpd", "application/octet-stream"},
      {"plenvik-failed.txt", "text/plain; charset=utf-8"},
  };
  // mediaTypeFor returns a string_view, so this compares the text and not the pointers.
  for (const Case& c : cases) EXPECT_EQ(mediaTypeFor(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace plenvik
