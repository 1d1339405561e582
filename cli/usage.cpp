/*
 * Prints the help: a banner, then one constant text handed to the console in a single call. The
 * text is built from adjacent literals that the compiler joins, so a long option line is split in
 * the source without a line break and still prints as one line. Tests read its layout: a README
 * line must match a whole printed line, and the first empty line after "Options:" ends the option
 * list, so none may stand between two options. The header must stay included, as its extern
 * declaration gives the const text external linkage; without it other files could not link to it.
 */
#include "cli/usage.h"

#include <string>

#include "run/report.h"

namespace plenvik {

// Descriptions start at the twentieth column.
const std::string_view kUsageText =
    "\n"
    "Usage:\n"
    "  plenvik -url <manifest.mpd> -out <dir> [options]\n"
    "  plenvik -serve <dir> [-listen addr]\n"
    "\n"
    "Options:\n"
    "  -url string      manifest MPD URL (http/https, supports cross-domain refs) [required]\n"
    "  -out string      local output directory (created if missing) [required]\n"
    "  -workers int     concurrent downloads (default 16)\n"
    "  -force           re-download even if files already exist\n"
    "  -insecure        skip TLS certificate verification (self-signed / internal CDN)\n"
    "  -H \"K: V\"        custom request header (repeatable; e.g. Referer/Origin to match origin "
    "checks)\n"
    "  -live-duration D record D of a live stream's media, then stop (e.g. 90s, 1h30m)\n"
    "  -live-until-end  record a live stream until the event ends\n"
    "  -live-from where start at the oldest segment still available (window) or the live edge "
    "(default edge)\n"
    "  -live-stall D    end a live capture when no new segment came for D, at least the window "
    "(default 3m)\n"
    "  -live-outage D   keep reading a live manifest that cannot be read for D, longer while "
    "its segments stay in the window (default 3m)\n"
    "  -video SPEC      which video to copy: all (the default), none, or conditions with best "
    "or worst (below)\n"
    "  -audio SPEC      which audio to copy, the same way (best/worst: one per language and "
    "role)\n"
    "  -text SPEC       which subtitles and captions to copy, the same way\n"
    "  -image SPEC      which thumbnail tracks to copy, the same way\n"
    "  -list            show the presentation (periods, tracks, representations, sizes) and copy "
    "nothing; -out not needed\n"
    "  -list-json       the same as one JSON document, for scripts (its keys: man plenvik)\n"
    "  -serve dir       serve a copy over HTTP, with a page that lists and plays its manifests\n"
    "  -listen addr     the address:port -serve listens on; a taken default port moves up "
    "(default 127.0.0.1:8000)\n"
    "  -version         print the version and those of libcurl, expat and RE2\n"
    "  -h               show this help\n"
    "\n"
    "Without a live option, a live manifest's time-shift window available now is copied, as a "
    "static copy.\n"
    "Ctrl-C stops a copy (a second one at once); run the same command again to fetch the rest.\n"
    "When more than 20 downloads fail, all of them are listed in plenvik-failed.txt in <dir>.\n"
    "\n"
    "Choosing tracks: a SPEC is all, none, or conditions joined by \",\" and optionally best "
    "or worst:\n"
    "  height<=N height>=N height=N (also width, and bandwidth with k or M: 500k, 2.5M),\n"
    "  codec=PREFIX (avc1, hvc1, mp4a, ec-3), lang=L1|L2 (en takes en-US; eng = en, deu = de),\n"
    "  role=R1|R2, id=ID1|ID2. Each period chooses on its own; a kind a period has and the SPEC\n"
    "  leaves empty ends the run before any media is fetched. The saved manifests offer only\n"
    "  what was chosen. With -list, what would be copied is marked.\n"
    "  e.g. -video best -audio lang=deu -text none;  -video height<=720,best -audio best\n"
    "\n"
    "Supported segment addressing:\n"
    "  SegmentTemplate (with $RepresentationID$/$Number$/$Time$/$Bandwidth$ and\n"
    "  printf widths like $Number%05d$, incl. SegmentTimeline), SegmentList, and\n"
    "  plain BaseURL single-file. Nested manifests via Period@xlink:href are\n"
    "  followed recursively.\n"
    "\n"
    "Examples:\n"
    "  plenvik -url \"https://example.com/vod/manifest.mpd\" -out \"media/myvideo\"\n"
    "  plenvik -url \"https://.../manifest.mpd\" -list\n"
    "  plenvik -url \"https://.../manifest.mpd\" -out \"media/v\" -workers 32\n"
    "  plenvik -url \"https://.../manifest.mpd\" -out \"media/v\" -H \"Referer: "
    "https://example.com/\"\n"
    "  plenvik -serve \"media/myvideo\"\n"
    "\n"
    "Offline playback: plenvik -serve <dir>, then open the page it prints in a browser; any DASH "
    "player can read the same address.\n"
    "  https://plenvik.example";

// Neither ends the process nor reports a status, so main chooses the exit code: 0 when help was
// asked for, 2 when the command line cannot run. The help goes to standard output even then, while
// main writes the reason to standard error, so redirecting one keeps the other visible.
void usage(const Console& console) {
  // Has to precede the text, whose leading line break would otherwise open the output and leave
  // the banner below the last help line.
  brandStart(console, kTitle, kTagline);
  // The copy into a std::string is needed to append the break, because a string_view cannot be
  // joined to a literal with +. Without that break, the reason main prints after the help for a
  // missing option would continue the last line on a terminal.
  console.out(std::string(kUsageText) + "\n");
}

}  // namespace plenvik
