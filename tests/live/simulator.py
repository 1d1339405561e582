#!/usr/bin/env python3
"""A deterministic live DASH origin on loopback, for the live capture tests.

    simulator.py [--mode timeline|number] [--skew S] [--utc xsdate|iso|head|direct|none] [--port P]

Importable (LiveOrigin) or runnable (serves until Ctrl-C and prints the manifest URL).

Its clock is the machine's plus `skew` seconds. Everything it serves follows from that clock and
from the scenario, so a test knows, for any request in the log, whether the segment it asked for
was available then:

- a dynamic MPD at /live/manifest.mpd: one video set (v1, v2; timescale 90000, segments of 1 s)
  and one audio set (a1; timescale 48000, segments alternating 47104 and 48896 ticks on a
  timeline, 48000 in duration mode), minimumUpdatePeriod 1 s, timeShiftBufferDepth 10 s,
  availabilityStartTime fixed when the origin is made (`history` seconds back, whole seconds);
- media either as SegmentTemplate + SegmentTimeline with $Time$ ("timeline"), duration-mode
  $Number$ without a timeline ("number"), or a sliding SegmentList as a muxer writes it live
  ("list": the window's segments by number, the Period's start moved to the oldest of them on
  every response, startNumber the oldest's number);
- init and media bodies that name what they are: "init rep=v1 period=p0" and
  "media rep=v1 period=p0 t=90000 d=90000 n=2" (t and n in the period's own media time and
  numbering), parsed back by parse_body();
- UTCTiming at /time/xsdate, /time/iso (both ISO text with milliseconds), /time/head (its Date
  header), or direct (the time written in the MPD), and a Date header on every response, all in
  the origin's clock;
- a request log (method, path, query, status, origin time) in `log`.

Scenario knobs (Scenario) place events by seconds after the origin was made: a gap (one media
segment of every representation always 404), early 404s (the first request of each segment
answers 404 even once it is available), an origin behind its own manifest (each segment answers
404 for a while after the manifest says it is available), segments announced early
(availabilityTimeOffset on the templates, the origin having each only once it is complete), a new
period, or one every so many seconds, a Location change (the old URL answers 404
a little later), an entry URL that redirects to the manifest, an encoder that dies with its
manifest still served, a manifest outage (503), a Date header from another clock, signed URLs (a token that changes on every manifest response; tokens older than
`token_life` seconds are refused 403) and the switch to static (type="static" with
mediaPresentationDuration, segments still served).
"""

import argparse
import email.utils
import hashlib
import math
import os
import re
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

UTC_SCHEMES = {
    "xsdate": "urn:mpeg:dash:utc:http-xsdate:2014",
    "iso": "urn:mpeg:dash:utc:http-iso:2014",
    "head": "urn:mpeg:dash:utc:http-head:2014",
    "direct": "urn:mpeg:dash:utc:direct:2014",
    "xsdate2012": "urn:mpeg:dash:utc:http-xsdate:2012",
    "iso2012": "urn:mpeg:dash:utc:http-iso:2012",
    "head2012": "urn:mpeg:dash:utc:http-head:2012",
    "direct2012": "urn:mpeg:dash:utc:direct:2012",
}
MPD_PATH = "/live/manifest.mpd"
MOVED_PATH = "/moved/manifest.mpd"
# With Scenario.entry_redirect, the URL the tool is given: it answers 302 to MPD_PATH, whose
# relative references then resolve against where the redirect led.
ENTRY_PATH = "/r/entry.mpd"


@dataclass(frozen=True)
class Track:
    rep: str
    kind: str  # "video" or "audio"
    timescale: int
    durations: Tuple[int, ...]  # a timeline's repeating pattern of segment durations, in ticks
    bandwidth: int

    def period_ticks(self) -> int:
        return sum(self.durations)

    def segment(self, k: int, pto: int = 0) -> Tuple[int, int]:
        """(media time, duration) of segment k (from 0) of a period whose media starts at pto."""
        cycles, rest = divmod(k, len(self.durations))
        t = pto + cycles * self.period_ticks() + sum(self.durations[:rest])
        return t, self.durations[rest]

    def index_of(self, t: int, pto: int = 0) -> Optional[int]:
        cycles, inside = divmod(t - pto, self.period_ticks())
        acc = 0
        for i, d in enumerate(self.durations):
            if inside == acc:
                return cycles * len(self.durations) + i
            acc += d
        return None


TIMELINE_TRACKS = (
    Track("v1", "video", 90000, (90000,), 800000),
    Track("v2", "video", 90000, (90000,), 400000),
    # AAC frames of 1024 samples do not fill whole seconds: the timeline has uneven durations.
    Track("a1", "audio", 48000, (47104, 48896), 128000),
)
NUMBER_TRACKS = (
    Track("v1", "video", 90000, (90000,), 800000),
    Track("v2", "video", 90000, (90000,), 400000),
    Track("a1", "audio", 48000, (48000,), 128000),
)
SEGMENT_SECONDS = 1.0  # every track's mean segment duration
PATTERN_SECONDS = 2  # period boundaries fall on multiples of this: every track's pattern ends there


@dataclass
class Scenario:
    mode: str = "timeline"  # or "number"
    skew: float = 0.0  # the origin's clock minus the machine's, in seconds
    utc: str = "xsdate"  # a key of UTC_SCHEMES, or "none" (then only the Date header tells)
    history: int = 30  # seconds of media before the origin was made
    tsbd: int = 10  # timeShiftBufferDepth
    mup: float = 1.0  # minimumUpdatePeriod
    keep: float = 10.0  # how long a segment stays fetchable after it left the window
    early_404: bool = False
    gap_after: Optional[float] = None  # the segments at the even second before this have no file (every track)
    period_after: Optional[float] = None  # a new period starts at the first boundary after this
    period_notice: float = 2.0  # the new period is in the MPD this long before it starts
    move_after: Optional[float] = None  # the MPD names MOVED_PATH in a Location from then
    old_gone_after: float = 2.0  # ... and the old URL answers 404 this long after that
    signed: bool = False
    token_life: float = 4.0
    static_after: Optional[float] = None  # the event ends at the first boundary after this
    slow_body: float = 0.0  # media bodies stop half-way this long (an interrupt lands mid-body)
    entry_redirect: bool = False  # the tool is given ENTRY_PATH, a redirect to the manifest
    dead_after: Optional[float] = None  # the encoder dies: no segment ends later, the MPD stays as it was
    period_every: Optional[int] = None  # a new period every this many seconds from the start (a multiple of 2)
    lag: float = 0.0  # each segment is there this long after the manifest says it is available
    ato: float = 0.0  # "number": availabilityTimeOffset of the templates; segments are there once complete
    outage_after: Optional[float] = None  # the MPD answers 503 from then ...
    outage_for: float = 0.0  # ... for this long
    date_skew: Optional[float] = None  # the Date header's clock minus the machine's (another clock)


@dataclass
class Request:
    method: str
    path: str
    query: str
    status: int
    at: float  # the origin's clock, seconds since the epoch


@dataclass(frozen=True)
class Media:
    """What a media or init path names."""

    period: str
    rep: str
    init: bool
    t: Optional[int] = None
    n: Optional[int] = None


MEDIA_PATH = re.compile(r"^/(?:live|moved)/(p\d+)/(\w+)/(?:(init)\.mp4|t(\d+)\.m4s|n(\d+)\.m4s)$")


def parse_media_path(path: str) -> Optional[Media]:
    m = MEDIA_PATH.match(path)
    if not m:
        return None
    return Media(m.group(1), m.group(2), bool(m.group(3)), int(m.group(4)) if m.group(4) else None,
                 int(m.group(5)) if m.group(5) else None)


def parse_body(data: bytes) -> Dict[str, str]:
    """The fields a synthetic body names ("kind" is "init" or "media")."""
    words = data.decode("ascii", "replace").split()
    if not words or words[0] not in ("init", "media"):
        return {}
    fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
    fields["kind"] = words[0]
    return fields


def iso(t: float) -> str:
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % int((t % 1) * 1000)


def xs_duration(seconds: float) -> str:
    return "PT%sS" % ("%.3f" % seconds).rstrip("0").rstrip(".")


@dataclass
class PeriodPlan:
    id: str
    start: float  # seconds after availabilityStartTime
    end: Optional[float]  # None while open
    pto_seconds: int  # the period's media time at its start, in seconds (times every timescale)


class LiveOrigin:
    """The origin. Use as a context manager; `url` is the manifest's URL."""

    def __init__(self, scenario: Optional[Scenario] = None, port: int = 0):
        self.sc = scenario or Scenario()
        self.tracks = TIMELINE_TRACKS if self.sc.mode == "timeline" else NUMBER_TRACKS
        self.numbered = self.sc.mode in ("number", "list")
        made = self.now()
        self.ast = float(math.floor(made) - self.sc.history)
        self.made = made - self.ast  # seconds after availabilityStartTime when the origin was made
        self.log: List[Request] = []
        self.lock = threading.Lock()
        self.asked: Dict[Tuple, int] = {}
        self.periods = [PeriodPlan("p0", 0.0, None, 0)]
        if self.sc.period_every is not None:
            # Enough periods for any capture; each one's media time starts somewhere else.
            every = float(self.sc.period_every)
            count = int((self.made + 600) // every) + 1
            self.periods = [PeriodPlan("p%d" % i, i * every, (i + 1) * every, 7 * i) for i in range(count)]
            self.periods[-1].end = None
        if self.sc.period_after is not None:
            boundary = self.boundary(self.made + self.sc.period_after)
            self.periods[0].end = boundary
            # The second period's media time does not start at 0: the copy must rebase it.
            self.periods.append(PeriodPlan("p1", boundary, None, 7))
        self.end = self.boundary(self.made + self.sc.static_after) if self.sc.static_after is not None else None
        if self.end is not None:
            self.periods = [p for p in self.periods if p.start < self.end]
            self.periods[-1].end = self.end
        # The gap starts on an even second: there the audio segment after it (48896 ticks) starts
        # before the video's next one, so the two tracks resume at different times.
        self.gap = 2 * math.floor((self.made + self.sc.gap_after) / 2) if self.sc.gap_after is not None else None
        self.dead = self.made + self.sc.dead_after if self.sc.dead_after is not None else None
        self.server = harness.HttpServer(self.handler(), port)

    # -- time ------------------------------------------------------------------------------------

    def now(self) -> float:
        return time.time() + self.sc.skew

    def since_ast(self, at: Optional[float] = None) -> float:
        return (self.now() if at is None else at) - self.ast

    def since_made(self, at: float) -> float:
        return at - self.ast - self.made

    @staticmethod
    def boundary(seconds: float) -> float:
        return float(math.ceil(seconds / PATTERN_SECONDS) * PATTERN_SECONDS)

    # -- server ----------------------------------------------------------------------------------

    @property
    def base(self) -> str:
        return self.server.base

    @property
    def url(self) -> str:
        return self.base + (ENTRY_PATH if self.sc.entry_redirect else MPD_PATH)

    def __enter__(self) -> "LiveOrigin":
        self.server.__enter__()
        return self

    def __exit__(self, *exc) -> None:
        self.server.__exit__(*exc)

    def requests(self) -> List[Request]:
        with self.lock:
            return list(self.log)

    def handler(self):
        origin = self

        class Handler(harness.QuietHandler):
            def date_time_string(self, timestamp=None) -> str:
                # send_response() writes the Date header from this: the origin's clock, not the machine's.
                if timestamp is None:
                    timestamp = origin.now() if origin.sc.date_skew is None else time.time() + origin.sc.date_skew
                return email.utils.formatdate(timestamp, usegmt=True)

            def do_GET(self) -> None:
                origin.answer(self, head=False)

            def do_HEAD(self) -> None:
                origin.answer(self, head=True)

        return Handler

    def answer(self, h: harness.QuietHandler, head: bool) -> None:
        at = self.now()
        parts = urllib.parse.urlsplit(h.path)
        status, body, kind, slow = self.respond(parts.path, parts.query, at)
        with self.lock:
            self.log.append(Request(h.command, parts.path, parts.query, status, at))
        try:
            h.send_response(status)
            if status == 302:
                h.send_header("Location", self.base + MPD_PATH)
            h.send_header("Content-Type", kind)
            h.send_header("Content-Length", str(len(body)))
            h.send_header("Cache-Control", "no-cache")
            h.end_headers()
            if head:
                return
            if slow and len(body) > 1:
                h.wfile.write(body[: len(body) // 2])
                h.wfile.flush()
                time.sleep(slow)
                h.wfile.write(body[len(body) // 2 :])
            else:
                h.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def respond(self, path: str, query: str, at: float) -> Tuple[int, bytes, str, float]:
        text = "text/plain"
        if path in ("/time/xsdate", "/time/iso"):
            return 200, iso(at).encode(), text, 0
        if path == ENTRY_PATH and self.sc.entry_redirect:
            return 302, b"", text, 0
        if path == "/time/head":
            return 200, b"", text, 0
        if path in (MPD_PATH, MOVED_PATH):
            moved_at = self.moved_at()
            if path == MPD_PATH and moved_at is not None and self.since_made(at) >= moved_at + self.sc.old_gone_after:
                return 404, b"gone\n", text, 0
            if path == MOVED_PATH and (moved_at is None or self.since_made(at) < moved_at):
                return 404, b"not yet\n", text, 0
            if self.in_outage(at):
                return 503, b"unavailable\n", text, 0
            shown = at if self.dead is None else min(at, self.ast + self.dead)
            return 200, self.mpd(shown).encode(), "application/dash+xml", 0
        media = parse_media_path(path)
        if media is None:
            return 404, b"no such thing\n", text, 0
        if self.sc.signed and not self.token_ok(query, at):
            return 403, b"stale or forged token\n", text, 0
        found = self.media_at(media, at)
        if isinstance(found, int):
            return found, b"not here\n", text, 0
        return 200, found, "video/mp4", self.sc.slow_body if not media.init else 0

    # -- media ------------------------------------------------------------------------------------

    def track(self, rep: str) -> Optional[Track]:
        return next((t for t in self.tracks if t.rep == rep), None)

    def period(self, pid: str) -> Optional[PeriodPlan]:
        return next((p for p in self.periods if p.id == pid), None)

    def segment_times(self, p: PeriodPlan, tr: Track, k: int) -> Tuple[float, float]:
        """Start and end of segment k of period p, in seconds after availabilityStartTime."""
        t, d = tr.segment(k, p.pto_seconds * tr.timescale)
        start = p.start + (t - p.pto_seconds * tr.timescale) / tr.timescale
        return start, start + d / tr.timescale

    def segment_index(self, media: Media, tr: Track, p: PeriodPlan) -> Optional[int]:
        if media.t is not None and self.sc.mode == "timeline":
            return tr.index_of(media.t, p.pto_seconds * tr.timescale)
        if media.n is not None and self.numbered:
            return media.n - 1
        return None

    def listed_at(self, media: Media) -> Optional[float]:
        """When the manifest says a media path is available (origin clock): by the clock for
        templates by duration, which go on naming segments a dead encoder never makes; None for
        a segment the manifest never names."""
        tr, p = self.track(media.rep), self.period(media.period)
        if tr is None or p is None:
            return None
        if media.init:
            return self.ast + p.start
        k = self.segment_index(media, tr, p)
        if k is None or k < 0:
            return None
        start, end = self.segment_times(p, tr, k)
        if p.end is not None and start >= p.end - 1e-9:
            return None
        if self.sc.mode != "number" and self.dead is not None and end > self.dead + 1e-9:
            return None
        early = min(self.sc.ato, end - start) if self.sc.mode == "number" else 0.0
        return self.ast + end - early

    def available_at(self, media: Media) -> Optional[float]:
        """When the origin has a media path (origin clock), None for no such file ever."""
        listed = self.listed_at(media)
        if listed is None or media.init:
            return listed
        tr, p = self.track(media.rep), self.period(media.period)
        end = self.segment_times(p, tr, self.segment_index(media, tr, p))[1]
        if self.dead is not None and end > self.dead + 1e-9:
            return None
        return self.ast + end + self.sc.lag

    def media_at(self, media: Media, at: float):
        available = self.available_at(media)
        if available is None or at < available:
            return 404
        tr, p = self.track(media.rep), self.period(media.period)
        if media.init:
            return ("init rep=%s period=%s\n" % (tr.rep, p.id)).encode()
        k = self.segment_index(media, tr, p)
        start, end = self.segment_times(p, tr, k)
        if not self.is_static(at) and at - self.ast > end + self.sc.tsbd + self.sc.keep:
            return 404
        if self.gap is not None and start <= self.gap < end - 1e-9:
            return 404
        if self.sc.early_404:
            key = (media.period, media.rep, k)
            with self.lock:
                self.asked[key] = self.asked.get(key, 0) + 1
                if self.asked[key] == 1:
                    return 404
        t, d = tr.segment(k, p.pto_seconds * tr.timescale)
        return ("media rep=%s period=%s t=%d d=%d n=%d\n" % (tr.rep, p.id, t, d, k + 1)).encode() + b"." * 200

    def media_seconds(self, fields: Dict[str, str]) -> Tuple[float, float]:
        """Start and end (seconds after availabilityStartTime) of the media a body names."""
        tr, p = self.track(fields["rep"]), self.period(fields["period"])
        k = int(fields["n"]) - 1
        return self.segment_times(p, tr, k)

    def is_gap(self, start: float, end: float) -> bool:
        return self.gap is not None and start <= self.gap < end - 1e-9

    # -- signed URLs ------------------------------------------------------------------------------

    def token(self, at: float) -> str:
        issued = "%d" % int(at * 1000)
        return "%s.%s" % (issued, hashlib.sha1(("origin-key:" + issued).encode()).hexdigest()[:10])

    def token_ok(self, query: str, at: float) -> bool:
        tok = urllib.parse.parse_qs(query).get("tok", [""])[0]
        issued, _, sig = tok.partition(".")
        if not issued.isdigit() or self.token(int(issued) / 1000) != tok:
            return False
        return at - int(issued) / 1000 <= self.sc.token_life

    # -- the manifest -----------------------------------------------------------------------------

    def moved_at(self) -> Optional[float]:
        return self.sc.move_after

    def in_outage(self, at: float) -> bool:
        if self.sc.outage_after is None:
            return False
        return self.sc.outage_after <= self.since_made(at) < self.sc.outage_after + self.sc.outage_for

    def is_static(self, at: float) -> bool:
        return self.end is not None and self.since_ast(at) >= self.end

    def mpd(self, at: float) -> str:
        now = self.since_ast(at)
        static = self.is_static(at)
        query = "?tok=" + self.token(at) if self.sc.signed else ""
        shown = [p for p in self.periods if p.start <= now + self.sc.period_notice]
        if self.sc.period_every is not None and not static:
            # Periods that ended before the window are no longer listed.
            shown = [p for p in shown if p.end is None or p.end > now - self.sc.tsbd]
        head = ['<?xml version="1.0" encoding="UTF-8"?>',
                '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-live:2011"']
        if static:
            head.append('  type="static" mediaPresentationDuration="%s" minBufferTime="PT2S">' % xs_duration(self.end))
        else:
            head.append('  type="dynamic" availabilityStartTime="%s" publishTime="%s"' % (iso(self.ast), iso(at)))
            head.append('  minimumUpdatePeriod="%s" timeShiftBufferDepth="PT%dS" suggestedPresentationDelay="PT3S"'
                        ' maxSegmentDuration="PT2S" minBufferTime="PT2S">' % (xs_duration(self.sc.mup), self.sc.tsbd))
        lines = head
        moved = self.moved_at()
        if not static and moved is not None and self.since_made(at) >= moved:
            lines.append("  <Location>%s</Location>" % (self.base + MOVED_PATH))
        for p in shown:
            start = self.list_period_start(p, now, static) if self.sc.mode == "list" else p.start
            attrs = 'id="%s" start="%s"' % (p.id, xs_duration(start))
            if p.end is not None and (static or p is not shown[-1]):
                attrs += ' duration="%s"' % xs_duration(p.end - start)
            lines.append("  <Period %s>" % attrs)
            for kind in ("video", "audio"):
                tracks = [t for t in self.tracks if t.kind == kind]
                mime = "video/mp4" if kind == "video" else "audio/mp4"
                lines.append('    <AdaptationSet contentType="%s" mimeType="%s" segmentAlignment="true">' % (kind, mime))
                for tr in tracks:
                    lines.append('      <Representation id="%s" bandwidth="%d" codecs="%s">' % (
                        tr.rep, tr.bandwidth, "avc1.42c00d" if kind == "video" else "mp4a.40.2"))
                    lines += self.template(p, tr, now, static, query)
                    lines.append("      </Representation>")
                lines.append("    </AdaptationSet>")
            lines.append("  </Period>")
        utc = self.sc.utc
        if utc != "none" and not static:
            scheme = UTC_SCHEMES[utc]
            value = iso(at) if utc.startswith("direct") else self.base + "/time/" + re.sub(r"2012$", "", utc)
            lines.append('  <UTCTiming schemeIdUri="%s" value="%s"/>' % (scheme, value))
        lines.append("</MPD>")
        return "\n".join(lines) + "\n"

    def template(self, p: PeriodPlan, tr: Track, now: float, static: bool, query: str) -> List[str]:
        pto = p.pto_seconds * tr.timescale
        init = "%s/$RepresentationID$/init.mp4%s" % (p.id, query)
        if self.sc.mode == "list":
            return self.sliding_list(p, tr, now, static, query)
        if self.sc.mode == "number":
            media = "%s/$RepresentationID$/n$Number$.m4s%s" % (p.id, query)
            early = ' availabilityTimeOffset="%g"' % self.sc.ato if self.sc.ato else ""
            return ['        <SegmentTemplate timescale="%d" duration="%d" startNumber="1" presentationTimeOffset="%d"'
                    '%s initialization="%s" media="%s"/>' % (tr.timescale, tr.durations[0], pto, early, init, media)]
        media = "%s/$RepresentationID$/t$Time$.m4s%s" % (p.id, query)
        out = ['        <SegmentTemplate timescale="%d" presentationTimeOffset="%d" initialization="%s" media="%s">'
               % (tr.timescale, pto, init, media), "          <SegmentTimeline>"]
        k = 0
        while True:
            start, end = self.segment_times(p, tr, k)
            if (p.end is not None and start >= p.end - 1e-9) or end > now + 1e-9:
                break
            if static or end > now - self.sc.tsbd:
                t, d = tr.segment(k, pto)
                out.append('            <S t="%d" d="%d"/>' % (t, d))
            k += 1
        out += ["          </SegmentTimeline>", "        </SegmentTemplate>"]
        return out


    def window_numbers(self, p: PeriodPlan, tr: Track, now: float, static: bool) -> List[int]:
        """Numbers (from 1) of the segments of p a list names at `now`."""
        out, k = [], 0
        while True:
            start, end = self.segment_times(p, tr, k)
            if (p.end is not None and start >= p.end - 1e-9) or end > now + 1e-9:
                return out
            if static or end > now - self.sc.tsbd:
                out.append(k + 1)
            k += 1

    def list_period_start(self, p: PeriodPlan, now: float, static: bool) -> float:
        """A sliding list's period starts where the oldest segment it names does."""
        numbers = self.window_numbers(p, self.tracks[0], now, static)
        return self.segment_times(p, self.tracks[0], numbers[0] - 1)[0] if numbers else p.start

    def sliding_list(self, p: PeriodPlan, tr: Track, now: float, static: bool, query: str) -> List[str]:
        numbers = self.window_numbers(p, tr, now, static)
        first = numbers[0] if numbers else 1
        out = ['        <SegmentList timescale="%d" duration="%d" startNumber="%d">' % (tr.timescale, tr.durations[0], first),
               '          <Initialization sourceURL="%s/%s/init.mp4%s"/>' % (p.id, tr.rep, query)]
        out += ['          <SegmentURL media="%s/%s/n%d.m4s%s"/>' % (p.id, tr.rep, n, query) for n in numbers]
        return out + ["        </SegmentList>"]


def serve_until_interrupted(origin) -> None:
    """Prints the origin's address for whoever started it, then serves until Ctrl-C."""
    print(origin.url, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", choices=("timeline", "number", "list"), default="timeline")
    parser.add_argument("--skew", type=float, default=0.0, help="the origin's clock minus the machine's, in s")
    parser.add_argument("--utc", choices=sorted(UTC_SCHEMES) + ["none"], default="xsdate")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    with LiveOrigin(Scenario(mode=args.mode, skew=args.skew, utc=args.utc), args.port) as origin:
        serve_until_interrupted(origin)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
