#!/usr/bin/env python3
"""A live origin on loopback that replays real media: a presentation ffmpeg's DASH muxer wrote as
a static one (a SegmentTemplate with a SegmentTimeline per representation) is served as a live
presentation on the origin's clock, split into a new period every so many seconds if asked (each
period naming the initializations by URLs of its own, as an origin that splices periods does), and
with each segment refused (404) for a while after the manifest lists it if asked (an origin
behind its own manifest). The copies a capture makes of it hold real media, for real players.

    replay_origin.py MEDIA_DIR [--history S] [--window S] [--period-every S] [--lag S]

Importable (ReplayOrigin) or runnable (serves until Ctrl-C and prints the manifest URL).
"""

import argparse
import email.utils
import math
import os
import re
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

from simulator import iso, serve_until_interrupted

NS = "urn:mpeg:dash:schema:mpd:2011"
MPD_PATH = "/replay/manifest.mpd"


def local(tag: str) -> str:
    return tag.rsplit("}", 1)[-1]


@dataclass
class Rep:
    """One representation of the static presentation: its set's and its own markup, and its
    segments as (number, media time, duration) in its timescale."""

    set_attrs: Dict[str, str]
    attrs: Dict[str, str]
    inner: str  # the Representation's children other than its SegmentTemplate, as written
    timescale: int
    init: str  # the initialization template
    media: str  # the media template ($RepresentationID$, $Number%05d$ or $Number$)
    segments: List[Tuple[int, int, int]] = field(default_factory=list)

    def file(self, number: int) -> str:
        name = self.media.replace("$RepresentationID$", self.attrs["id"])
        return re.sub(r"\$Number(?:%0(\d+)d)?\$", lambda m: str(number).zfill(int(m.group(1) or 0)), name)


def read_static(media_dir: str) -> List[Rep]:
    ET.register_namespace("", NS)
    root = ET.parse(os.path.join(media_dir, "manifest.mpd")).getroot()
    reps = []
    period = next(el for el in root if local(el.tag) == "Period")
    for aset in (el for el in period if local(el.tag) == "AdaptationSet"):
        for rep in (el for el in aset if local(el.tag) == "Representation"):
            template = next(el for el in rep if local(el.tag) == "SegmentTemplate")
            others = "".join(ET.tostring(el, encoding="unicode").strip() for el in rep if el is not template)
            r = Rep(dict(aset.attrib), dict(rep.attrib), others,
                    int(template.get("timescale", "1")), template.get("initialization", ""), template.get("media", ""))
            number, t = int(template.get("startNumber", "1")), 0
            timeline = next(el for el in template if local(el.tag) == "SegmentTimeline")
            for s in timeline:
                t = int(s.get("t", t))
                for _ in range(int(s.get("r", "0")) + 1):
                    r.segments.append((number, t, int(s.get("d"))))
                    number, t = number + 1, t + int(s.get("d"))
            reps.append(r)
    return reps


class ReplayOrigin:
    """The origin. Use as a context manager; `url` is the manifest's URL. Its clock is the
    machine's; availabilityStartTime lies `history` seconds before the origin was made."""

    def __init__(self, media_dir: str, history: float = 30, window: float = 20,
                 period_every: Optional[int] = None, lag: float = 0.0, update: float = 2.0):
        self.dir = media_dir
        self.reps = read_static(media_dir)
        self.window, self.period_every, self.lag, self.update = window, period_every, lag, update
        self.ast = float(math.floor(time.time()) - history)
        self.files: Dict[str, Tuple[Rep, int, int]] = {}  # file name: its representation, media time, length
        for rep in self.reps:
            for number, t, d in rep.segments:
                self.files[rep.file(number)] = (rep, t, d)
        self.lock = threading.Lock()
        self.log: List[Tuple[str, int, float]] = []  # (path, status, seconds after availabilityStartTime)
        self.server = harness.HttpServer(self.handler())

    @property
    def url(self) -> str:
        return self.server.base + MPD_PATH

    def __enter__(self) -> "ReplayOrigin":
        self.server.__enter__()
        return self

    def __exit__(self, *exc) -> None:
        self.server.__exit__(*exc)

    def requests(self) -> List[Tuple[str, int, float]]:
        with self.lock:
            return list(self.log)

    # -- the manifest ------------------------------------------------------------------------------

    def period_of(self, seconds: float) -> int:
        return int(seconds // self.period_every) if self.period_every else 0

    def mpd(self, now: float) -> str:
        """The manifest at `now` seconds after availabilityStartTime: every period begun, each
        listing its segments complete by then and still in the window."""
        last = self.period_of(now)
        lines = ['<?xml version="1.0" encoding="utf-8"?>',
                 '<MPD xmlns="%s" profiles="urn:mpeg:dash:profile:isoff-live:2011" type="dynamic"' % NS,
                 '  availabilityStartTime="%s" publishTime="%s" minimumUpdatePeriod="PT%gS"' % (
                     iso(self.ast), iso(self.ast + now), self.update),
                 '  timeShiftBufferDepth="PT%gS" maxSegmentDuration="PT2S" minBufferTime="PT2S">' % self.window]
        for k in range(last + 1):
            start = k * (self.period_every or 0)
            end = start + self.period_every if self.period_every else None
            if end is not None and end <= now - self.window:
                continue  # ended before the window
            attrs = 'id="p%d" start="PT%gS"' % (k, start)
            if end is not None and k < last:
                attrs += ' duration="PT%gS"' % self.period_every
            lines.append("  <Period %s>" % attrs)
            for set_id in dict.fromkeys(r.set_attrs.get("id", "") for r in self.reps):
                reps = [r for r in self.reps if r.set_attrs.get("id", "") == set_id]
                lines.append("    <AdaptationSet %s>" % " ".join('%s="%s"' % kv for kv in reps[0].set_attrs.items()))
                for r in reps:
                    lines.append("      <Representation %s>%s" % (" ".join('%s="%s"' % kv for kv in r.attrs.items()), r.inner))
                    lines += self.template(r, k, start, end, now)
                    lines.append("      </Representation>")
                lines.append("    </AdaptationSet>")
            lines.append("  </Period>")
        lines.append('  <UTCTiming schemeIdUri="urn:mpeg:dash:utc:direct:2014" value="%s"/>' % iso(self.ast + now))
        lines.append("</MPD>")
        return "\n".join(lines) + "\n"

    def template(self, r: Rep, k: int, start: float, end: Optional[float], now: float) -> List[str]:
        mine = [(n, t, d) for n, t, d in r.segments
                if start <= t / r.timescale < (end if end is not None else math.inf)
                and (t + d) / r.timescale <= now and (t + d) / r.timescale > now - self.window]
        first = mine[0][0] if mine else 1
        out = ['        <SegmentTemplate timescale="%d" presentationTimeOffset="%d" startNumber="%d"'
               ' initialization="p%d/%s" media="%s">' % (r.timescale, round(start * r.timescale), first, k, r.init,
                                                         r.media),
               "          <SegmentTimeline>"]
        out += ['            <S t="%d" d="%d"/>' % (t, d) for _, t, d in mine]
        return out + ["          </SegmentTimeline>", "        </SegmentTemplate>"]

    # -- serving -----------------------------------------------------------------------------------

    def listed_at(self, name: str) -> Optional[float]:
        """Seconds after availabilityStartTime from which the manifest lists a file."""
        if name not in self.files:
            return 0.0 if os.path.isfile(os.path.join(self.dir, name)) else None
        rep, t, d = self.files[name]
        return (t + d) / rep.timescale

    def respond(self, path: str, now: float) -> Tuple[int, bytes, str]:
        if path == MPD_PATH:
            return 200, self.mpd(now).encode(), "application/dash+xml"
        name = path[len("/replay/"):] if path.startswith("/replay/") else ""
        name = re.sub(r"^p\d+/(?=init)", "", name)  # each period has its initializations at a URL of its own
        listed = self.listed_at(name) if name and "/" not in name else None
        if listed is None or now < listed + (self.lag if name in self.files else 0):
            return 404, b"not here\n", "text/plain"
        with open(os.path.join(self.dir, name), "rb") as f:
            return 200, f.read(), "video/mp4"

    def handler(self):
        origin = self

        class Handler(harness.QuietHandler):
            def date_time_string(self, timestamp=None) -> str:
                return email.utils.formatdate(time.time() if timestamp is None else timestamp, usegmt=True)

            def do_GET(self) -> None:
                now = time.time() - origin.ast
                path = urllib.parse.urlsplit(self.path).path
                status, body, kind = origin.respond(path, now)
                with origin.lock:
                    origin.log.append((path, status, now))
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Cache-Control", "no-cache")
                    self.end_headers()
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        return Handler


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("media_dir", help="a folder with ffmpeg's static manifest.mpd and its files")
    parser.add_argument("--history", type=float, default=30)
    parser.add_argument("--window", type=float, default=20)
    parser.add_argument("--period-every", type=int)
    parser.add_argument("--lag", type=float, default=0.0)
    args = parser.parse_args()
    with ReplayOrigin(args.media_dir, args.history, args.window, args.period_every, args.lag) as origin:
        serve_until_interrupted(origin)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
