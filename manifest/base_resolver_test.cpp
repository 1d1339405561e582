/*
 * Crosses a table of bases with a table of references and expects BaseResolver, which learns its
 * directory once per base, to match a fresh resolveURL for every pair.
 */
#include "manifest/base_resolver.h"

#include <gtest/gtest.h>

namespace plenvik {
namespace {

// The shortcut for plain names must never differ from full resolution.
TEST(BaseResolver, AgreesWithResolveURLForEveryBaseAndReference) {
  const char* bases[] = {
      "http://h/a/b/m.mpd",
      "http://h",
      "http://h/a/../b/m.mpd?q=1#f",
      "https://H:8080/x/",
      "http://h/a%20b/m.mpd",
      "http://h/a/b/..",
      "rel/m.mpd",
      "urn:x:y",
      "http://[::1]:9/m",
      "not a url\x01",
  };
  // "..." and "x//y" pass as plain names and can take the shortcut; "x/.." is rejected at its last
  // segment and gets full resolution.
  const char* refs[] = {
      "seg-1.m4s", "v/seg-1.m4s", "a.b/c~d_e-f", "./x", "../x", "x/../y", "x/.",
      "x/..",      ".",           "..",          "...", "a:b",  "//h2/x", "?q",
      "#f",        "/abs",        "%41",         "a b", "",     "x//y",   "é",
  };
  for (const char* base : bases) {
    const BaseResolver resolver(base);
    for (const char* ref : refs) {
      EXPECT_EQ(resolver.resolve(ref), resolveURL(base, ref)) << base << " + " << ref;
    }
  }
}

}  // namespace
}  // namespace plenvik
