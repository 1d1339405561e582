"""How discovery scales: plenvik over manifests of 10^4 to 10^6 segments, nothing to download.

Every media file is already in the output directory (hard links to a few one-byte files), so
phase 2 sends no request and costs one stat() per segment. A run is timed whole, and the
moments plenvik prints its "[2/3]" and "[3/3]" lines split it into discovery (fetch, decode,
enumerate, rewrite and save the manifest), the skip pass and the summary walk. Peak RSS is the
whole run's (from /usr/bin/time, see contenders.py). Two manifest shapes: a timeline written out with one S element per segment (the
decoder's worst case) and a duration-mode template that states the count in one attribute.
"""

import math
import os
import re
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional

from contenders import kill_group, read_peak_rss_kib, with_peak_rss

LINKS_PER_INODE = 60000  # ext4 allows 65000 links to one inode
COUNTS = re.compile(rb"segments/files: (\d+)")


@dataclass
class EnumSample:
    mode: str
    count: int
    manifest_bytes: int
    discovery_s: float
    skip_s: float
    total_s: float
    maxrss_kib: int
    cpu_s: float
    verdict: Optional[str] = None


def manifest_text(mode: str, count: int) -> str:
    if mode == "timeline":
        timeline = '<S t="0" d="1"/>' + '<S d="1"/>' * (count - 1)
        template = ('<SegmentTemplate timescale="1" media="s/$Time$.m4s"><SegmentTimeline>%s'
                    '</SegmentTimeline></SegmentTemplate>' % timeline)
    else:
        template = '<SegmentTemplate timescale="1" duration="1" startNumber="0" media="s/$Number$.m4s"/>'
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT%dS">'
            '<Period duration="PT%dS"><AdaptationSet mimeType="video/mp4">%s'
            '<Representation id="v" bandwidth="1000000"/></AdaptationSet></Period></MPD>\n'
            % (count, count, template))


def write_site(root: str, sizes: List[int]) -> Dict[str, str]:
    """Writes enum/<mode>-<count>.mpd below root; returns {name: path below the server root}."""
    os.makedirs(os.path.join(root, "enum"), exist_ok=True)
    names = {}
    for mode in ("timeline", "duration"):
        for n in sizes:
            rel = "enum/%s-%d.mpd" % (mode, n)
            with open(os.path.join(root, rel), "w") as f:
                f.write(manifest_text(mode, n))
            names["%s-%d" % (mode, n)] = rel
    return names


def fill_output(outdir: str, have: int, want: int) -> None:
    """Adds s/<have>.m4s .. s/<want-1>.m4s, each a hard link to a one-byte file, so that the
    output directory holds exactly the files of a manifest of `want` segments (the summary
    walk visits them all)."""
    seg = os.path.join(outdir, "s")
    os.makedirs(seg, exist_ok=True)
    sources = os.path.join(os.path.dirname(os.path.abspath(outdir)), "link-sources")
    os.makedirs(sources, exist_ok=True)
    for i in range(have, want):
        src = os.path.join(sources, "%d" % (i // LINKS_PER_INODE))
        if i == have or i % LINKS_PER_INODE == 0:
            if not os.path.exists(src):
                with open(src, "wb") as f:
                    f.write(b"x")
        os.link(src, os.path.join(seg, "%d.m4s" % i))


PHASES = (b"[2/3]", b"[3/3]")


@dataclass
class Watched:
    """One run of plenvik as watch_phases saw it: when each phase line came (monotonic clock),
    the start of its output, and how it ended."""
    start: float
    total_s: float
    marks: Dict[bytes, float]
    head: bytes   # the first 64 KiB of standard output
    err: bytes
    code: int
    usage: "os.struct_rusage"

    def verdict(self, count: int) -> Optional[str]:
        m = COUNTS.search(self.head)
        if self.code != 0:
            return "exit status %d: %s" % (self.code, self.err.decode(errors="replace")[:300])
        if not m or int(m.group(1)) != count:
            return "plenvik counted %s segments, the manifest has %d" % (m.group(1).decode() if m else "no", count)
        if len(self.marks) != len(PHASES):
            return "phase lines not seen"
        return None

    def at(self, mark: bytes) -> float:
        """Seconds from the start to `mark`, or to the end when it was not seen."""
        return self.marks.get(mark, self.start + self.total_s) - self.start


def watch_phases(argv: List[str], timeout_s: float,
                 on_mark: Optional[Callable[[bytes, int], None]] = None) -> Watched:
    """Runs argv in a session of its own, noting the moment each phase line appears on its
    standard output; `on_mark(mark, pid)` is called as soon as one is seen."""
    start = time.monotonic()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    timer = threading.Timer(timeout_s, kill_group, (p.pid,))
    timer.start()
    err_chunks: List[bytes] = []
    err_reader = threading.Thread(target=lambda: err_chunks.append(p.stderr.read()))
    err_reader.start()
    marks: Dict[bytes, float] = {}
    tail = b""
    text = bytearray()
    try:
        while True:
            chunk = os.read(p.stdout.fileno(), 1 << 16)
            if not chunk:
                break
            now = time.monotonic()
            window = tail + chunk
            for mark in PHASES:
                if mark not in marks and mark in window:
                    marks[mark] = now
                    if on_mark:
                        on_mark(mark, p.pid)
            tail = window[-8:]
            if len(text) < (1 << 16):
                text += chunk[:1 << 16]
        _, status, usage = os.wait4(p.pid, 0)
    except BaseException:
        kill_group(p.pid)
        os.waitpid(p.pid, 0)
        raise
    finally:
        timer.cancel()
    total = time.monotonic() - start
    err_reader.join()
    p.stdout.close()
    p.stderr.close()
    return Watched(start, total, marks, bytes(text), b"".join(err_chunks), os.waitstatus_to_exitcode(status),
                   usage)


def run_one(binary: str, url: str, outdir: str, mode: str, count: int, manifest_bytes: int,
            timeout_s: float) -> EnumSample:
    rss_file = os.path.join(os.path.dirname(os.path.abspath(outdir)), "rss.txt")
    argv = with_peak_rss([binary, "-url", url, "-out", outdir, "-workers", "16"], rss_file)
    w = watch_phases(argv, timeout_s)
    two, three = w.at(PHASES[0]), w.at(PHASES[1])
    return EnumSample(mode, count, manifest_bytes, two, three - two, w.total_s, read_peak_rss_kib(rss_file),
                      w.usage.ru_utime + w.usage.ru_stime, w.verdict(count))


def slope(x0: float, y0: float, x1: float, y1: float) -> Optional[float]:
    """Growth exponent on a log-log scale: 1 is linear, 2 quadratic."""
    if min(x0, y0, x1, y1) <= 0 or x0 == x1:
        return None
    return math.log(y1 / y0) / math.log(x1 / x0)
