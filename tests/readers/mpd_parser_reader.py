"""A reader of copies that nobody here wrote: video.js's manifest parser, mpd-parser (pinned in
package.json beside this file, installed by `npm ci` there), run by node.

Where the player-side reader of tests/player models dash.js and Shaka from their sources, this
runs a third player's own code. It reads inheritance its own way: a SegmentTemplate at any level
wins over a representation's SegmentList or SegmentBase. It does not load remote periods.

`judge_copy` sets what it reads from a copy against what it reads from the original: every file
it names in the copy must be there, at each place the file the original names there, and every
file it reads from the original the copy must still name. Where it names in the original what
neither the downloads nor the browser players read, that is its own misreading, not the copy's.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402

SCRIPT = os.path.join(HERE, "mpd_parser_read.mjs")
NAME = "mpd-parser"
READ_TIMEOUT = 120  # seconds for one reading; the largest corpus manifest takes about one


@dataclass
class Reading:
    refs: List[Tuple[tuple, str]] = field(default_factory=list)  # (place, absolute URL) in order
    error: Optional[str] = None  # the parser refused the manifest


def unavailable() -> Optional[str]:
    """Why the reader cannot run here, or None."""
    if shutil.which("node") is None:
        return "node not found on PATH (scripts/install-deps installs it)"
    if not os.path.isdir(os.path.join(HERE, "node_modules", "mpd-parser")):
        return "mpd-parser not installed (npm ci in %s; the independent_reader_setup test runs it)" % HERE
    return None


# What a case that reads copies with it needs (tests/support/harness.py).
NEED = harness.Need(NAME, unavailable)


def place_of(raw: list) -> tuple:
    group, label, playlist, item = raw
    return (group, label, playlist, tuple(item))


def describe(place: tuple) -> str:
    group, label, playlist, item = place
    what = "%s %r" % (group.lower(), label) if label else group.lower()
    if item[0] == "index":
        thing, k = "index file", item[1]
    elif item[0] == "init":
        thing, k = "initialization %d of the period at %s" % (item[3], item[1]), item[2]
    else:
        thing, k = "segment %d of the period at %s" % (item[2], item[0]), item[1]
    return "%s playlist %r%s, %s" % (what, playlist, " (%d of that name)" % (k + 1) if k else "", thing)


def period_of(place: tuple) -> tuple:
    """(group, label, playlist, the period's start, or "index") of a place."""
    group, label, playlist, item = place
    return (group, label, playlist, "index" if item[0] == "index" else item[1] if item[0] == "init" else item[0])


def shared_names(refs: List[Tuple[tuple, str]]) -> set:
    """The periods of playlists whose name another playlist shares there (period_of)."""
    shared = set()
    for place, _ in refs:
        item = place[3]
        k = item[1] if item[0] == "index" else item[2] if item[0] == "init" else item[1]
        if k:
            shared.add(period_of(place))
    return shared


def read(text: bytes, url: str) -> Reading:
    """What mpd-parser names when it reads `text` loaded from `url`."""
    with tempfile.NamedTemporaryFile(suffix=".mpd") as f:
        f.write(text)
        f.flush()
        done = subprocess.run(["node", SCRIPT, f.name, url], capture_output=True, text=True,
                              timeout=READ_TIMEOUT, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (SCRIPT, done.returncode, done.stderr[-2000:]))
    out = json.loads(done.stdout)
    if "error" in out:
        return Reading(error=out["error"])
    return Reading(refs=[(place_of(p), u) for p, u in out["refs"]])


def judge_copy(served, entry: str, original_url: str, fetch_original: Callable[[str], bytes],
               named: Callable[[str], bool], downloaded: Callable[[str], bool],
               holder: Callable[[str], Optional[str]], same: Callable[[str, str], Optional[str]],
               limit: int = 5) -> List[str]:
    """What mpd-parser misses in a copy, set against what it reads from the original.

    `served` is the copy as a static server shows it (read_copy.ServedCopy). Of a URL of the
    original, `named(url)` says whether a player or the downloads read it, `downloaded(url)`
    whether the downloads must fetch it, `holder(url)` which file of the copy holds its download
    (or None); `same(path, url)` says why a file is not the download of url, or None.

    - Every file it names in the copy must be there, unless the original names at that place a
      URL that neither players nor the downloads read: its own misreading of the original, which
      no copy can mend.
    - Where the original names a downloaded URL, the copy's file at the same place must be that
      download (where its places are unambiguous: one playlist of a name in a period).
    - Every downloaded URL it reads from the original it must read from the copy too, somewhere:
      places may move, files may not go missing.
    """
    original = read(fetch_original(original_url), original_url)
    copy_url = served.url_of(entry)
    copy = read(served.fetch(copy_url), copy_url)
    if copy.error:
        if original.error:
            return []  # it refuses the original too
        return ["%s cannot read the copy: %s" % (NAME, copy.error)]
    wanted: Dict[tuple, str] = {} if original.error else dict(original.refs)
    ambiguous = shared_names(original.refs) | shared_names(copy.refs)
    found: Dict[str, List[str]] = {}
    verdicts: Dict[Tuple[str, str], Optional[str]] = {}
    lacking, read_files = set(), set()
    for place, url in copy.refs:
        want = wanted.get(place)
        path, why = served.file_of(url)
        if path is None:
            if want is None or named(want):
                lacking.add(url)
                found.setdefault("missing", []).append("%s: %s %s" % (describe(place), url, why))
            continue
        read_files.add(os.path.realpath(path))
        if want is None or not downloaded(want) or period_of(place) in ambiguous:
            continue
        held = holder(want)
        if held is not None and os.path.realpath(path) == os.path.realpath(held):
            continue
        if (path, want) not in verdicts:
            verdicts[(path, want)] = same(path, want)
        if verdicts[(path, want)]:
            found.setdefault("wrong", []).append("%s: %s %s" % (describe(place), url, verdicts[(path, want)]))
    unread: Dict[str, tuple] = {}
    for place, url in wanted.items():
        if not downloaded(url):
            continue
        held = holder(url)
        if held is None or os.path.realpath(held) not in read_files:
            unread.setdefault(url, place)
    for url, place in unread.items():
        found.setdefault("not read", []).append("%s: the original names %s, which the copy %s" % (
            describe(place), url, "holds but names nowhere" if holder(url) else "does not hold"))
    problems = []
    if lacking:
        problems.append("%s: %d of the %d files it reads from the copy are not in it" % (
            NAME, len(lacking), len({u for _, u in copy.refs})))
    for kind, texts in found.items():
        more = " (and %d more)" % (len(texts) - limit) if len(texts) > limit else ""
        problems += ["%s: %s" % (NAME, t) for t in texts[:limit]]
        if more:
            problems[-1] += more
    return problems
