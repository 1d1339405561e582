#!/usr/bin/env python3
"""A real live source captured, and the copy played offline to its end.

    run_real_live.py --plenvik BUILD/plenvik [--only MODE ...] [--keep]

ffmpeg's DASH muxer encodes test sources in real time (-re; x264 with one key frame per
segment, AAC) into a directory that nginx serves, in every mode of MODES at once: a
SegmentTimeline, duration-mode $Number$ templates, a sliding SegmentList, the low-latency output
(segments announced almost a whole segment early, each file there only once complete), an encoder
killed in the middle of the capture with its manifest left served, and a SegmentList whose encoder
stops on its own in the middle of a segment. When the manifest and a few segments exist, the tool
records from the live edge (30 s, or until the stream ends). Two modes replay real media that
ffmpeg wrote beforehand through replay_origin.py instead: a new period every 30 s with a 60 s
window recorded from the window's start, and an origin 3 s behind its own manifest. Then, with the origin gone, the copy
must play to its end: in ffmpeg, each representation decoded from the saved manifest (30 s of
media, or what the copy says it holds), and in dash.js and Shaka Player in headless Chromium
(tests/browser's page and driver). Without node, Chromium or the players installed the browser
part is a visible skip, and the run ends by the rule of tests/support/harness.py.

    run_real_live.py --plenvik BUILD/plenvik --copies DIR   (record and play in ffmpeg only)
    run_real_live.py --plenvik BUILD/plenvik --play DIR     (the browsers, on what DIR holds)
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import traceback
import types
import urllib.parse
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "dash"))
sys.path.insert(0, os.path.join(HERE, "..", "browser"))
sys.path.insert(0, os.path.join(HERE, "..", "player"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)

import dashplay  # noqa: E402
import harness  # noqa: E402
from harness import FFMPEG, NGINX, Failure, Nginx, free_ports  # noqa: E402
import read_copy  # noqa: E402
import run_browser_e2e as browser  # noqa: E402
from replay_origin import ReplayOrigin  # noqa: E402

SEGMENT = 2  # seconds, the muxer's segment duration and the encoder's key frame interval
RECORD = 30  # seconds of media the tool records
SOURCE_SECONDS = 120  # the encoder's running time: longer than the wait and the capture together
RECORDED = "the span asked for is recorded"
STALL = 20  # -live-stall for a killed encoder: the muxer's window (10 segments) lasts as long


@dataclass(frozen=True)
class Replay:
    """Real media served live by replay_origin.py rather than by a live encoder."""

    history: float  # seconds of media before the capture starts
    window: float
    period_every: Optional[int] = None
    lag: float = 0.0


@dataclass(frozen=True)
class Mode:
    template: str = "1"  # -use_template
    timeline: str = "1"  # -use_timeline
    muxer: Tuple[str, ...] = ()  # more options of the muxer
    source_seconds: float = SOURCE_SECONDS
    kill_after: Optional[float] = None  # the encoder is killed this long after the capture starts, s
    span: int = RECORD  # seconds of media asked for
    args: Tuple[str, ...] = ()  # the capture's options besides -live-duration
    reason: str = RECORDED  # how the "[live] capture ended:" line must begin
    exit: int = 0
    replay: Optional[Replay] = None
    periods: int = 1  # of the copy, at least
    said: Optional[str] = None  # what the tool's standard output must say somewhere

    def tool_args(self) -> List[str]:
        spans = ("-live-until-end", "-live-duration")
        return list(self.args) + ([] if any(a in spans for a in self.args) else ["-live-duration", "%ds" % self.span])


MODES = {
    "timeline": Mode("1", "1"),
    "number": Mode("1", "0"),
    # The muxer's sliding SegmentList, whose period start moves with its window on every update.
    "list": Mode("0", "0"),
    # Low latency: availabilityTimeOffset announces each segment almost a whole segment early,
    # while its file appears only once complete.
    "low_latency": Mode("1", "0", ("-streaming", "1", "-ldash", "1")),
    # The encoder dies, its manifest still served and still naming segments by the clock: the
    # capture ends within the stall bound of that, exit status 1, with a copy that plays.
    "killed": Mode("1", "0", kill_after=12, args=("-live-until-end", "-live-stall", "%ds" % STALL),
                   reason="the stream stopped", exit=1),
    # The encoder stops on its own 1.1 s into a segment: the final manifest, static, says the
    # presentation ends there, and so must the copy.
    "list_ends": Mode("0", "0", source_seconds=12 * SEGMENT + 1.1, args=("-live-until-end",),
                      reason="the event ended"),
    # A new period every 30 s and a 60 s window over three of them, recorded from the window's
    # start: the span lies in two periods that have ended.
    "periods_window": Mode(replay=Replay(history=65, window=60, period_every=30), args=("-live-from", "window"),
                           periods=2),
    # Each segment refused for 3 s after the manifest lists it.
    "behind_origin": Mode(replay=Replay(history=30, window=20, lag=3), span=20,
                          said=r"^\[live\] .*  waiting \d+  gaps"),
}
READY_SEGMENTS = 3  # media segments per stream before the capture starts
READY_TIMEOUT = harness.patience(40.0)
CAPTURE_TIMEOUT = harness.patience(120.0)
DECODE_TIMEOUT = harness.patience(60)  # ffmpeg on a copy of a live stream must never run unbounded
LIVE_ATTRIBUTES = ("availabilityStartTime", "publishTime", "minimumUpdatePeriod", "timeShiftBufferDepth",
                   "suggestedPresentationDelay", "availabilityEndTime")


def source(site: str, mode: str) -> subprocess.Popen:
    folder = os.path.join(site, mode)
    os.makedirs(folder)
    frames = 25 * SEGMENT
    m = MODES[mode]
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-re",
           "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
           "-t", "%g" % m.source_seconds, "-map", "0:v", "-map", "1:a",
           "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-level", "1.3", "-pix_fmt", "yuv420p",
           "-g", str(frames), "-keyint_min", str(frames), "-sc_threshold", "0",
           "-c:a", "aac", "-b:a", "64k",
           "-f", "dash", "-window_size", "10", "-extra_window_size", "5", "-seg_duration", str(SEGMENT),
           "-use_template", m.template, "-use_timeline", m.timeline]
    cmd += list(m.muxer) if "-streaming" in m.muxer else ["-streaming", "0"] + list(m.muxer)
    cmd.append(os.path.join(folder, "manifest.mpd"))
    log = open(os.path.join(site, mode + ".ffmpeg.log"), "w")
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)


def wait_ready(site: str, mode: str, proc: subprocess.Popen) -> None:
    folder = os.path.join(site, mode)
    deadline = time.monotonic() + READY_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            with open(os.path.join(site, mode + ".ffmpeg.log"), errors="replace") as f:
                raise Failure("the live encoder stopped (%d): %s" % (proc.returncode, f.read()[-2000:]))
        streams = [len(glob.glob(os.path.join(folder, "chunk-stream%d-*.m4s" % s))) for s in (0, 1)]
        if os.path.isfile(os.path.join(folder, "manifest.mpd")) and min(streams) >= READY_SEGMENTS:
            return
        time.sleep(0.2)
    raise Failure("no manifest and %d segments per stream after %.0f s in %s: %s" % (
        READY_SEGMENTS, READY_TIMEOUT, folder, os.listdir(folder)))


def stop(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def capture(tool: harness.Tool, mode: str, url: str, out: str,
            encoder: Optional[subprocess.Popen] = None) -> Tuple[str, str]:
    """Runs the tool (killing the encoder when the mode says); returns its stdout and the saved
    top manifest relative to out."""
    m = MODES[mode]
    args = ["-url", url, "-out", tool.path(out)] + m.tool_args()
    killed: List[float] = []

    def kill() -> None:
        encoder.kill()
        killed.append(time.monotonic())

    timer = threading.Timer(m.kill_after, kill) if m.kill_after is not None else None
    if timer:
        timer.start()
    try:
        done = tool.run(args, CAPTURE_TIMEOUT)
    finally:
        if timer:
            timer.cancel()
    ended_at = time.monotonic()
    described = done.describe(tail=5000)
    ended = re.search(r"^\[live\] capture ended: ([^;\n]+)", done.stdout, re.M)
    if done.returncode != m.exit or ended is None or not ended.group(1).startswith(m.reason):
        raise Failure("the capture did not end with exit status %d and %r:\n%s" % (m.exit, m.reason, described))
    if m.said and not re.search(m.said, done.stdout, re.M):
        raise Failure("the capture never said /%s/:\n%s" % (m.said, described))
    if m.kill_after is not None:
        # Dead once the next segment is overdue by the bound: a segment under way and the
        # next one's length after the kill, and no more than a refresh or two on top.
        if not killed:
            raise Failure("the capture ended before the encoder was killed:\n" + described)
        if ended_at - killed[0] > STALL + 3 * SEGMENT + 2:
            raise Failure("the capture ended %.1f s after the encoder died, -live-stall %d s:\n%s" % (
                ended_at - killed[0], STALL, described))
    entry = tool.entry(done.stdout, out)
    if entry is None:
        raise Failure("no entry line naming a file in the copy:\n" + described)
    return done.stdout, entry


def check_static(mode: str, out: str, entry: str) -> List[str]:
    root = ET.parse(os.path.join(out, entry)).getroot()
    problems = []
    total = read_copy.iso_duration(root.get("mediaPresentationDuration"))
    if root.get("type") != "static" or total is None:
        problems.append("the saved manifest is not a static presentation with a duration: %s" % root.attrib)
    m = MODES[mode]
    if m.reason == RECORDED and total is not None and not m.span - SEGMENT <= total <= m.span + SEGMENT:
        problems.append("the copy lasts %.2f s; %d s were asked for" % (total, m.span))
    periods = len(dashplay.children(root, "Period"))
    if periods < m.periods:
        problems.append("the copy has %d period(s), not %d" % (periods, m.periods))
    left = [a for a in LIVE_ATTRIBUTES if root.get(a) is not None]
    left += [dashplay.local(el.tag) for el in root.iter() if dashplay.local(el.tag) in ("Location", "UTCTiming")]
    if left:
        problems.append("the saved manifest keeps %s" % left)
    return problems


def played_range(mode: str, root: ET.Element) -> Tuple[float, float]:
    """The seconds every representation must decode to from the copy's first period, the one
    ffmpeg plays: what that period lasts when the copy has several, about the span recorded, or
    for a capture that ended with its stream what the copy says it lasts."""
    periods = dashplay.children(root, "Period")
    if len(periods) > 1:
        first = read_copy.iso_duration(periods[0].get("duration")) or 0.0
        return first - 0.25, first + 0.1
    m = MODES[mode]
    if m.reason == RECORDED:
        return m.span - 0.5, m.span + 2 * SEGMENT + 0.5
    total = read_copy.iso_duration(root.get("mediaPresentationDuration")) or 0.0
    return total - 0.25, total + 0.05


def check_ffmpeg(mode: str, out: str, entry: str, scratch: str) -> List[str]:
    """Every representation decodes from the copy alone to what it should."""
    dashplay.DECODE_TIMEOUT = DECODE_TIMEOUT
    manifest = os.path.abspath(os.path.join(out, entry))
    with open(manifest, encoding="utf-8") as f:
        text = f.read()
    root = ET.fromstring(text)
    played = played_range(mode, root)
    problems = []
    location = "file://" + manifest
    for si, aset in enumerate(dashplay.children(dashplay.children(root, "Period")[0], "AdaptationSet")):
        for ri, _ in enumerate(dashplay.children(aset, "Representation")):
            single, _ = dashplay.single_representation(text, location, 0, si, ri)
            path = os.path.join(scratch, "%s-%d-%d.mpd" % (os.path.basename(out), si, ri))
            with open(path, "w", encoding="utf-8") as f:
                f.write(single)
            decoded = dashplay.decode(path, "file")
            if decoded.returncode != 0 or decoded.errors or not played[0] <= decoded.played <= played[1]:
                problems.append("ffmpeg, set %d representation %d: expected %g to %g s, got %s" % (
                    si, ri, played[0], played[1], decoded.summary()))
    return problems


_media_lock = threading.Lock()


def replay_media(scratch: str) -> str:
    """A folder of real media for the replaying origins, made once: ffmpeg's static output of
    the test sources, a SegmentTimeline template, as long as any replay needs."""
    folder = os.path.join(scratch, "replay-media")
    with _media_lock:
        if not os.path.isdir(folder):
            os.makedirs(folder)
            frames = 25 * SEGMENT
            cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error",
                   "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                   "-t", str(SOURCE_SECONDS), "-map", "0:v", "-map", "1:a",
                   "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-level", "1.3",
                   "-pix_fmt", "yuv420p", "-g", str(frames), "-keyint_min", str(frames), "-sc_threshold", "0",
                   "-c:a", "aac", "-b:a", "64k", "-f", "dash", "-seg_duration", str(SEGMENT),
                   "-use_template", "1", "-use_timeline", "1", os.path.join(folder, "manifest.mpd")]
            done = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
            if done.returncode != 0:
                raise Failure("ffmpeg could not make the replayed media: %s" % done.stderr[-2000:])
    return folder


def record(tool: harness.Tool, mode: str, site: str, base: str, scratch: str,
           copies: str) -> Tuple[Optional[browser.Copy], List[str]]:
    """One mode from encoder to offline ffmpeg playback; the copy, in `copies`, for the browsers."""
    out = os.path.join(copies, "copy", mode)
    replay = MODES[mode].replay
    if replay is not None:
        with ReplayOrigin(replay_media(scratch), replay.history, replay.window, replay.period_every,
                          replay.lag) as origin:
            _, entry = capture(tool, mode, origin.url, out)
    else:
        proc = source(site, mode)
        try:
            wait_ready(site, mode, proc)
            _, entry = capture(tool, mode, "%s/%s/manifest.mpd" % (base, mode), out, proc)
        finally:
            stop(proc)
    problems = check_static(mode, out, entry)
    served = read_copy.ServedCopy(out)
    for player in read_copy.PLAYERS:
        reading = read_copy.Reader(served.fetch, player).read(served.url_of(entry))
        problems += ["%s: %s" % (player, p) for p in reading.problems]
        problems += ["%s: %s %s" % (player, r.place(), served.file_of(r.url)[1]) for r in reading.refs
                     if served.file_of(r.url)[0] is None][:5]
    problems += check_ffmpeg(mode, out, entry, scratch)
    copy = browser.Copy(types.SimpleNamespace(name=mode), out, entry)
    try:
        browser.read_as_players(copy)
    except browser.Failure as e:
        problems.append(str(e))
    return copy, problems


def unplayed_files(c: "browser.Copy", result: dict, origin: str) -> List[str]:
    """A player that plays to the end asks for every media file the copy lists: one asked for over
    and over while others never are means it plays the wrong files (dash.js pairs a list's files
    with timeline entries by their S element, for one)."""
    base = "%s/copy/%s/" % (origin, urllib.parse.quote(c.fixture.name))
    with open(os.path.join(c.out, c.entry), "rb") as f:
        root = ET.fromstring(f.read())
    listed = {urllib.parse.urljoin(base, el.get("media", "")) for el in root.iter() if el.tag.endswith("SegmentURL")}
    asked = {r["url"] for r in result.get("requests", [])}
    never = sorted(listed - asked)
    return ["%d of the %d media files the copy lists were never asked for, e.g. %s" % (len(never), len(listed), never[:3])] if never else []


def play_in_browsers(copies: List[browser.Copy], scratch: str, root: str) -> Dict[Tuple[str, str], List[str]]:
    serve = os.path.join(scratch, "serve")
    os.makedirs(serve)
    os.symlink(os.path.join(root, "copy"), os.path.join(serve, "copy"))
    os.symlink(os.path.join(HERE, "..", "browser"), os.path.join(serve, "player"))
    port = free_ports(1)[0]
    origin = "http://127.0.0.1:%d" % port
    verdicts: Dict[Tuple[str, str], List[str]] = {}
    with Nginx(os.path.join(scratch, "nginx-local"), {port: serve}, tuning=browser.PAGE_SERVER):
        # One driver per copy, side by side: each plays in real time at twice the speed.
        results: Dict[str, dict] = {}
        errors: Dict[str, str] = {}

        def drive(c: browser.Copy) -> None:
            work = os.path.join(scratch, "play-" + c.fixture.name)
            os.makedirs(work)
            try:
                results.update(browser.play([c], list(browser.PLAYERS), origin + "/player/player.html", 2.0, work))
            except browser.Failure as e:
                errors[c.fixture.name] = str(e)

        threads = [threading.Thread(target=drive, args=(c,)) for c in copies]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    for c in copies:
        for p in browser.PLAYERS:
            if c.fixture.name in errors:
                verdicts[(c.fixture.name, p)] = [errors[c.fixture.name]]
                continue
            result = results.get(browser.job_name(c.fixture.name, p))
            problems = browser.judge(c, p, result, origin)
            if result is not None:
                problems += unplayed_files(c, result, origin)
            verdicts[(c.fixture.name, p)] = problems + ([browser.describe(result)] if problems else [])
    return verdicts


INDEX = "recorded.json"  # in a --copies folder: the saved top manifest of each mode that played


def browser_verdicts(tally: harness.Tally, modes: List[str], copies: Dict[str, browser.Copy], scratch: str,
                     root: str) -> None:
    """Plays the copies in both players and reports every (mode, player)."""
    playable = [copies[m] for m in modes if m in copies]
    verdicts: Dict[Tuple[str, str], List[str]] = {}
    if playable:
        began = time.monotonic()
        verdicts = play_in_browsers(playable, scratch, root)
        print("played (%.1f s)" % (time.monotonic() - began), flush=True)
    for m in modes:
        for p in browser.PLAYERS:
            name = "real_live_capture_%s_%s" % (m, p)
            if (m, p) not in verdicts:
                tally.fail(name, "  the capture failed, so there is no copy to play")
            elif verdicts[(m, p)]:
                tally.fail(name, "  " + "\n  ".join(verdicts[(m, p)]))
            else:
                tally.ok(name)


def play_recorded(args, modes: List[str]) -> int:
    """--play DIR: the copies a run with --copies DIR recorded, played in the browsers."""
    tally = harness.Tally()
    index = os.path.join(args.play, INDEX)
    recorded = harness.Need("the recorded copies", lambda: None if os.path.isfile(index) else
                            "no copies recorded in %s (the capture run with --copies records them)" % args.play)
    lacking = harness.missing(harness.BROWSER + (recorded,))
    if lacking:
        for m in modes:
            for p in browser.PLAYERS:
                tally.skip("real_live_capture_%s_%s" % (m, p), "; ".join(lacking))
        return tally.status()
    with open(index, encoding="utf-8") as f:
        entries = json.load(f)
    copies: Dict[str, browser.Copy] = {}
    readable = []
    for m in modes:
        if m in entries:
            copies[m] = browser.Copy(types.SimpleNamespace(name=m), os.path.join(args.play, "copy", m), entries[m])
            try:
                browser.read_as_players(copies[m])
            except Failure as e:
                for p in browser.PLAYERS:
                    tally.fail("real_live_capture_%s_%s" % (m, p), "  %s" % e)
                continue
        readable.append(m)
    with harness.scratch("plenvik-real-live-play-", args.keep) as scratch:
        browser_verdicts(tally, readable, copies, scratch, args.play)
    return tally.status()


def main() -> int:
    parser = harness.arguments(__doc__.splitlines()[0])
    parser.add_argument("--copies", help="record into this folder and leave the browsers to a run with --play")
    parser.add_argument("--play", help="play the copies a run with --copies recorded there, in the browsers alone")
    args = parser.parse_args()
    tool = harness.Tool(args.plenvik)
    modes = [m for m in MODES if not args.only or m in args.only]
    if args.play:
        return play_recorded(args, modes)
    tally = harness.Tally()
    browsers_here = not args.copies
    lacking = harness.missing((FFMPEG, NGINX, tool.need()))
    if lacking:
        for m in modes:
            tally.skip("real_live_capture_%s_ffmpeg" % m, "; ".join(lacking))
            for p in browser.PLAYERS if browsers_here else ():
                tally.skip("real_live_capture_%s_%s" % (m, p), "; ".join(lacking))
        return tally.status()
    no_browser = harness.missing(harness.BROWSER)

    started = time.monotonic()
    with harness.scratch("plenvik-real-live-", args.keep) as scratch:
        root = args.copies or scratch
        if args.copies:
            shutil.rmtree(args.copies, ignore_errors=True)
            os.makedirs(args.copies)
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        port = free_ports(1)[0]
        outcomes: Dict[str, Tuple[Optional[browser.Copy], List[str]]] = {}
        with Nginx(os.path.join(scratch, "nginx-origin"), {port: site}):
            def one(mode: str) -> None:
                try:
                    outcomes[mode] = record(tool, mode, site, "http://127.0.0.1:%d" % port, scratch, root)
                except Failure as e:
                    outcomes[mode] = (None, [str(e)])
                except Exception:  # noqa: BLE001 - the mode fails, the others go on
                    outcomes[mode] = (None, [traceback.format_exc()])
            threads = [threading.Thread(target=one, args=(m,)) for m in modes]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        print("recorded and decoded (%.1f s); origin stopped" % (time.monotonic() - started), flush=True)
        for m in modes:
            copy, problems = outcomes[m]
            name = "real_live_capture_%s_ffmpeg" % m
            if problems:
                tally.fail(name, "  " + "\n  ".join(problems))
            else:
                tally.ok(name)
        playable = {m: outcomes[m][0] for m in modes if outcomes[m][0] is not None and not outcomes[m][1]}
        if args.copies:
            with open(os.path.join(args.copies, INDEX), "w", encoding="utf-8") as f:
                json.dump({m: c.entry for m, c in playable.items()}, f)
        elif no_browser:
            for m in modes:
                for p in browser.PLAYERS:
                    tally.skip("real_live_capture_%s_%s" % (m, p), "; ".join(no_browser))
        else:
            browser_verdicts(tally, modes, playable, scratch, root)
    print("total %.1f s" % (time.monotonic() - started))
    return tally.status()


if __name__ == "__main__":
    harness.main(main)
