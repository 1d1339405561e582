#!/usr/bin/env python3
"""Offline copies played by real browser players: dash.js and Shaka Player in headless Chromium.

    run_browser_e2e.py --plenvik BUILD/plenvik [--only NAME ...] [--rate R] [--keep]

The DASH fixtures of tests/dash are served by nginx on two loopback ports and mirrored by the
tool; then those servers are stopped and the copies are served, next to player.html and the
players, by one local server on 127.0.0.1. Each copy must play to its end in each player, every
period of it, with no player error, and with every request answered by that local server from
inside the copy. Needs ffmpeg, nginx, node, chromium on PATH and `npm ci` run in this folder
(dash.js, Shaka Player and playwright-core; no browser download).

One result line per fixture and player, and the run ends by the rule of
tests/support/harness.py. Known failures still play and print their problems but do not count
as failed.
"""

import dataclasses
import json
import os
import shutil
import subprocess
import sys
import time
import traceback
import urllib.parse
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "dash"))
sys.path.insert(0, os.path.join(HERE, "..", "player"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import gen_fixtures  # noqa: E402
from gen_fixtures import Fixture  # noqa: E402
import harness  # noqa: E402
from harness import TYPES, Failure, Nginx, Tuning, free_ports  # noqa: E402
import read_copy  # noqa: E402

# Every fixture small enough to play in seconds; the megabyte one only tests interrupted runs.
KINDS = ("timeline", "open_repeat", "number_width", "single_file", "segment_list", "inherited_lists", "byte_ranges", "xlink_period",
         "xlink_period_xml", "demo", "absolute", "alternatives", "query_template", "long_names_inherited", "zero_fraction",
         "renditions")
# Copies of a choice of tracks, by name: the fixture copied and the options that choose. The
# copy holds and offers only the choice, and plays as the original would with it.
CHOICES: Dict[str, Tuple[str, Tuple[str, ...]]] = {
    "renditions_best_video_german_audio": ("renditions", ("-video", "best", "-audio", "lang=deu", "-text", "none")),
    "renditions_up_to_300_lines_in_english": ("renditions", ("-video", "height<=300", "-audio", "lang=en", "-text", "lang=en")),
    "renditions_worst_video": ("renditions", ("-video", "worst")),
}
PLAYERS = ("dashjs", "shaka")
# Copies that do not play yet in a player, and why, by (fixture, player). They are still played
# and their problems printed, but they count as known failures, not failed; one that plays is
# reported so that its entry can go.
KNOWN_FAILURES: Dict[Tuple[str, str], str] = {}
MIRROR_TIMEOUT = 120  # seconds for one mirroring run
PLAY_SLACK = 30  # seconds a fixture may take beyond its playing time (start-up, buffering)
END_TOLERANCE = 0.5  # seconds short of the presentation's end that still counts as the end
# What playing a copy in the browsers needs, beside the tool.
NEEDS = (harness.FFMPEG, harness.NGINX) + harness.BROWSER


# The fixtures' nginx setup, also typing the page and its scripts so the browser runs them.
PAGE_SERVER = Tuning(types="text/html html; text/javascript js mjs; " + TYPES)


@dataclass
class Copy:
    """One fixture as mirrored: where its copy is and what the mirroring run said."""

    fixture: Fixture
    out: str
    entry: str  # the saved top manifest, relative to out
    problems: List[str] = field(default_factory=list)
    seconds: float = 0  # the presentation's duration, as the saved manifest states it
    periods: int = 0  # Period elements in the saved manifest, remote ones included
    spans: List[Tuple[float, float]] = field(default_factory=list)  # each period's (start, end) in s
    # Per player, what the player-side reader says it will ask for (paths inside the copy, with
    # any query), so that a request it did not foresee shows the reader's model to be wrong.
    foreseen: Dict[str, set] = field(default_factory=dict)


def mirror(tool: harness.Tool, authorities: Dict[str, str], fx: Fixture, out: str,
           extra: Tuple[str, ...] = ()) -> Copy:
    url = "http://%s%s" % (authorities[fx.top[0]], fx.top[1])
    copy = Copy(fx, out, os.path.basename(fx.top[1]))
    try:
        done = tool.run(["-url", url, "-out", tool.path(out)] + list(extra), MIRROR_TIMEOUT)
    except Failure as e:
        copy.problems.append(str(e))
        return copy
    if done.returncode != 0:
        copy.problems.append("the tool failed:\n" + done.describe())
        return copy
    try:
        read_as_players(copy)
    except Failure as e:
        copy.problems.append(str(e))
    return copy


def inside_copy(path: str, query: str) -> str:
    """A request's place in its copy, as a static server reads it: the path below the copy's
    folder, escapes decoded, with the query."""
    return urllib.parse.unquote(path) + ("?" + urllib.parse.unquote(query) if query else "")


def read_as_players(copy: Copy) -> None:
    """What the player-side reader makes of the copy: its length and periods (Shaka's timing
    for the spans, dash.js's count of periods) and what each player will ask for."""
    served = read_copy.ServedCopy(copy.out)
    readings = {}
    for player in PLAYERS:
        try:
            readings[player] = read_copy.Reader(served.fetch, player).read(served.url_of(copy.entry))
        except read_copy.ReadError as e:
            raise Failure("the player-side reader cannot read the copy: %s" % e)
        places = set()
        for url in readings[player].documents + [r.url for r in readings[player].refs]:
            parts = urllib.parse.urlsplit(url)
            if parts.path.startswith(served.PREFIX):
                places.add(inside_copy(parts.path[len(served.PREFIX) :], parts.query))
        copy.foreseen[player] = places
    if readings["shaka"].duration is None:
        raise Failure("the copy states no presentation duration")
    copy.seconds = readings["shaka"].duration
    copy.periods = len(readings["dashjs"].periods)
    for start, duration in readings["shaka"].periods:
        if start is None or duration is None:
            raise Failure("the copy's periods have no known start or length: %s" % readings["shaka"].periods)
        copy.spans.append((start, start + duration))


def job_name(fixture: str, player: str) -> str:
    return "%s_%s" % (fixture, player)


def play(copies: List[Copy], players: List[str], page: str, rate: float, scratch: str) -> Dict[str, dict]:
    """Runs play.mjs over every copy in every player; returns its result per job name."""
    timeout = PLAY_SLACK + max(c.seconds for c in copies) / rate
    out = os.path.join(scratch, "played.json")
    jobs = os.path.join(scratch, "jobs.json")
    with open(jobs, "w", encoding="utf-8") as f:
        json.dump([{"name": job_name(c.fixture.name, p), "mpd": "../copy/%s/%s" % (c.fixture.name, c.entry),
                    "seconds": c.seconds, "player": p} for c in copies for p in players], f)
    cmd = ["node", os.path.join(HERE, "play.mjs"), "--page", page, "--jobs", jobs, "--out", out, "--rate", str(rate),
           "--timeout", "%.0f" % timeout, "--chromium", shutil.which("chromium")]
    limit = 120 + len(copies) * len(players) * (timeout + 30)
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=limit, stdin=subprocess.DEVNULL, cwd=HERE)
    except subprocess.TimeoutExpired:
        raise Failure("the browser driver did not finish within %.0f s" % limit)
    if done.returncode != 0:
        raise Failure("the browser driver failed (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr))
    with open(out, encoding="utf-8") as f:
        results = json.load(f)
    versions = ", ".join("%s %s" % (p, player_version(results, p)) for p in players)
    print("browser: Chromium %s, %s" % (results.get("browser"), versions), flush=True)
    return {r["name"]: r for r in results["fixtures"]}


def player_version(results: dict, player: str) -> str:
    for r in results["fixtures"]:
        state = r.get("playback") or {}
        if state.get("player") == player and state.get("version"):
            return state["version"]
    return "?"


# ---------------------------------------------------------------------------------------------
# Judging one playback


def judge(copy: Copy, player: str, result: Optional[dict], origin: str) -> List[str]:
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
    problems += judge_foreseen(copy, player, result)
    if not state.get("errors"):  # after a player error, what it did not load follows from it
        problems += judge_periods(copy, state) if player == "dashjs" else judge_spans(copy, state)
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


def judge_foreseen(copy: Copy, player: str, result: dict) -> List[str]:
    """Every file the player asked for from the copy is one the player-side reader lists for it:
    the reader, which judges the corpus copies, must not miss what a player really reads."""
    copy_dir = "/copy/%s/" % urllib.parse.quote(copy.fixture.name)
    unforeseen: List[str] = []
    for r in result.get("requests", []):
        parts = urllib.parse.urlsplit(r["url"])
        if r.get("type") in ("document", "script") or not parts.path.startswith(copy_dir):
            continue
        place = inside_copy(parts.path[len(copy_dir) :], parts.query)
        if place not in copy.foreseen.get(player, set()) and place not in unforeseen:
            unforeseen.append(place)
    return ["%s asked for %s, which the player-side reader does not list for it" % (player, p) for p in unforeseen]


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


def judge_spans(copy: Copy, state: dict) -> List[str]:
    """Shaka loaded video and audio media for every period of the copy, each segment without an
    error (Shaka reports no periods: its segments are placed by their start times)."""
    problems = []
    media = [s for s in state.get("segments", []) if s["type"] == "MediaSegment" and s.get("start") is not None]
    for i, (start, end) in enumerate(copy.spans):
        loaded = {s["mediaType"] for s in media if start - END_TOLERANCE <= s["start"] < end - END_TOLERANCE}
        for kind in ("video", "audio"):
            if kind not in loaded:
                problems.append("Shaka loaded no %s segment of period %d (%.2f s to %.2f s)" % (kind, i, start, end))
    for s in state.get("segments", []):
        if s["error"]:
            problems.append("segment load failed: %s %s (%s)" % (s["mediaType"], s["url"], s["error"]))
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


def run(args, tool: harness.Tool, names: List[str], choices: List[str], players: List[str],
        scratch: str) -> Dict[Tuple[str, str], List[str]]:
    """Problems per (fixture, player) (empty list: it played)."""
    ports = free_ports(2)
    authorities = {"h1": "127.0.0.1:%d" % ports[0], "h2": "127.0.0.1:%d" % ports[1]}
    site = os.path.join(scratch, "site")
    started = time.monotonic()
    fixtures = gen_fixtures.generate(site, authorities, sorted(set(names) | {CHOICES[c][0] for c in choices}))
    print("fixtures: %s (%.1f s)" % (", ".join(f.name for f in fixtures), time.monotonic() - started), flush=True)

    copies = []
    started = time.monotonic()
    origin_roots = {ports[0]: os.path.join(site, "h1"), ports[1]: os.path.join(site, "h2")}
    with Nginx(os.path.join(scratch, "nginx-origin"), origin_roots):
        for fx in fixtures:
            copies.append(mirror(tool, authorities, fx, os.path.join(scratch, "copy", fx.name)))
        by_name = {fx.name: fx for fx in fixtures}
        for name in choices:
            source, options = CHOICES[name]
            chosen = dataclasses.replace(by_name[source], name=name)
            copies.append(mirror(tool, authorities, chosen, os.path.join(scratch, "copy", name), options))
    print("mirrored (%.1f s); origin servers stopped" % (time.monotonic() - started), flush=True)

    # The page, the players and the copies from one origin: no CORS, and no other server to reach.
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
        with Nginx(os.path.join(scratch, "nginx-local"), {port: serve}, tuning=PAGE_SERVER):
            results = play(playable, players, origin + "/player/player.html", args.rate, scratch)
        print("played (%.1f s)" % (time.monotonic() - started), flush=True)

    verdicts = {}
    for c in copies:
        for p in players:
            problems = list(c.problems)
            if not problems:
                result = results.get(job_name(c.fixture.name, p))
                problems = judge(c, p, result, origin)
                if problems:
                    problems.append(describe(result))
            verdicts[(c.fixture.name, p)] = problems
    return verdicts


def main() -> int:
    parser = harness.arguments(__doc__.splitlines()[0])
    parser.add_argument("--player", action="append", choices=PLAYERS, help="play only in this player (repeatable)")
    parser.add_argument("--rate", type=float, default=2.0, help="playback rate (default 2)")
    args = parser.parse_args()
    tool = harness.Tool(args.plenvik)

    names = [k for k in KINDS if not args.only or any(o in k for o in args.only)]
    choices = [c for c in CHOICES if not args.only or any(o in c for o in args.only)]
    players = [p for p in PLAYERS if not args.player or p in args.player]
    cases = [(n, p) for n in names + choices for p in players]
    tally = harness.Tally()
    lacking = harness.missing(NEEDS + (tool.need(),))
    if lacking:
        for case in cases:
            tally.skip("browser_plays_offline_" + job_name(*case), "; ".join(lacking))
        return tally.status()

    started = time.monotonic()
    with harness.scratch("plenvik-browser-", args.keep) as scratch:
        try:
            verdicts = run(args, tool, names, choices, players, scratch)
        except Exception as e:  # noqa: BLE001 - every case hears of it
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            verdicts = {case: [detail] for case in cases}
    for case in cases:
        test = "browser_plays_offline_" + job_name(*case)
        problems = verdicts.get(case, ["not run"])
        if problems and case in KNOWN_FAILURES:
            tally.expected_failure(test, "\n".join(problems), KNOWN_FAILURES[case])
        elif problems:
            tally.fail(test, "\n".join(problems))
        else:
            note = " (listed as a known failure: it plays now, remove the entry)" if case in KNOWN_FAILURES else ""
            tally.ok(test, note=note)
    print("total %.1f s" % (time.monotonic() - started))
    return tally.status()


if __name__ == "__main__":
    harness.main(main)
