#!/usr/bin/env python3
"""The page of `plenvik -serve` plays every real-media fixture copy in headless Chromium.

    run_serve_page.py --plenvik BUILD/plenvik [--only NAME ...] [--keep]

The DASH fixtures of tests/dash are served by nginx and mirrored by the tool; then nginx is
stopped and each copy is served by `plenvik -serve COPY` alone. Its page, opened at
/?play=<the saved top manifest>, must start playing on its own (muted, with no autoplay switch
given to the browser) and play past the first segment, with no player error, offering the
copy's video and audio tracks, with every request the browser makes answered by that copy's
server. Ctrl-C then ends each server with status 0. Needs ffmpeg, nginx, node,
/usr/bin/chromium and `npm ci` run in this folder (playwright-core).

One result line per fixture; the last line reads "N passed, N failed" (", N skipped" and exit
status 77 when something needed is missing).
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
from typing import Dict, List, Optional

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "dash"))

import gen_fixtures  # noqa: E402
from nginx import Nginx, free_ports  # noqa: E402
from run_browser_e2e import CHROMIUM, KINDS  # noqa: E402

MIRROR_TIMEOUT = 120  # seconds for one mirroring run
START_WAIT = 30  # seconds for a server's first line
PLAY_TIMEOUT = 30  # seconds a fixture may take to pass its first segment
PAST_FIRST_SEGMENT = gen_fixtures.SEG_SECONDS + 0.5  # seconds of playback that prove it
SKIPPED_EXIT = 77


def missing_tools(plenvik: str) -> List[str]:
    missing = [tool for tool in ("ffmpeg", "nginx", "node") if shutil.which(tool) is None]
    if not os.access(CHROMIUM, os.X_OK):
        missing.append(CHROMIUM)
    if not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
        missing.append("playwright-core (run npm ci in %s)" % HERE)
    if not os.access(plenvik, os.X_OK):
        missing.append(plenvik)
    return missing


def mirror(plenvik: str, url: str, out: str) -> Optional[str]:
    """What went wrong mirroring, or None."""
    done = subprocess.run([plenvik, "-url", url, "-out", out], capture_output=True, text=True,
                          timeout=MIRROR_TIMEOUT, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        return "mirroring %s failed (%d):\n%s%s" % (url, done.returncode, done.stdout, done.stderr)
    return None


class Served:
    """`plenvik -serve` on one copy, on a port of its own."""

    def __init__(self, plenvik: str, copy: str):
        self.proc = subprocess.Popen([plenvik, "-serve", copy, "-listen", "127.0.0.1:0"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, bufsize=0)
        ready, _, _ = select.select([self.proc.stdout], [], [], START_WAIT)
        self.first = self.proc.stdout.readline().decode() if ready else ""
        match = re.search(r" at (http://127\.0\.0\.1:\d+)/ ", self.first)
        self.origin = match.group(1) if match else None

    def interrupt(self) -> List[str]:
        """Ctrl-C; what went wrong ending it."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            out, err = self.proc.communicate(timeout=START_WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            return ["the server did not end on Ctrl-C"]
        if self.proc.returncode != 0 or not out.decode().endswith("stopped\n"):
            return ["the server ended with %s on Ctrl-C: %r %r" % (self.proc.returncode, out, err)]
        return []


def judge(result: Optional[dict], origin: str) -> List[str]:
    if result is None:
        return ["the browser driver returned nothing for this fixture"]
    state = result.get("state") or {}
    problems = []
    if result.get("outcome") != "played":
        problems.append("playback reached %.2f s, not past %.2f s (%s; status %r)" % (
            state.get("currentTime", 0), PAST_FIRST_SEGMENT, result.get("outcome"), state.get("status")))
    problems += ["page: %s" % e for e in state.get("errors", [])]
    if state.get("videoError"):
        problems.append("video element: %s" % state["videoError"])
    if not state.get("muted"):
        problems.append("the video is not muted")
    choices = state.get("choices", {})
    for kind in ("video", "audio"):
        if not choices.get(kind) or choices[kind] == ["none"]:
            problems.append("the page offers no %s track: %s" % (kind, choices))
    for r in result.get("requests", []):
        parts = urllib.parse.urlsplit(r["url"])
        if parts.scheme in ("data", "blob"):
            continue
        if "%s://%s" % (parts.scheme, parts.netloc) != origin:
            problems.append("request to another server: %s (%s)" % (r["url"], r.get("failure") or r.get("status")))
        elif r.get("failure") or r.get("status") not in (200, 206, None):
            problems.append("request failed: %s (%s)" % (r["url"], r.get("failure") or r.get("status")))
    if problems:
        problems.append("  console: %s" % result.get("console", [])[:10])
        problems.append("  requests: %s" % ["%s %s" % (r.get("failure") or r.get("status"), r["url"])
                                           for r in result.get("requests", [])][:40])
    return problems


def run(plenvik: str, names: List[str], scratch: str) -> Dict[str, List[str]]:
    ports = free_ports(2)
    authorities = {"h1": "127.0.0.1:%d" % ports[0], "h2": "127.0.0.1:%d" % ports[1]}
    site = os.path.join(scratch, "site")
    fixtures = gen_fixtures.generate(site, authorities, names)
    verdicts: Dict[str, List[str]] = {}
    copies = {}
    with Nginx(os.path.join(scratch, "nginx-origin"), {ports[0]: os.path.join(site, "h1"),
                                                      ports[1]: os.path.join(site, "h2")}):
        for fx in fixtures:
            out = os.path.join(scratch, "copy", fx.name)
            failed = mirror(plenvik, "http://%s%s" % (authorities[fx.top[0]], fx.top[1]), out)
            if failed:
                verdicts[fx.name] = [failed]
            else:
                copies[fx.name] = (out, os.path.basename(fx.top[1]))
    print("mirrored %d fixtures; origin servers stopped" % len(fixtures), flush=True)

    servers = {name: Served(plenvik, out) for name, (out, _) in copies.items()}
    try:
        jobs = []
        for name, server in servers.items():
            if server.origin is None:
                verdicts[name] = ["the server printed %r" % server.first]
                continue
            entry = copies[name][1]
            jobs.append({"name": name, "url": server.origin + "/?play=" + urllib.parse.quote(entry, safe="/")})
        results: Dict[str, dict] = {}
        if jobs:
            jobs_file = os.path.join(scratch, "jobs.json")
            out_file = os.path.join(scratch, "played.json")
            with open(jobs_file, "w") as f:
                json.dump(jobs, f)
            cmd = ["node", os.path.join(HERE, "play_served.mjs"), "--jobs", jobs_file, "--out", out_file,
                   "--until", str(PAST_FIRST_SEGMENT), "--timeout", str(PLAY_TIMEOUT), "--chromium", CHROMIUM]
            limit = 120 + len(jobs) * (PLAY_TIMEOUT + 30)
            done = subprocess.run(cmd, capture_output=True, text=True, timeout=limit, cwd=HERE,
                                  stdin=subprocess.DEVNULL)
            if done.returncode != 0:
                for job in jobs:
                    verdicts[job["name"]] = ["the browser driver failed (%d):\n%s%s" % (
                        done.returncode, done.stdout, done.stderr)]
                return verdicts
            with open(out_file) as f:
                played = json.load(f)
            print("browser: Chromium %s" % played.get("browser"), flush=True)
            results = {r["name"]: r for r in played["jobs"]}
        for job in jobs:
            verdicts[job["name"]] = judge(results.get(job["name"]), servers[job["name"]].origin)
    finally:
        for name, server in servers.items():
            ended = server.interrupt()
            if ended and name in verdicts:
                verdicts[name] += ended
    return verdicts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plenvik", required=True, help="the built binary")
    parser.add_argument("--only", action="append", help="only fixtures whose name contains this text")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()
    names = [k for k in KINDS if not args.only or any(o in k for o in args.only)]
    missing = missing_tools(args.plenvik)
    if missing:
        for n in names:
            print("[ SKIPPED  ] serve_page_plays_%s: %s not found" % (n, ", ".join(missing)))
        print("0 passed, 0 failed, %d skipped" % len(names))
        return SKIPPED_EXIT

    def interrupted(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, interrupted)  # ctest's timeout: stop nginx and the servers

    scratch = tempfile.mkdtemp(prefix="plenvik-serve-page-")
    started = time.monotonic()
    try:
        verdicts = run(os.path.abspath(args.plenvik), names, scratch)
    finally:
        if args.keep:
            print("scratch kept in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    passed = failed = 0
    for name in names:
        problems = verdicts.get(name, ["not run"])
        if problems:
            failed += 1
            print("%s\n[  FAILED  ] serve_page_plays_%s" % ("\n".join(problems), name))
        else:
            passed += 1
            print("[       OK ] serve_page_plays_%s" % name)
    print("total %.1f s" % (time.monotonic() - started))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
