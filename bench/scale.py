#!/usr/bin/env python3
"""How discovery and a rerun scale with the number of segments, for one or more builds side by
side in the same turns.

    scale.py --build label=/path/to/plenvik [--build label=/path ...] [--sizes 10000,100000,1000000]
             [--runs 5] [--results DIR]

For every segment count (ascending) and manifest shape (a SegmentTimeline written out with one
S element per segment, and a duration-mode template), each build is run in turn, A B A B ..., over
an output directory that already holds every media file (hard links to a few one-byte files) and
the manifest from the run before. Each run gives two figures:

- discovery: from the start of the process to the moment it prints "[2/3]" (fetch, decode,
  enumerate, rewrite, claim the places, save the manifest), and the peak resident memory at that
  moment: the process is stopped the instant the line is read, its VmHWM read, and let go on;
- the rerun as a whole: until the process exits, split at "[2/3]" and "[3/3]" into discovery, the
  skip pass (a stat per segment, no request) and the summary, with its peak resident memory.

Bytes per segment are (peak - the peak of a one-segment run of the same build) / segments.
Served by nginx on 127.0.0.1 (bench/server.py); everything written goes below --work.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
from dataclasses import asdict, dataclass
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import enumeration as E  # noqa: E402
from server import Nginx, free_ports  # noqa: E402

MODES = ("timeline", "duration")
MARK_DISCOVERED, MARK_SUMMARY = E.PHASES


@dataclass
class Run:
    build: str
    mode: str
    count: int
    discovery_s: float
    discovery_peak_kib: int
    skip_s: float
    total_s: float
    peak_kib: int
    cpu_s: float
    verdict: Optional[str] = None


def peak_kib_now(pid: int) -> int:
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(label: str, binary: str, url: str, outdir: str, mode: str, count: int,
             timeout_s: float) -> Run:
    discovery_peak = 0

    def stop_at_discovered(mark: bytes, pid: int) -> None:
        nonlocal discovery_peak
        if mark != MARK_DISCOVERED:
            return
        # Stopped at once, so that the skip pass adds nothing to the discovery peak.
        os.kill(pid, signal.SIGSTOP)
        discovery_peak = peak_kib_now(pid)
        os.kill(pid, signal.SIGCONT)

    w = E.watch_phases([binary, "-url", url, "-out", outdir, "-workers", "16"], timeout_s, stop_at_discovered)
    two, three = w.at(MARK_DISCOVERED), w.at(MARK_SUMMARY)
    return Run(label, mode, count, two, discovery_peak, three - two, w.total_s, w.usage.ru_maxrss,
               w.usage.ru_utime + w.usage.ru_stime, w.verdict(count))


def median(xs: List[float]) -> float:
    return statistics.median(xs) if xs else float("nan")


def table(runs: List[Run], builds: List[str], sizes: List[int]) -> str:
    base: Dict[str, Tuple[int, int]] = {}
    for b in builds:
        ones = [r for r in runs if r.build == b and r.count == 1 and r.verdict is None]
        base[b] = (max((r.discovery_peak_kib for r in ones), default=0), max((r.peak_kib for r in ones), default=0))
    lines = ["| shape | segments | build | discovery s (min–max) | discovery B/segment | rerun s (min–max) "
             "| skip pass s | summary s | rerun B/segment |",
             "|---|---:|---|---:|---:|---:|---:|---:|---:|"]
    for mode in MODES:
        for n in sizes:
            for b in builds:
                good = [r for r in runs if r.build == b and r.mode == mode and r.count == n and r.verdict is None]
                if not good:
                    lines.append("| %s | %d | %s | failed | | | | | |" % (mode, n, b))
                    continue
                d = [r.discovery_s for r in good]
                t = [r.total_s for r in good]
                per = lambda kib, b0: (kib - b0) * 1024 / n  # noqa: E731
                lines.append("| %s | %d | %s | %.3f (%.3f–%.3f) | %.0f | %.3f (%.3f–%.3f) | %.3f | %.3f | %.0f |" % (
                    mode, n, b, median(d), min(d), max(d),
                    per(max(r.discovery_peak_kib for r in good), base[b][0]),
                    median(t), min(t), max(t), median([r.skip_s for r in good]),
                    median([r.total_s - r.discovery_s - r.skip_s for r in good]),
                    per(max(r.peak_kib for r in good), base[b][1])))
    lines.append("")
    lines.append("Peak per segment: the largest peak over the runs, less the peak of a one-segment run "
                 "(%s)." % ", ".join("%s %.1f MiB" % (b, base[b][0] / 1024) for b in builds))
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", action="append", required=True, help="label=/path/to/plenvik")
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--work", default=None, help="scratch directory (a new one below TMPDIR)")
    ap.add_argument("--results", default=None, help="where results.md and results.json go")
    args = ap.parse_args()
    builds: List[Tuple[str, str]] = []
    for item in args.build:
        label, _, path = item.partition("=")
        if not path or not os.access(path, os.X_OK):
            ap.error("--build %s: no executable at %r" % (item, path))
        builds.append((label, path))
    sizes = sorted({int(x) for x in args.sizes.split(",") if x.strip()})
    labels = [b for b, _ in builds]

    work = args.work or tempfile.mkdtemp(prefix="plenvik-scale.")
    site, out = os.path.join(work, "site"), os.path.join(work, "out")
    names = E.write_site(site, sizes + [1])
    (port,) = free_ports(1)
    runs: List[Run] = []
    print("scale: builds %s; sizes %s; %d run(s) each; load average %s" % (
        ", ".join(labels), ", ".join(map(str, sizes)), args.runs, os.getloadavg()[0]), flush=True)
    try:
        with Nginx(os.path.join(work, "nginx"), {port: site}, 1):
            have = 0
            for n in [1] + sizes:
                E.fill_output(out, have, n)
                have = max(have, n)
                for mode in MODES if n > 1 else ("duration",):
                    url = "http://127.0.0.1:%d/%s" % (port, names["%s-%d" % (mode, n)])
                    for _ in range(args.runs if n > 1 else 3):
                        for label, path in builds:
                            r = run_once(label, path, url, out, mode, n, args.timeout)
                            runs.append(r)
                            if n > 1:
                                print("  %-8s %8d %-10s discovery %.3f s %6.1f MiB   rerun %.3f s %6.1f MiB  %s" % (
                                    mode, n, label, r.discovery_s, r.discovery_peak_kib / 1024, r.total_s,
                                    r.peak_kib / 1024, r.verdict or "ok"), flush=True)
    finally:
        if not args.work:
            subprocess.run(["rm", "-rf", work])
    text = table(runs, labels, sizes)
    print()
    print(text)
    if args.results:
        os.makedirs(args.results, exist_ok=True)
        with open(os.path.join(args.results, "scale.md"), "w") as f:
            f.write(text + "\n")
        with open(os.path.join(args.results, "scale.json"), "w") as f:
            json.dump({"builds": dict(builds), "sizes": sizes, "runs": [asdict(r) for r in runs]}, f, indent=1)
    return 1 if any(r.verdict for r in runs) else 0


if __name__ == "__main__":
    sys.exit(main())
