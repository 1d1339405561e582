#!/usr/bin/env python3
"""The page of `plenvik -serve` plays every real-media fixture copy in headless Chromium.

    run_serve_page.py --plenvik BUILD/plenvik [--only NAME ...] [--keep]

The DASH fixtures of tests/dash are served by nginx and mirrored by the tool; then nginx is
stopped and each copy is served by `plenvik -serve COPY` alone. Its page, opened at
/?play=<the saved top manifest>, must start playing on its own (muted, with no autoplay switch
given to the browser) and play past the first segment, with no player error, offering the
copy's video and audio tracks, with every request the browser makes answered by that copy's
server. Ctrl-C then ends each server with status 0. Needs ffmpeg, nginx, node, chromium on PATH
and `npm ci` run in this folder (playwright-core).

One result line per fixture, and the run ends by the rule of tests/support/harness.py.
"""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import time
import traceback
import urllib.parse
from typing import Dict, List, Optional

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "dash"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import gen_fixtures  # noqa: E402
import harness  # noqa: E402
from harness import Failure, Nginx, free_ports  # noqa: E402
from run_browser_e2e import KINDS  # noqa: E402

MIRROR_TIMEOUT = harness.patience(120)  # seconds for one mirroring run
PLAY_TIMEOUT = harness.patience(30)  # seconds a fixture may take to pass its first segment
PAST_FIRST_SEGMENT = gen_fixtures.SEG_SECONDS + 0.5  # seconds of playback that prove it
# What serving the copies and playing them in the browser needs, beside the tool.
NEEDS = (harness.FFMPEG, harness.NGINX) + harness.BROWSER


def mirror(tool: harness.Tool, url: str, out: str) -> Optional[str]:
    """What went wrong mirroring, or None."""
    try:
        done = tool.run(["-url", url, "-out", tool.path(out)], MIRROR_TIMEOUT)
    except Failure as e:
        return str(e)
    if done.returncode != 0:
        return "mirroring %s failed:\n%s" % (url, done.describe())
    return None


def stopped(server: harness.Serving) -> List[str]:
    """Ctrl-C; what went wrong ending the server."""
    try:
        ended = server.interrupt()
    except Failure as e:
        return [str(e)]
    if ended.returncode != 0 or not ended.stdout.endswith("stopped\n"):
        return ["on Ctrl-C the server did not end with status 0 and \"stopped\":\n" + ended.describe()]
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


def run(tool: harness.Tool, names: List[str], scratch: str) -> Dict[str, List[str]]:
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
            failed = mirror(tool, "http://%s%s" % (authorities[fx.top[0]], fx.top[1]), out)
            if failed:
                verdicts[fx.name] = [failed]
            else:
                copies[fx.name] = (out, os.path.basename(fx.top[1]))
    print("mirrored %d fixtures; origin servers stopped" % len(fixtures), flush=True)

    with contextlib.ExitStack() as running:
        servers = {name: running.enter_context(tool.serve(out)) for name, (out, _) in copies.items()}
        try:
            play(servers, copies, scratch, verdicts)
        finally:
            for name, server in servers.items():
                ended = stopped(server)
                if ended and name in verdicts:
                    verdicts[name] += ended
    return verdicts


def play(servers: Dict[str, harness.Serving], copies: Dict[str, tuple], scratch: str,
         verdicts: Dict[str, List[str]]) -> None:
    """Opens each served copy's page in Chromium and judges its playback into verdicts."""
    jobs = []
    for name, server in servers.items():
        if server.origin is None:
            verdicts[name] = ["the server printed %r" % server.first]
            continue
        entry = copies[name][1]
        jobs.append({"name": name, "url": server.origin + "/?play=" + urllib.parse.quote(entry, safe="/")})
    if not jobs:
        return
    jobs_file = os.path.join(scratch, "jobs.json")
    out_file = os.path.join(scratch, "played.json")
    with open(jobs_file, "w") as f:
        json.dump(jobs, f)
    cmd = ["node", os.path.join(HERE, "play_served.mjs"), "--jobs", jobs_file, "--out", out_file,
           "--until", str(PAST_FIRST_SEGMENT), "--timeout", "%.0f" % PLAY_TIMEOUT, "--chromium", shutil.which("chromium")]
    limit = harness.patience(120) + len(jobs) * (PLAY_TIMEOUT + 30)
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=limit, cwd=HERE, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise Failure("the browser driver did not finish within %.0f s" % limit)
    if done.returncode != 0:
        for job in jobs:
            verdicts[job["name"]] = ["the browser driver failed (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr)]
        return
    with open(out_file) as f:
        played = json.load(f)
    print("browser: Chromium %s" % played.get("browser"), flush=True)
    results = {r["name"]: r for r in played["jobs"]}
    for job in jobs:
        verdicts[job["name"]] = judge(results.get(job["name"]), servers[job["name"]].origin)


def main() -> int:
    args = harness.arguments(__doc__.splitlines()[0]).parse_args()
    tool = harness.Tool(args.plenvik)
    names = [k for k in KINDS if not args.only or any(o in k for o in args.only)]
    tally = harness.Tally()
    lacking = harness.missing(NEEDS + (tool.need(),))
    if lacking:
        for name in names:
            tally.skip("serve_page_plays_" + name, "; ".join(lacking))
        return tally.status()

    started = time.monotonic()
    with harness.scratch("plenvik-serve-page-", args.keep) as scratch:
        try:
            verdicts = run(tool, names, scratch)
        except Exception as e:  # noqa: BLE001 - every case hears of it
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            verdicts = {name: [detail] for name in names}
    for name in names:
        problems = verdicts.get(name, ["not run"])
        if problems:
            tally.fail("serve_page_plays_" + name, "\n".join(problems))
        else:
            tally.ok("serve_page_plays_" + name)
    print("total %.1f s" % (time.monotonic() - started))
    return tally.status()


if __name__ == "__main__":
    harness.main(main)
