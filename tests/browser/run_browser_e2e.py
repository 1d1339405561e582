#!/usr/bin/env python3
"""Offline copies played by a real browser player: dash.js in headless Chromium.

    run_browser_e2e.py --plenvik BUILD/plenvik [--only NAME ...] [--rate R] [--keep]

The DASH fixtures of tests/dash are served by nginx on two loopback ports and mirrored by the
tool; then those servers are stopped and the copies are served, next to player.html and
dash.js, by one local server on 127.0.0.1. Each copy must play to its end in dash.js, every
period of it, with no player error, and with every request answered by that local server
from inside the copy. Needs ffmpeg, nginx, node, /usr/bin/chromium and `npm ci` run in this
folder (dash.js and playwright-core; no browser download).

One result line per fixture; the last line reads "N passed, N failed" (", N skipped" when
something needed is missing, and then the exit status is 77 so that ctest shows a skip).
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Dict, List, Optional

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "dash"))

import gen_fixtures  # noqa: E402
from gen_fixtures import Fixture  # noqa: E402
from nginx import Nginx, free_ports  # noqa: E402

# Every fixture small enough to play in seconds; the megabyte one only tests interrupted runs.
KINDS = ("timeline", "number_width", "single_file", "segment_list", "byte_ranges", "xlink_period",
         "xlink_period_xml", "demo", "absolute")
# Copies that do not play in dash.js yet, and why. They are still played and their problems
# printed, but they count as skipped, not failed; one that starts playing is reported.
KNOWN_FAILURES = {
    n: "remote periods: dash.js resolves a relative xlink:href against the page (it requests "
       "\"undefined\" + href), and the remote Period's relative BaseURLs against the top manifest "
       "rather than the remote document; the saved copy keeps the remote period as a document "
       "of its own"
    for n in ("xlink_period", "xlink_period_xml", "demo")
}
CHROMIUM = "/usr/bin/chromium"
MIRROR_TIMEOUT = 120  # seconds for one mirroring run
PLAY_SLACK = 30  # seconds a fixture may take beyond its playing time (start-up, buffering)
END_TOLERANCE = 0.5  # seconds short of the presentation's end that still counts as the end
SKIPPED_EXIT = 77
DASH_NS = "{urn:mpeg:dash:schema:mpd:2011}"


class Failure(Exception):
    pass


class BrowserServer(Nginx):
    """The fixtures' nginx setup, also typing the page and its scripts so the browser runs them."""

    def config(self) -> str:
        text = super().config()
        marker = "types { "
        if marker not in text:
            raise RuntimeError("nginx.py's config has no types block to extend")
        return text.replace(marker, marker + "text/html html; text/javascript js mjs; ", 1)


@dataclass
class Copy:
    """One fixture as mirrored: where its copy is and what the mirroring run said."""

    fixture: Fixture
    out: str
    entry: str  # the saved top manifest, relative to out
    problems: List[str] = field(default_factory=list)
    seconds: float = 0  # the presentation's duration, as the saved manifest states it
    periods: int = 0  # Period elements in the saved manifest, remote ones included


def missing_tools(plenvik: str) -> List[str]:
    missing = [tool for tool in ("ffmpeg", "nginx", "node") if shutil.which(tool) is None]
    if not os.access(CHROMIUM, os.X_OK):
        missing.append(CHROMIUM)
    for module in ("dashjs", "playwright-core"):
        if not os.path.isdir(os.path.join(HERE, "node_modules", module)):
            missing.append("%s (run npm ci in %s)" % (module, HERE))
    if not os.access(plenvik, os.X_OK):
        missing.append(plenvik)
    return missing


def iso_seconds(value: str) -> float:
    m = re.fullmatch(r"PT(?:(\d+)H)?(?:(\d+)M)?(?:([\d.]+)S)?", value.strip())
    if not m:
        raise Failure("cannot read the duration %r" % value)
    h, mins, s = m.groups()
    return int(h or 0) * 3600 + int(mins or 0) * 60 + float(s or 0)


def read_manifest(path: str) -> ET.Element:
    try:
        return ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        raise Failure("cannot read the saved manifest %s: %s" % (path, e))


def mirror(plenvik: str, authorities: Dict[str, str], fx: Fixture, out: str) -> Copy:
    url = "http://%s%s" % (authorities[fx.top[0]], fx.top[1])
    copy = Copy(fx, out, os.path.basename(fx.top[1]))
    cmd = [plenvik, "-url", url, "-out", out]
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=MIRROR_TIMEOUT, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        copy.problems.append("%s did not finish within %d s" % (" ".join(cmd), MIRROR_TIMEOUT))
        return copy
    if done.returncode != 0:
        copy.problems.append("%s failed (%d):\n%s%s" % (" ".join(cmd), done.returncode, done.stdout, done.stderr))
        return copy
    try:
        root = read_manifest(os.path.join(out, copy.entry))
        copy.seconds = iso_seconds(root.get("mediaPresentationDuration", ""))
        copy.periods = len(root.findall(DASH_NS + "Period"))
    except Failure as e:
        copy.problems.append(str(e))
    return copy


def play(copies: List[Copy], page: str, rate: float, scratch: str) -> Dict[str, dict]:
    """Runs play.mjs over every copy; returns its result per fixture name."""
    timeout = PLAY_SLACK + max(c.seconds for c in copies) / rate
    out = os.path.join(scratch, "played.json")
    jobs = os.path.join(scratch, "jobs.json")
    with open(jobs, "w", encoding="utf-8") as f:
        json.dump([{"name": c.fixture.name, "mpd": "../copy/%s/%s" % (c.fixture.name, c.entry), "seconds": c.seconds}
                   for c in copies], f)
    cmd = ["node", os.path.join(HERE, "play.mjs"), "--page", page, "--jobs", jobs, "--out", out, "--rate", str(rate),
           "--timeout", "%.0f" % timeout, "--chromium", CHROMIUM]
    limit = 120 + len(copies) * (timeout + 30)
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=limit, stdin=subprocess.DEVNULL, cwd=HERE)
    except subprocess.TimeoutExpired:
        raise Failure("the browser driver did not finish within %.0f s" % limit)
    if done.returncode != 0:
        raise Failure("the browser driver failed (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr))
    with open(out, encoding="utf-8") as f:
        results = json.load(f)
    print("browser: Chromium %s, dash.js %s" % (results.get("browser"), dash_version(results)), flush=True)
    return {r["name"]: r for r in results["fixtures"]}


def dash_version(results: dict) -> str:
    for r in results["fixtures"]:
        if r.get("playback") and r["playback"].get("dashVersion"):
            return r["playback"]["dashVersion"]
    return "?"


# ---------------------------------------------------------------------------------------------
# Judging one playback


def judge(copy: Copy, result: Optional[dict], origin: str) -> List[str]:
    """Everything wrong with one fixture's playback, each naming the URLs it is about."""
    if result is None:
        return ["the browser driver returned nothing for this fixture"]
    state = result.get("playback") or {}
    if not state:
        return ["the page did not run (%s); console: %s" % (result.get("outcome"), result.get("console"))]
    problems = []
    unsupported = [t for t, ok in state.get("mseTypes", {}).items() if not ok]
    if unsupported:
        problems.append("this Chromium cannot play %s through Media Source Extensions" % unsupported)
    for e in state.get("errors", []):
        problems.append("player error (%s) at %.2f s: %s" % (e["source"], e["at"], e["detail"]))
    problems += judge_end(copy, result, state)
    problems += judge_requests(copy, result, origin)
    if not state.get("errors"):  # after a player error, what it did not load follows from it
        problems += judge_periods(copy, state)
    return problems


def judge_end(copy: Copy, result: dict, state: dict) -> List[str]:
    total = copy.seconds
    reached = float(state.get("currentTime") or 0)
    if state.get("ended") or reached >= total - END_TOLERANCE:
        return []
    return ["playback stopped at %.2f s of %.2f s (%s; started: %s)" % (
        reached, total, result.get("outcome"), state.get("started"))]


def judge_requests(copy: Copy, result: dict, origin: str) -> List[str]:
    """Every request went to the local server and succeeded; the player's folder serves only the
    page and dash.js, everything the manifests lead to comes from inside this fixture's copy."""
    problems = []
    copy_dir = "/copy/%s/" % urllib.parse.quote(copy.fixture.name)
    for r in result.get("requests", []):
        url = r["url"]
        parts = urllib.parse.urlsplit(url)
        if parts.scheme in ("data", "blob"):
            continue
        player_file = r.get("type") in ("document", "script") and parts.path.startswith("/player/")
        if "%s://%s" % (parts.scheme, parts.netloc) != origin:
            problems.append("request to another server: %s (%s)" % (url, r.get("failure") or r.get("status")))
        elif not parts.path.startswith(copy_dir) and not player_file:
            problems.append("request outside the copy: %s (%s)" % (url, r.get("failure") or r.get("status")))
        elif r.get("failure") or r.get("status") not in (200, 206, None):
            problems.append("request failed: %s (%s)" % (url, r.get("failure") or r.get("status")))
    return problems


def judge_periods(copy: Copy, state: dict) -> List[str]:
    """dash.js saw every period of the copy, entered each, and loaded video and audio for each."""
    want = copy.periods
    periods = state.get("periods", [])
    if len(periods) != want:
        return ["dash.js built %d period(s) %s from a manifest of %d" % (len(periods), periods, want)]
    problems = []
    played = state.get("periodsPlayed", [])
    for p in periods:
        if p["id"] not in played:
            problems.append("playback never entered period %s (entered: %s)" % (p["id"], played))
        loaded = {s["mediaType"] for s in state.get("segments", [])
                  if s["period"] == p["id"] and s["type"] == "MediaSegment" and not s["error"]}
        for kind in ("video", "audio"):
            if kind not in loaded:
                problems.append("dash.js loaded no %s segment of period %s" % (kind, p["id"]))
    owners: Dict[str, str] = {}
    for s in state.get("segments", []):
        if s["error"]:
            problems.append("segment load failed in period %s: %s %s (%s)" % (s["period"], s["mediaType"], s["url"], s["error"]))
        # The fixtures' periods hold different media: one file read for two periods means a
        # base URL resolved into the wrong directory, even though every request succeeded.
        key = "%s [%s]" % (s["url"], s.get("range") or "whole")
        if owners.setdefault(key, s["period"]) != s["period"]:
            problems.append("%s was loaded for period %s and for period %s" % (key, owners[key], s["period"]))
    return problems


def describe(result: Optional[dict]) -> str:
    """What a reader needs to see why a playback failed."""
    if not result:
        return ""
    state = result.get("playback") or {}
    lines = ["  page: %s (%s, %.1f s)" % (result.get("pageUrl"), result.get("outcome"), result.get("seconds", 0))]
    lines.append("  periods: %s, entered %s" % (state.get("periods"), state.get("periodsPlayed")))
    lines.append("  requests:")
    for r in result.get("requests", []):
        lines.append("    %s %s%s" % (r.get("failure") or r.get("status") or "pending", r["url"],
                                     " [%s]" % r["range"] if r.get("range") else ""))
    if result.get("console"):
        lines.append("  console:")
        lines += ["    " + c[:300] for c in result["console"][:15]]
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Runner


def run(args: argparse.Namespace, names: List[str], scratch: str) -> Dict[str, List[str]]:
    """Problems per fixture name (empty list: it passed)."""
    plenvik = os.path.abspath(args.plenvik)
    ports = free_ports(2)
    authorities = {"h1": "127.0.0.1:%d" % ports[0], "h2": "127.0.0.1:%d" % ports[1]}
    site = os.path.join(scratch, "site")
    started = time.monotonic()
    fixtures = gen_fixtures.generate(site, authorities, names)
    print("fixtures: %s (%.1f s)" % (", ".join(f.name for f in fixtures), time.monotonic() - started), flush=True)

    copies = []
    started = time.monotonic()
    origin_roots = {ports[0]: os.path.join(site, "h1"), ports[1]: os.path.join(site, "h2")}
    with Nginx(os.path.join(scratch, "nginx-origin"), origin_roots):
        for fx in fixtures:
            copies.append(mirror(plenvik, authorities, fx, os.path.join(scratch, "copy", fx.name)))
    print("mirrored (%.1f s); origin servers stopped" % (time.monotonic() - started), flush=True)

    # The page, dash.js and the copies from one origin: no CORS, and no other server to reach.
    serve = os.path.join(scratch, "serve")
    os.makedirs(serve)
    os.symlink(os.path.join(scratch, "copy"), os.path.join(serve, "copy"))
    os.symlink(HERE, os.path.join(serve, "player"))
    port = next(p for p in free_ports(4) if p not in ports)
    origin = "http://127.0.0.1:%d" % port
    playable = [c for c in copies if not c.problems]
    results: Dict[str, dict] = {}
    started = time.monotonic()
    if playable:
        with BrowserServer(os.path.join(scratch, "nginx-local"), {port: serve}):
            results = play(playable, origin + "/player/player.html", args.rate, scratch)
        print("played (%.1f s)" % (time.monotonic() - started), flush=True)

    verdicts = {}
    for c in copies:
        problems = list(c.problems)
        if not problems:
            result = results.get(c.fixture.name)
            problems = judge(c, result, origin)
            if problems:
                problems.append(describe(result))
        verdicts[c.fixture.name] = problems
    return verdicts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plenvik", required=True, help="the built binary")
    parser.add_argument("--only", action="append", help="play only fixtures whose name contains this text")
    parser.add_argument("--rate", type=float, default=2.0, help="playback rate (default 2)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()

    names = [k for k in KINDS if not args.only or any(o in k for o in args.only)]
    tests = ["browser_plays_offline_" + n for n in names]
    missing = missing_tools(args.plenvik)
    if missing:
        for t in tests:
            print("[ SKIPPED  ] %s: %s not found" % (t, ", ".join(missing)))
        print("0 passed, 0 failed, %d skipped" % len(tests))
        return SKIPPED_EXIT

    # ctest ends a test that runs too long with SIGTERM: unwind so that nginx is stopped.
    def interrupted(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, interrupted)

    scratch = tempfile.mkdtemp(prefix="plenvik-browser-")
    started = time.monotonic()
    try:
        verdicts = run(args, names, scratch)
    except Exception as e:
        detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
        verdicts = {n: [detail] for n in names}
    finally:
        if args.keep:
            print("scratch kept in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    passed = failed = known = 0
    for name, test in zip(names, tests):
        problems = verdicts.get(name, ["not run"])
        if problems and name in KNOWN_FAILURES:
            known += 1
            print("%s\n[  XFAIL   ] %s: known: %s" % ("\n".join(problems), test, KNOWN_FAILURES[name]))
        elif problems:
            failed += 1
            print("%s\n[  FAILED  ] %s" % ("\n".join(problems), test))
        else:
            passed += 1
            note = " (listed as a known failure: it plays now)" if name in KNOWN_FAILURES else ""
            print("[       OK ] %s%s" % (test, note))
    print("total %.1f s" % (time.monotonic() - started))
    print("%d passed, %d failed, %d skipped" % (passed, failed, known))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
