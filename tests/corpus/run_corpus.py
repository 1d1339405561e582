#!/usr/bin/env python3
"""Every real-world manifest of the shared corpus, mirrored from loopback and read back as
dash.js and Shaka Player read the copy.

    run_corpus.py --plenvik BUILD/plenvik [--only TEXT ...] [--corpus DIR] [--keep]

Each static, namespace-well-formed manifest of the corpus and every live (dynamic) one is
served, with https:// turned into http:// in its text, by one loopback HTTP proxy that the tool
is given in HTTP_PROXY: the proxy answers the manifest's URL (and each companion document's, and
a live manifest's Location) with the document, its UTCTiming URLs with its clock, and every other
URL with the body "media <URL>". The tool mirrors it; then the player-side reader
(tests/player/read_copy.py) reads the saved top manifest as each player would and checks that
every file it names is in the copy and holds the body of the URL that the original names at the
same place.

Each static copy is also read by a reader nobody here wrote, video.js's mpd-parser
(tests/readers), and set against its reading of the original, as a case of its own: every file
it names in the copy must be there, except where it misreads the original (names what no player
reads there); without node and mpd-parser installed those cases are visible skips.

A live manifest is captured with the default live behaviour (the time-shift window available
now). Its copy must be a static presentation that both players read without a problem, every
file in the copy, each holding the body of a URL the original names, the newest segment of every
representation among them. The proxy's clock for it (Date header, UTCTiming answers) is set by
snapshot_clock() so that the snapshot's segments are in its window.

Copies listed in EXPECTED_FAILURES are still judged and their problems printed, but they count as
expected, not failed; a listed copy that passes is reported so that its entry can go. Without
the corpus every case is a skip, and the run ends by the rule of tests/support/harness.py.
"""

import asyncio
import calendar
import email.utils
import json
import os
import functools
import re
import sys
import time
import xml.dom.minidom
import xml.parsers.expat
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "player"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "readers"))

import harness  # noqa: E402
from harness import Failure  # noqa: E402
import mpd_parser_reader  # noqa: E402
import read_copy  # noqa: E402
from read_copy import MEDIA_BODY, ReadError, canonical  # noqa: E402

DEFAULT_CORPUS = os.path.join(HERE, "..", "..", "..", "shared", "corpus")
ORIGIN_HOST = "origin.test"  # where manifests without a published URL are served
RUN_TIMEOUT = harness.patience(600)  # seconds for one mirroring run

# Copies that players cannot read completely yet, and why. Each is judged all the same; one that
# passes is reported so that its entry can go.
EXPECTED_FAILURES: Dict[str, str] = {
    # Its representations' file is their period's BaseURL, the host's root "http://www.example.com":
    # a URL that names a directory has no file in a mirror (listed as failed, as in static copies).
    "dashif-xlink-valid.mpd": "a representation whose file is a host's root",
}

# Copies that the independent reader (mpd-parser) reads otherwise than the players, where no copy
# can please both, and why; its problems with them are printed but do not fail the copy.
READER_DIFFERS: Dict[str, str] = {
    # All four periods start at 12:34 in a presentation of 6 s: the last one has no length, in
    # which dash.js and Shaka count no segment and mpd-parser one. The copy lists none, as the
    # players read it, and mpd-parser then reads not even the initialization.
    "baseurl-urljoin-4-periods.mpd": "a period that ends before it starts",
}

LIVE_ATTRIBUTES = ("availabilityStartTime", "publishTime", "minimumUpdatePeriod", "timeShiftBufferDepth",
                   "suggestedPresentationDelay", "availabilityEndTime")
LIVE_ELEMENTS = ("Location", "PatchLocation", "UTCTiming")
HTTP_TIME_SCHEMES = re.compile(r"^urn:mpeg:dash:utc:http-(xsdate|iso|head|ntp)(-ms)?:201[24]$")
# Past the newest segment's end by this much, the snapshot's clock makes that segment available.
PAST_NEWEST = 1.0
# A live manifest without a timeline: the window filled with this much media when it states none.
DEFAULT_WINDOW = 60.0


# Live snapshots in which players find no segment to play: the capture holds nothing, and says
# so (exit status 1, an error on standard error, no manifest without periods written).
CAPTURES_NOTHING: Dict[str, str] = {
    # The period-level SegmentList timeline starts without t (media time 0) while its
    # presentationTimeOffset is 34740095: every listed segment ends before its period starts.
    "exo-live-segmentlist-timeline.mpd": "segments before their period",
    "exo-unknown-mime-type.mpd": "segments before their period",
}
# Live snapshots of which a copy holds part: the newest segment of each representation is not
# looked for there.
NOTHING_TO_CAPTURE: Dict[str, str] = {
    # The video template writes "$Bandwidth%/": its URLs hold a stray percent sign, which the
    # tool refuses as an invalid URL in a static copy as much as in a live one (listed as failed).
    "mpeg-g9-live-timeline-time.mpd": "video URLs the tool cannot request",
}
NOTHING_CAPTURED = "nothing of the live presentation was captured"


@dataclass
class Manifest:
    file: str
    url: str  # where the proxy serves it
    dynamic: bool = False
    clock: Optional[float] = None  # a live snapshot's time: the proxy's clock starts there


class Documents:
    """The manifests and companion documents the proxy serves, by canonical URL."""

    def __init__(self) -> None:
        self.by_url: Dict[str, bytes] = {}

    def add(self, url: str, body: bytes) -> None:
        self.by_url[canonical(url)] = body

    def get(self, url: str) -> Optional[bytes]:
        return self.by_url.get(canonical(url))

    def fetch(self, url: str) -> bytes:
        body = self.get(url)
        if body is None:
            raise ReadError("the server holds no document at %s" % url)
        return body


def plain_http(url: str) -> str:
    return re.sub(r"^https://", "http://", url)


def served_url(entry: dict) -> str:
    """The URL a corpus file is served at: its published one, or its repository path."""
    url = entry.get("serve_url") or entry.get("original_url")
    if not url:
        url = "http://%s/%s/%s" % (ORIGIN_HOST, entry["repo"], entry["path"])
    return plain_http(url)


def namespace_well_formed(data: bytes) -> bool:
    try:
        xml.dom.minidom.parseString(data)
        return True
    except (xml.parsers.expat.ExpatError, ValueError):
        return False


def load_corpus(corpus: str) -> Tuple[List[Manifest], Documents, List[str]]:
    """The manifests to mirror, every document the proxy serves, and the files left out (why)."""
    with open(os.path.join(corpus, "sources.json"), encoding="utf-8") as f:
        sources = json.load(f)
    docs = Documents()
    manifests, left_out = [], []
    for entry in sources:
        with open(os.path.join(corpus, entry["file"]), "rb") as f:
            body = f.read().replace(b"https://", b"http://")
        url = served_url(entry)
        docs.add(url, body)
        if entry.get("companion_of"):
            continue
        if entry.get("dynamic"):
            # Players read names as written, so an undeclared prefix (yt:) does not keep a live
            # manifest out; the live reading itself must cope.
            manifests.append(Manifest(entry["file"], url, True, snapshot_clock(body)))
            for target in live_companions(body, url):
                if docs.get(target) is None:
                    docs.add(target, body)
        elif not namespace_well_formed(body):
            left_out.append("%s (not namespace-well-formed)" % entry["file"])
        else:
            manifests.append(Manifest(entry["file"], url))
    return manifests, docs, left_out


# ---------------------------------------------------------------------------------------------
# The clock a live snapshot sees


def xs_datetime(text: Optional[str]) -> Optional[float]:
    """xs:dateTime in seconds since the epoch; a time without a zone is read as UTC."""
    if not text:
        return None
    m = re.fullmatch(r"\s*(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d(?:\.\d+)?)(Z|[+-]\d\d:\d\d)?\s*", text)
    if not m:
        return None
    y, mo, d, h, mi = (int(g) for g in m.groups()[:5])
    seconds = calendar.timegm((y, mo, d, h, mi, 0)) + float(m.group(6))
    zone = m.group(7)
    if zone and zone != "Z":
        sign = 1 if zone[0] == "+" else -1
        seconds -= sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return seconds


def snapshot_clock(body: bytes) -> Optional[float]:
    """The time at which a live snapshot has its segments in its window (None: any time will do).

    PAST_NEWEST past the end of the newest segment that any SegmentTimeline of the document lists
    (availabilityStartTime + its period's start + (end - presentationTimeOffset) / timescale):
    then every listed segment is available, and those that fit in timeShiftBufferDepth are in
    the window. Without timelines (duration-mode templates, single files), the window is filled:
    availabilityStartTime + the last period's start + timeShiftBufferDepth (DEFAULT_WINDOW when
    it states none). publishTime is no guide: in most snapshots it equals
    availabilityStartTime, when no segment is available yet. Without availabilityStartTime
    the snapshot's publishTime, else the machine's clock."""
    try:
        root = read_copy.parse_document(body, "snapshot")
    except ReadError:
        return None
    ast = xs_datetime(read_copy.attr(root, "availabilityStartTime"))
    if ast is None:
        return xs_datetime(read_copy.attr(root, "publishTime"))
    newest, last_start, previous_end = None, 0.0, 0.0
    for period in read_copy.kids(root, "Period"):
        start = read_copy.iso_duration(read_copy.attr(period, "start"))
        start = previous_end if start is None else start
        last_start = start
        for timeline in period.getElementsByTagNameNS("*", "SegmentTimeline") or period.getElementsByTagName("SegmentTimeline"):
            holder = timeline.parentNode
            timescale = int(inherited(holder, "timescale") or 1) or 1
            pto = int(inherited(holder, "presentationTimeOffset") or 0)
            now, end = 0, None
            for s in read_copy.kids(timeline, "S"):
                d = int(read_copy.attr(s, "d") or 0)
                if read_copy.attr(s, "t") is not None:
                    now = int(read_copy.attr(s, "t"))
                now += d * (max(int(read_copy.attr(s, "r") or 0), 0) + 1)
                end = now if end is None else max(end, now)  # a t may step back
            if end is not None:
                seconds = start + (end - pto) / timescale
                newest = seconds if newest is None else max(newest, seconds)
        duration = read_copy.iso_duration(read_copy.attr(period, "duration"))
        previous_end = start + duration if duration is not None else start
    if newest is not None:
        return ast + newest + PAST_NEWEST
    window = read_copy.iso_duration(read_copy.attr(root, "timeShiftBufferDepth")) or DEFAULT_WINDOW
    return ast + last_start + window


def inherited(holder, name: str) -> Optional[str]:
    """An attribute of a SegmentTemplate or SegmentList, or of the same element on a level above."""
    value = read_copy.attr(holder, name)
    level = holder.parentNode
    while value is None and level is not None and level.localName in ("Representation", "AdaptationSet"):
        level = level.parentNode
        same = read_copy.kids(level, holder.localName)
        value = read_copy.attr(same[0], name) if same else None
    return value


def live_companions(body: bytes, url: str) -> List[str]:
    """Where a live manifest is fetched again: the URLs of its Location elements."""
    try:
        root = read_copy.parse_document(body, url)
    except ReadError:
        return []
    return [read_copy.resolve(url, read_copy.direct_text(el)) for el in read_copy.kids(root, "Location")
            if read_copy.direct_text(el).strip()]


def time_urls(corpus_docs: "Documents") -> set:
    """Every UTCTiming URL of the served documents that answers with the time."""
    found = set()
    for url, body in corpus_docs.by_url.items():
        try:
            root = read_copy.parse_document(body, url)
        except ReadError:
            continue
        for el in read_copy.kids(root, "UTCTiming"):
            if HTTP_TIME_SCHEMES.match(read_copy.attr(el, "schemeIdUri") or ""):
                found.update(canonical(v) for v in (read_copy.attr(el, "value") or "").split())
    return found


# ---------------------------------------------------------------------------------------------
# The loopback proxy


class Proxy:
    """Stands for every web server: answers proxy requests (absolute URLs) from Documents, and
    every other URL with a body that names it. A small asyncio server on its own thread: the
    tool sends some ten thousand requests for the larger manifests, which http.server answers
    at a few hundred a second."""

    def __init__(self, docs: Documents):
        self.docs = docs
        self.requests = 0
        self.media_requests: List[str] = []  # URLs answered with a media body
        self.times = time_urls(docs)
        self.clock_start: Optional[float] = None  # the snapshot's time when the clock was set
        self.clock_set_at = 0.0
        self.server = harness.AsyncServer(self.serve)

    @property
    def url(self) -> str:
        return self.server.url

    def __enter__(self) -> "Proxy":
        self.server.__enter__()
        return self

    def __exit__(self, *exc) -> None:
        self.server.__exit__(*exc)

    async def serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
                headers = dict(line.split(":", 1) for line in lines[1:] if ":" in line)
                headers = {k.strip().lower(): v.strip() for k, v in headers.items()}
                length = int(headers.get("content-length", "0") or 0)
                if length:
                    await reader.readexactly(length)
                writer.write(self.answer(method, target, headers))
                await writer.drain()
                if headers.get("connection", "").lower() == "close":
                    break
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ValueError):
            pass
        finally:
            writer.close()

    def set_clock(self, at: Optional[float]) -> None:
        """From now on the proxy's clock reads `at` (None: the machine's), running on from there."""
        self.clock_start, self.clock_set_at = at, time.time()

    def now(self) -> float:
        if self.clock_start is None:
            return time.time()
        return self.clock_start + (time.time() - self.clock_set_at)

    def answer(self, method: str, target: str, headers: Dict[str, str]) -> bytes:
        self.requests += 1
        url = target if re.match(r"[a-zA-Z][a-zA-Z0-9+.-]*://", target) else "http://%s%s" % (headers.get("host", ""), target)
        now = self.now()
        body = self.docs.get(url)
        kind = "application/dash+xml"
        if body is None and canonical(url) in self.times:
            body, kind = iso_time(now).encode("ascii"), "text/plain"
        elif body is None:
            self.media_requests.append(url)
            body, kind = (MEDIA_BODY + url + "\n").encode("utf-8"), "application/octet-stream"
        head = "HTTP/1.1 200 OK\r\nDate: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
            email.utils.formatdate(now, usegmt=True), kind, len(body))
        return head.encode("latin-1") + (body if method != "HEAD" else b"")


def iso_time(t: float) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%03dZ" % int((t % 1) * 1000)


# ---------------------------------------------------------------------------------------------
# One copy


def proxied(proxy: Proxy) -> Dict[str, str]:
    """The environment of a run through the proxy alone."""
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}
    env["HTTP_PROXY"] = env["http_proxy"] = proxy.url
    return env


def mirror(tool: harness.Tool, proxy: Proxy, m: Manifest, out: str,
           extra: Sequence[str] = ()) -> Tuple[Optional[str], List[str]]:
    """Runs the tool; returns the saved top manifest (relative to out) or the problems."""
    try:
        done = tool.run(["-url", m.url, "-out", tool.path(out)] + list(extra), RUN_TIMEOUT, env=proxied(proxy))
    except Failure as e:
        return None, [str(e)]
    if m.file in CAPTURES_NOTHING:
        written = [os.path.join(d, n) for d, _, names in os.walk(out) for n in names if n.endswith(".mpd")]
        if done.returncode != 1 or NOTHING_CAPTURED not in done.stderr or written:
            return None, ["%s: a capture of nothing must exit 1 saying %r and write no manifest; exit %d, wrote %s:\n%s%s" % (
                CAPTURES_NOTHING[m.file], NOTHING_CAPTURED, done.returncode, written[:3], done.stdout[-2000:], done.stderr[-2000:])]
        return None, []
    # A live capture that lost something still writes its copy (exit status 1); what the copy
    # lacks is judged from it.
    if done.returncode != 0 and not (m.dynamic and done.returncode == 1):
        return None, ["the tool failed:\n" + done.describe(tail=3000)]
    entry = tool.entry(done.stdout, out)
    if entry is None:
        return None, ["no entry line naming a file in %s:\n%s" % (tool.path(out), done.stdout[-3000:])]
    return entry, []


def same_as_reference(tool: harness.Tool, proxy: Proxy, m: Manifest, out: str) -> List[str]:
    """With PLENVIK_REFERENCE set: the reference build's copy through the same proxy is the same
    tree, byte for byte (the Windows exe's copy against the Linux build's)."""
    reference = tool.reference()
    # A live capture copies what is available at its moment, which two runs one after the other
    # do not share: its copy is judged on its own (judge_live), not against another run's.
    if reference is None or m.dynamic:
        return []
    theirs = out + ".reference"
    try:
        done = reference.run(["-url", m.url, "-out", theirs], RUN_TIMEOUT, env=proxied(proxy))
    except Failure as e:
        return ["the reference build: %s" % e]
    if done.returncode != 0:
        return ["the reference build failed (%d):\n%s" % (done.returncode, done.stderr[-3000:])]
    differences = harness.tree_differences(out, theirs)
    return ["the copy differs from the reference build's: " + d for d in differences[:20]]


def judge_live(docs: Documents, m: Manifest, out: str, entry: str) -> List[str]:
    """A live snapshot's copy: a static presentation that both players read without a problem
    the original does not have too, every file they read in the copy and holding the body of a URL the original names (when the
    original names any), the newest segment of each representation among them."""
    problems: List[str] = []
    try:
        with open(os.path.join(out, entry), "rb") as f:
            root = read_copy.parse_document(f.read(), entry)
    except (OSError, ReadError) as e:
        return ["the saved manifest cannot be read: %s" % e]
    if read_copy.attr(root, "type") != "static":
        problems.append("the saved manifest has type=%r, not static" % read_copy.attr(root, "type"))
    left = [a for a in LIVE_ATTRIBUTES if read_copy.attr(root, a) is not None]
    left += ["<%s>" % e for e in LIVE_ELEMENTS if read_copy.kids(root, e)]
    if left:
        problems.append("the saved manifest keeps what only a live presentation has: %s" % ", ".join(left))
    # Alternative BaseURLs serve the same files: a URL by the downloader's reading of the original
    # or by either player's is one the original names.
    readings = [read_copy.Reader(docs.fetch, "dashjs", bases="last", remote="own").read(m.url)]
    readings += [read_copy.Reader(docs.fetch, player).read(m.url) for player in read_copy.PLAYERS]
    named = {canonical(r.url) for reading in readings for r in reading.refs}
    lists_media = any(isinstance(r.where[3], int) for reading in readings for r in reading.refs)
    folders = {u.rsplit("/", 1)[0] for u in named}
    newest: Dict[Tuple, set] = {}
    for reading in readings:
        last: Dict[Tuple, str] = {}
        for r in reading.refs:
            if isinstance(r.where[3], int) or r.where[3] == "file":
                last[r.where[:3]] = canonical(r.url)
        for where, url in last.items():
            newest.setdefault(where, set()).add(url)
    served = read_copy.ServedCopy(out)
    held = set()
    for player in read_copy.PLAYERS:
        try:
            reading = read_copy.Reader(served.fetch, player).read(served.url_of(entry))
        except ReadError as e:
            problems.append("%s cannot read the copy: %s" % (read_copy.NAMES[player], e))
            continue
        # What the player already fails on in the original is the snapshot's, not the copy's.
        try:
            inherent = set(read_copy.Reader(docs.fetch, player).read(m.url).problems)
        except ReadError:
            inherent = set()
        problems += ["%s: %s" % (read_copy.NAMES[player], p) for p in reading.problems if p not in inherent]
        wrong = []
        for ref in reading.refs:
            path, why = served.file_of(ref.url)
            if path is None:
                wrong.append("%s: %s %s" % (ref.place(), ref.url, why))
                continue
            with open(path, "rb") as f:
                body = f.read(4096).decode("utf-8", "replace").strip()
            url = canonical(body[len(MEDIA_BODY):]) if body.startswith(MEDIA_BODY) else None
            # Where the original lists no segment (duration mode in a period of unknown length),
            # a segment of the copy must come from a folder the original names.
            known = url in named if lists_media else url is not None and url.rsplit("/", 1)[0] in folders
            if url is None or not known:
                wrong.append("%s: holds %r, not the body of a URL the original names" % (ref.place(), body[:200]))
            else:
                held.add(url)
        problems += ["%s: %s" % (read_copy.NAMES[player], w) for w in wrong[:4]]
    lost = sorted(min(urls) for urls in newest.values() if not urls & held)
    if lost and m.file not in NOTHING_TO_CAPTURE:
        problems.append("the newest segment of a representation is not in the copy: %s" % lost[:4])
    return problems


def judge_listing(tool: harness.Tool, proxy: Proxy, m: Manifest, out: str) -> List[str]:
    """-list-json reads the manifests alone: exit 0, a JSON document, no media asked for and
    nothing written."""
    before = len(proxy.media_requests)
    try:
        done = tool.run(["-url", m.url, "-list-json"], RUN_TIMEOUT, env=proxied(proxy), cwd=out)
    except Failure as e:
        return [str(e)]
    problems = []
    if done.returncode != 0:
        problems.append("-list-json exits %d: %s" % (done.returncode, done.stderr[-500:]))
    try:
        listing = json.loads(done.stdout)
        if not isinstance(listing.get("periods"), list) or "totals" not in listing:
            problems.append("-list-json printed JSON without periods and totals")
        if bool(listing.get("live")) != m.dynamic:
            problems.append("-list-json says live=%s" % listing.get("live"))
    except ValueError as e:
        problems.append("-list-json printed no JSON document (%s): %r" % (e, done.stdout[:200]))
    media = proxy.media_requests[before:]
    if media:
        problems.append("-list-json asked for %d media files, e.g. %s" % (len(media), media[0]))
    if os.listdir(out):
        problems.append("-list-json wrote files: %s" % sorted(os.listdir(out))[:3])
    return problems


# The choice every static copy is also made with: the best video, the best audio of each language.
CHOICE = ("-video", "best", "-audio", "best")


def judge_chosen(tool: harness.Tool, proxy: Proxy, docs: Documents, m: Manifest, out: str) -> List[str]:
    """A copy of the choice exits 0 as the whole copy does, and its saved manifest offers no
    more than the original: every file a player reads from it is in the copy and holds a body
    the original names."""
    entry, problems = mirror(tool, proxy, m, out, CHOICE)
    if entry is None:
        return ["with %s: %s" % (" ".join(CHOICE), p) for p in problems]
    served = read_copy.ServedCopy(out)
    for player in read_copy.PLAYERS:
        try:
            want = read_copy.Reader(docs.fetch, player, bases="last", remote="own").read(m.url)
            got = read_copy.Reader(served.fetch, player).read(served.url_of(entry))
        except ReadError as e:
            return ["with %s, %s cannot read the copy: %s" % (" ".join(CHOICE), player, e)]
        named = {canonical(r.url) for r in want.refs}
        lines = list(got.problems)
        for ref in got.refs:
            path, why = served.file_of(ref.url)
            if path is None:
                lines.append("%s: %s %s" % (ref.place(), ref.url, why))
                continue
            with open(path, "rb") as f:
                body = f.read().decode("utf-8", "replace")
            if not body.startswith(MEDIA_BODY) or canonical(body[len(MEDIA_BODY):].strip()) not in named:
                lines.append("%s: %s holds what the original does not name" % (ref.place(), ref.url))
        reps = {r.where[:3] for r in got.refs}
        if len(reps) > len({r.where[:3] for r in want.refs}):
            lines.append("the copy offers more representations than the original")
        problems += ["with %s, %s: %s" % (" ".join(CHOICE), read_copy.NAMES[player], line) for line in lines[:4]]
    return problems


def judge(tool: harness.Tool, proxy: Proxy, docs: Documents, m: Manifest, out: str,
          copies: Dict[str, Tuple[str, str]]) -> List[str]:
    """The copy as the players read it; a static copy made goes into `copies` for the
    independent reader."""
    proxy.set_clock(m.clock)
    os.makedirs(out, exist_ok=True)
    listing_problems = judge_listing(tool, proxy, m, out)
    if listing_problems:
        return listing_problems
    entry, problems = mirror(tool, proxy, m, out)
    if entry is None:
        return problems
    if m.dynamic:
        return judge_live(docs, m, out, entry)
    copies[m.file] = (out, entry)
    problems = same_as_reference(tool, proxy, m, out)
    if problems:
        return problems
    problems = read_copy.judge_copy(out, entry, m.url, docs.fetch, limit=4)
    if problems:
        return problems
    return judge_chosen(tool, proxy, docs, m, out + "-chosen")


def judge_with_reader(docs: Documents, m: Manifest, out: str, entry: str) -> List[str]:
    """The static copy as mpd-parser reads it, against its reading of the original."""
    held = files_by_url(out)
    downloaded, named = original_readings(docs, m.url)
    differs = mpd_parser_reader.judge_copy(
        read_copy.ServedCopy(out), entry, m.url, docs.fetch, lambda url: canonical(url) in named,
        lambda url: canonical(url) in downloaded, lambda url: held.get(canonical(url)),
        read_copy.names_url, limit=4)
    if m.file not in READER_DIFFERS:
        return differs
    if differs:
        print("  %s\n  (expected of %s: %s)" % ("\n  ".join(differs), mpd_parser_reader.NAME, READER_DIFFERS[m.file]))
    else:
        print("  note: %s reads %s as the players do now: remove its entry in READER_DIFFERS" % (
            mpd_parser_reader.NAME, m.file))
    return []


def original_readings(docs: Documents, url: str) -> Tuple[set, set]:
    """The URLs of the original as the downloader reads it, and as it or either browser player
    reads it."""
    readers = [read_copy.Reader(docs.fetch, "dashjs", bases="last", remote="own")]
    readers += [read_copy.Reader(docs.fetch, player) for player in read_copy.PLAYERS]
    readings = []
    for reader in readers:
        try:
            readings.append({canonical(r.url) for r in reader.read(url).refs})
        except ReadError:
            readings.append(set())
    return readings[0], set().union(*readings)


def files_by_url(out: str) -> Dict[str, str]:
    """The copy's files by the URL whose download each holds: the proxy answers every media URL
    with a body naming it."""
    held = {}
    for folder, _, names in os.walk(out):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                head = f.read(4096).decode("utf-8", "replace").strip()
            if head.startswith(MEDIA_BODY):
                held[canonical(head[len(MEDIA_BODY):])] = path
    return held


# ---------------------------------------------------------------------------------------------
# Runner


def main() -> int:
    parser = harness.arguments(__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=DEFAULT_CORPUS, help="the corpus directory (holds sources.json)")
    args = parser.parse_args()
    tool = harness.Tool(args.plenvik)
    # The corpus comes beside the repository (shared/corpus), as CI lays it out too.
    corpus = harness.Need("the corpus", lambda: None if os.path.isfile(os.path.join(args.corpus, "sources.json"))
                          else "no corpus at %s" % args.corpus)
    lacking = harness.missing((corpus, tool.need()))
    if lacking:
        tally = harness.Tally()
        tally.skip("corpus_copies_read_by_players", "; ".join(lacking))
        return tally.status()
    manifests, docs, left_out = load_corpus(args.corpus)
    print("corpus: %d manifests to mirror; left out: %s" % (len(manifests), ", ".join(left_out) or "none"), flush=True)
    for name in sorted(set(EXPECTED_FAILURES) - {m.file for m in manifests}):
        print("note: %s is listed as an expected failure but is not in the corpus" % name)

    copies: Dict[str, Tuple[str, str]] = {}  # each static copy made: its folder and saved top manifest
    with harness.scratch("plenvik-corpus-", args.keep) as scratch, Proxy(docs) as proxy:
        def one(m: Manifest) -> None:
            began, before = time.monotonic(), proxy.requests
            problems = judge(tool, proxy, docs, m, os.path.join(scratch, re.sub(r"[^A-Za-z0-9._-]", "_", m.file)), copies)
            print("  %s: %.1f s, %d requests" % (m.file, time.monotonic() - began, proxy.requests - before))
            if problems:
                raise Failure("  " + "\n  ".join(problems))

        def read_by_reader(m: Manifest) -> None:
            if m.file not in copies:
                raise Failure("  no copy to read: its mirroring failed (corpus_copy_plays_%s)" % m.file)
            problems = judge_with_reader(docs, m, *copies[m.file])
            if problems:
                raise Failure("  " + "\n  ".join(problems))

        cases = []
        for m in manifests:
            cases.append(harness.Case(("corpus_live_copy_plays_" if m.dynamic else "corpus_copy_plays_") + m.file,
                                      functools.partial(one, m), expected=EXPECTED_FAILURES.get(m.file)))
            if not m.dynamic:
                cases.append(harness.Case("corpus_%s_reads_%s" % (mpd_parser_reader.NAME.replace("-", "_"), m.file),
                                          functools.partial(read_by_reader, m), needs=(mpd_parser_reader.NEED,)))
        return harness.run_cases(harness.selected(cases, args.only))


if __name__ == "__main__":
    harness.main(main)
