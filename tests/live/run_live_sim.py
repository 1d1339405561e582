#!/usr/bin/env python3
"""Live captures of the loopback origin (simulator.py), judged from the players' side and from
the origin's request log.

    run_live_sim.py --plenvik BUILD/plenvik [--only TEXT ...] [--jobs N] [--keep]

Each case of CASES runs the tool against a fresh origin with its own scenario and checks:
- the exit status and the reason of the "[live] capture ended:" line;
- the saved top manifest is a static presentation (no live attribute or element left, a
  mediaPresentationDuration), whose periods start at 0 and follow each other;
- read by tests/player/read_copy.py as dash.js and as Shaka read it: both see the same files,
  every one is in the copy, each representation's files are its own init and media segments,
  contiguous in media time within a period and placed where the timeline says, every track
  rebased by one common offset; a gap splits the period and nothing else is missing; no file in
  the copy is there that no player reads (one file per segment, whatever its URL was);
- from the origin's log: no segment asked for before the manifest said it was available, none
  the manifest never named, none fetched twice with success, none asked for in a storm (a
  segment not there yet about once a segment at most, after a few quick asks), no signed URL
  used after it went stale;
- where the case says so: the span recorded, where it starts (the live edge or the oldest
  segment of the window), the clock offset the tool reports, what happens on SIGINT, what it
  tells its user and how often, how often it reads the manifest, and that a capture of nothing
  says why and leaves no file;
- in every case: at most one progress line a second, none putting the capture absurdly behind
  the edge, and the last one showing what the capture holds.

Cases run a few at a time (--jobs): they mostly wait for the origin's clock. The time bounds
(BOUNDS) leave room for a machine busy with other tests; PLENVIK_TEST_PATIENCE widens them. The
run ends by the rule of tests/support/harness.py.
"""

import functools
import os
import re
import signal
import subprocess
import sys
import time
import xml.dom.minidom
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "player"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import harness  # noqa: E402
from harness import Failure  # noqa: E402
import read_copy  # noqa: E402
from read_copy import attr, iso_duration, kids  # noqa: E402
from simulator import (MPD_PATH, MOVED_PATH, SEGMENT_SECONDS, LiveOrigin, Scenario, parse_body,  # noqa: E402
                       parse_media_path)



@dataclass(frozen=True)
class Bounds:
    """Every time bound of the judging, in seconds. A loaded machine delays the tool's requests
    and its answers; the bounds on lateness and on hangs are wide enough for that, while the
    ones on earliness only widen with the origin's answers, which load delays too."""

    run: float = harness.patience(180.0)  # one capture; a hang is a failure, not a stuck suite
    interrupt_wait: float = harness.patience(10.0)  # for the first progress line before interrupting anyway
    second_signal_stop: float = harness.patience(3.0)  # after a second SIGINT the tool must be gone within this
    early: float = 0.3 * harness.patience(1.0)  # a request may precede availability (the tool's clock is an estimate)
    early_date: float = 1.0 * harness.patience(1.0)  # ... when the clock comes from a Date header of whole seconds
    offset: float = 0.3 * harness.patience(1.0)  # the clock offset reported, against the origin's
    offset_date: float = 1.2 * harness.patience(1.0)  # ... from a Date header of whole seconds


BOUNDS = Bounds()
SLACK = 0.002  # seconds of rounding allowed when comparing positions in time
# A segment not there yet may be asked for this many times, and once more a segment it waits.
STORM_ASKS = 6
LIVE_ATTRIBUTES = ("availabilityStartTime", "publishTime", "minimumUpdatePeriod", "timeShiftBufferDepth",
                   "suggestedPresentationDelay", "availabilityEndTime")
LIVE_ELEMENTS = ("Location", "PatchLocation", "UTCTiming")
REPS = {"v1", "v2", "a1"}


@dataclass
class Case:
    name: str
    scenario: Scenario
    args: List[str]
    exit: Optional[int]  # None: any failure status but 2 (the command line)
    reason: Optional[str]  # the "[live] capture ended:" reason; None: not checked
    span: Optional[Tuple[float, Optional[float]]] = None  # seconds each track must cover (min, max)
    start: Optional[str] = None  # "edge" or "window": where the copy must begin
    gap: bool = False  # the scenario's gap must be in the copy as a split period
    periods: Optional[set] = None  # the origin's periods the copy must hold media of
    to_end: bool = False  # the copy must end where the event ended
    offset: Optional[float] = None  # the clock offset the tool must report, in s
    interrupts: int = 0  # SIGINTs sent once the capture is under way
    live: bool = True  # False: a static presentation, the live options change nothing
    refused: bool = False  # the command line is refused before anything is fetched
    said: List[Tuple[str, str, Optional[int]]] = field(default_factory=list)  # ("out"|"err", regex, times; None: any)
    refresh_every: Optional[float] = None  # the manifest is read no more often than this, s
    nothing: bool = False  # nothing can be captured: exit 1, an error saying why, no file left
    after_boundary: Optional[float] = None  # the tool starts this long after the second period began, s


RECORDED = "the span asked for is recorded"
CLOCKS = [("xsdate", 3600.0), ("iso", -3600.0), ("head", 3600.0), ("direct", -3600.0), ("none", 3600.0),
          ("xsdate2012", -3600.0), ("head2012", -90.0)]

CASES: List[Case] = [
    Case("window_copied_by_default", Scenario(), [], 0, "the window available now is copied",
         span=(8.0, 11.5), start="window"),
    Case("window_spans_two_periods", Scenario(period_after=-5), [], 0, "the window available now is copied",
         span=(8.0, 11.5), start="window", periods={"p0", "p1"}),
    Case("duration_from_edge_timeline", Scenario(), ["-live-duration", "4s"], 0, RECORDED,
         span=(4.0, 6.5), start="edge"),
    Case("duration_from_edge_number", Scenario(mode="number"), ["-live-duration", "4s"], 0, RECORDED,
         span=(4.0, 6.5), start="edge"),
    Case("from_window_then_duration", Scenario(), ["-live-from", "window", "-live-duration", "12s"], 0, RECORDED,
         span=(12.0, None), start="window"),
    Case("until_end_stops_at_static", Scenario(static_after=5), ["-live-until-end"], 0, "the event ended",
         start="edge", to_end=True),
    Case("until_end_number_new_period", Scenario(mode="number", period_after=1, static_after=5), ["-live-until-end"],
         0, "the event ended", to_end=True, periods={"p0", "p1"}),
    Case("early_404_retried", Scenario(early_404=True), ["-live-duration", "4s"], 0, RECORDED, span=(4.0, 6.5)),
    Case("gap_splits_period", Scenario(gap_after=3.5), ["-live-duration", "8s"], 1, RECORDED, span=(8.0, 10.5), gap=True),
    Case("new_period_mid_capture", Scenario(period_after=2), ["-live-duration", "7s"], 0, RECORDED,
         span=(7.0, 9.5), periods={"p0", "p1"}),
    Case("location_change_followed", Scenario(move_after=1.5, old_gone_after=1.5), ["-live-duration", "6s"], 0,
         RECORDED, span=(6.0, 8.5)),
    Case("redirected_entry_resolves_where_it_led", Scenario(entry_redirect=True), ["-live-duration", "4s"], 0,
         RECORDED, span=(4.0, 6.5)),
    Case("signed_urls_one_file_each", Scenario(signed=True, token_life=3.0), ["-live-duration", "5s"], 0, RECORDED,
         span=(5.0, 7.5)),
    Case("interrupt_once_writes_copy", Scenario(), ["-live-duration", "60s"], 1, "interrupted", interrupts=1),
    # Bodies slower than the bound on stopping, so a run that waits for them cannot pass (the
    # first batch, which they slow too, must still end within the wait for a progress line).
    Case("interrupt_twice_stops_at_once", Scenario(slow_body=BOUNDS.second_signal_stop + 1.0),
         ["-live-duration", "60s"], None, None, interrupts=2),
    Case("static_presentation_unchanged", Scenario(static_after=-20), ["-live-duration", "4s"], 0, None,
         live=False, to_end=True),
    # A muxer's live SegmentList slides its window by moving the period's start on every response.
    Case("sliding_list_moving_period", Scenario(mode="list"), ["-live-duration", "6s"], 0, RECORDED,
         span=(6.0, 8.5), start="edge"),
    # The encoder dies, its manifest still served: told, then the capture ends after the bound
    # (never before the window's 10 s) and the copy is written.
    Case("dead_encoder_ends_capture", Scenario(dead_after=3), ["-live-until-end", "-live-stall", "2s"], 1,
         "the stream stopped: no new segment for", start="edge",
         said=[("err", r"no new segment for \d+ s past when the next was due", 1),
               ("out", r"stalled: no new segment for \d+ s", None)]),
    # Longer than the retries of a few reads: the capture waits it out, warns once, says when
    # it is over, and the window (40 s) still holds what came meanwhile.
    Case("manifest_outage_outlasted", Scenario(tsbd=40, outage_after=3, outage_for=28), ["-live-duration", "36s"], 0,
         RECORDED, span=(36.0, 38.5),
         said=[("err", r"goes on with the segments it knows", 1), ("out", r"the manifest can be read again, after \d+ s", 1)]),
    Case("manifest_outage_beyond_bound", Scenario(outage_after=3, outage_for=1000),
         ["-live-duration", "40s", "-live-outage", "2s"], 1, "the manifest could not be read again",
         said=[("err", r"goes on with the segments it knows", 1)]),
    # Every period of the copy holds every track (the judge's reading): no tail of the old one.
    Case("start_just_after_period_boundary", Scenario(period_after=0), ["-live-duration", "4s"], 0, RECORDED,
         span=(4.0, 6.5), after_boundary=0.3),
    Case("two_periods_refresh_as_asked", Scenario(period_after=2, mup=2.0), ["-live-duration", "7s"], 0, RECORDED,
         span=(7.0, 9.5), periods={"p0", "p1"}, refresh_every=2.0),
    # The origin an hour ahead, nothing in its responses saying so (its Date header from another
    # clock): the timeline says which segments it has.
    Case("hidden_skew_follows_the_list", Scenario(utc="none", skew=3600, date_skew=0), ["-live-duration", "3s"], 0,
         RECORDED, span=(3.0, 5.5), start="edge",
         said=[("out", r"following the manifest's lists: offset \+3\d\d\d\.\d+ s", 1)]),
    # Segments addressed by the clock alone, the clock an hour ahead of the origin: nothing comes.
    Case("hidden_skew_nothing_captured", Scenario(mode="number", utc="none", skew=-3600, date_skew=0), [], 1, None,
         nothing=True, said=[("err", r"nothing of the live presentation was captured .*the live edge is", 1)]),
    Case("duration_with_until_end_refused", Scenario(), ["-live-duration", "4s", "-live-until-end"], 2, None,
         refused=True),
    # A new period every 30 s and a 60 s window over three of them: from the window's start the
    # span lies in two periods that have ended, all of it there at once.
    Case("window_over_three_periods_from_its_start", Scenario(period_every=30, history=65, tsbd=60),
         ["-live-from", "window", "-live-duration", "30s"], 0, RECORDED, span=(30.0, 32.5), start="window",
         periods={"p0", "p1"}),
    # Each segment answers 404 for 3 s after the manifest lists it: asked for again until it
    # comes, and the progress line says how many wait.
    Case("origin_behind_its_manifest", Scenario(lag=3, tsbd=20), ["-live-duration", "8s"], 0, RECORDED,
         span=(8.0, 10.5), said=[("out", r"^\[live\] .*  waiting [1-9]\d*  gaps", None)]),
    # Segments announced 0.9 s before they are complete, the origin having each only once it is.
    Case("announced_early_number", Scenario(mode="number", ato=0.9), ["-live-duration", "6s"], 0, RECORDED,
         span=(6.0, 8.5), start="edge"),
    # A template by duration whose encoder dies goes on naming segments that never come: that
    # is the stall, and none of them is a failure.
    Case("dead_encoder_number", Scenario(mode="number", dead_after=3), ["-live-until-end", "-live-stall", "2s"], 1,
         "the stream stopped: no new segment for", start="edge",
         said=[("err", r"no new segment for \d+ s past when the next was due", 1),
               ("out", r"stalled: no new segment for \d+ s", None), ("err", r"HTTP 404", 0)]),
    # Segments there only after they left the window: nothing is captured, nothing stays.
    Case("late_past_the_window_captures_nothing", Scenario(lag=12, tsbd=6), [], 1, None, nothing=True,
         said=[("err", r"nothing of the live presentation was captured", 1)]),
] + [
    Case("clock_%s_%+ds" % (utc, skew), Scenario(utc=utc, skew=skew), ["-live-duration", "3s"], 0, RECORDED,
         span=(3.0, 5.5), start="edge", offset=skew)
    for utc, skew in CLOCKS
]


# ---------------------------------------------------------------------------------------------
# One capture


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str
    stopped_in: Optional[float] = None  # seconds from the last signal to the exit
    wall: float = 0.0  # seconds the run took

    def describe(self) -> str:
        return "exit status %d\n--- stdout\n%s--- stderr\n%s" % (self.returncode, self.stdout[-6000:], self.stderr[-3000:])


def capture(tool: harness.Tool, case: Case, origin: LiveOrigin, out: str) -> Run:
    cmd = tool.command(["-url", origin.url, "-out", tool.path(out)] + case.args)
    log_out, log_err = out + ".stdout", out + ".stderr"
    began = time.monotonic()
    with open(log_out, "w") as so, open(log_err, "w") as se:
        proc = subprocess.Popen(cmd, stdout=so, stderr=se, stdin=subprocess.DEVNULL)
    stopped_in = None
    try:
        if case.interrupts:
            deadline = time.monotonic() + BOUNDS.interrupt_wait
            while time.monotonic() < deadline and proc.poll() is None:
                with open(log_out, errors="replace") as f:
                    if re.search(r"^\[live\] \d+:\d\d", f.read(), re.M):
                        break
                time.sleep(0.1)
            time.sleep(1.5)  # a refresh or two into the capture, with transfers under way
            for i in range(case.interrupts):
                proc.send_signal(signal.SIGINT)
                time.sleep(0.3 if i + 1 < case.interrupts else 0)
            sent = time.monotonic()
            proc.wait(timeout=BOUNDS.run)
            stopped_in = time.monotonic() - sent
        else:
            proc.wait(timeout=BOUNDS.run)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        with open(log_out, errors="replace") as f:
            raise Failure("%s did not finish within %.0f s\n%s" % (" ".join(cmd), BOUNDS.run, f.read()[-4000:]))
    with open(log_out, errors="replace") as so, open(log_err, errors="replace") as se:
        return Run(proc.returncode, so.read(), se.read(), stopped_in, time.monotonic() - began)


# ---------------------------------------------------------------------------------------------
# Judging


def expand_timeline(timeline) -> List[Tuple[int, int]]:
    out: List[Tuple[int, int]] = []
    now = 0
    for s in kids(timeline, "S"):
        d = int(attr(s, "d") or 0)
        if attr(s, "t") is not None:
            now = int(attr(s, "t"))
        for _ in range(int(attr(s, "r") or 0) + 1):
            out.append((now, d))
            now += d
    return out


def copy_timeline(root, where: Tuple[int, int, int]) -> Optional[Tuple[int, int, List[Tuple[int, int]]]]:
    """(timescale, presentationTimeOffset, [(t, d)]) of one representation of the copy, as players
    inherit them, or None when it has no timeline."""
    period = kids(root, "Period")[where[0]]
    aset = kids(period, "AdaptationSet")[where[1]]
    rep = kids(aset, "Representation")[where[2]]
    for kind in ("SegmentList", "SegmentTemplate"):
        nodes = [kids(el, kind)[0] for el in (rep, aset, period) if kids(el, kind)]
        if not nodes:
            continue
        info = read_copy.Inherited("shaka", nodes)
        timeline = info.child("SegmentTimeline")
        if timeline is None:
            return None
        return (int(info.attr("timescale") or 1), int(info.attr("presentationTimeOffset") or 0),
                expand_timeline(timeline))
    return None


@dataclass
class Piece:
    """One media file of the copy as a player places it."""

    copy_period: int
    rep: str
    period: str  # the origin's period
    t: int
    d: int
    start: float  # the origin's: seconds after availabilityStartTime
    end: float
    shown: Optional[float] = None  # where the copy places it, s


def read_copy_as_players(out: str, entry: str) -> Tuple[Dict[str, read_copy.Reading], List[str]]:
    served = read_copy.ServedCopy(out)
    readings, problems = {}, []
    for player in read_copy.PLAYERS:
        try:
            readings[player] = read_copy.Reader(served.fetch, player).read(served.url_of(entry))
        except read_copy.ReadError as e:
            raise Failure("%s cannot read the copy: %s" % (read_copy.NAMES[player], e))
        problems += ["%s: %s" % (read_copy.NAMES[player], p) for p in readings[player].problems]
    a, b = ({(r.where, r.url) for r in readings[p].refs} for p in read_copy.PLAYERS)
    if a != b:
        problems.append("dash.js and Shaka read different files: only dash.js %s, only Shaka %s" % (
            sorted(a - b, key=str)[:5], sorted(b - a, key=str)[:5]))
    return readings, problems


def judge_copy(case: Case, origin: LiveOrigin, out: str, entry: str) -> Tuple[List[Piece], List[str]]:
    """What a player finds in the copy, and everything wrong with it."""
    problems: List[str] = []
    path = os.path.join(out, entry)
    with open(path, "rb") as f:
        root = xml.dom.minidom.parseString(f.read()).documentElement
    if attr(root, "type") != "static":
        problems.append("the saved manifest has type=%r, not static" % attr(root, "type"))
    left = [a for a in LIVE_ATTRIBUTES if attr(root, a) is not None]
    left += ["<%s>" % e for e in LIVE_ELEMENTS if root.getElementsByTagNameNS("*", e)]
    if left:
        problems.append("the saved manifest keeps what only a live presentation has: %s" % ", ".join(left))
    total = iso_duration(attr(root, "mediaPresentationDuration"))
    if total is None:
        problems.append("the saved manifest has no mediaPresentationDuration")

    readings, read_problems = read_copy_as_players(out, entry)
    problems += read_problems
    reading = readings["shaka"]
    served = read_copy.ServedCopy(out)
    previous_end = 0.0
    for i, (start, duration) in enumerate(reading.periods):
        if start is None or duration is None or abs(start - previous_end) > SLACK:
            problems.append("period %d of the copy starts at %s, duration %s; it should start at %.3f s" % (
                i, start, duration, previous_end))
            break
        previous_end = start + duration

    pieces: List[Piece] = []
    groups: Dict[Tuple, List] = {}
    read_files = {os.path.realpath(path)}
    for ref in reading.refs:
        file, why = served.file_of(ref.url)
        if file is None:
            problems.append("%s: %s %s" % (ref.place(), ref.url, why))
            continue
        read_files.add(file)
        with open(file, "rb") as f:
            fields = parse_body(f.read())
        groups.setdefault(ref.where[:3], []).append((ref, fields))
    for where, items in sorted(groups.items()):
        place = "period %d, set %d, representation %d" % where
        init = [f for r, f in items if r.where[3] == "init"]
        media = [(r, f) for r, f in items if isinstance(r.where[3], int)]
        if len(init) != 1 or init[0].get("kind") != "init":
            problems.append("%s: no init segment of the origin's (%s)" % (place, init))
            continue
        rep, period = init[0]["rep"], init[0]["period"]
        timeline = copy_timeline(root, where)
        early = False
        if timeline is not None and len(timeline[2]) != len(media):
            problems.append("%s: %d timeline entries for %d files" % (place, len(timeline[2]), len(media)))
            timeline = None
        for n, (ref, f) in enumerate(media):
            if f.get("kind") != "media" or f.get("rep") != rep or f.get("period") != period:
                problems.append("%s: %s holds %r, not a media segment of %s in %s" % (place, ref.url, f, rep, period))
                continue
            start, end = origin.media_seconds(f)
            piece = Piece(where[0], rep, period, int(f["t"]), int(f["d"]), start, end)
            if timeline is not None:
                ts, pto, entries = timeline
                t, d = entries[n]
                if d != piece.d and timeline is not None:
                    problems.append("%s: segment %d lasts %d ticks in the timeline, its file %d" % (place, n, d, piece.d))
                    timeline = None  # the rest would only repeat it
                if timeline is not None:
                    piece.shown = reading.periods[where[0]][0] + (t - pto) / ts
                    middle = piece.shown + (piece.end - piece.start) / 2
                    if middle < reading.periods[where[0]][0] - SLACK and not early:
                        # A track that starts a little early is common (audio frames); one whose
                        # first segment lies mostly before the period is asked for by dash.js
                        # again and again, and playback never starts.
                        problems.append("%s: %s t=%d is placed at %.3f s, mostly before its period starts at %.3f s"
                                        % (place, rep, piece.t, piece.shown, reading.periods[where[0]][0]))
                        early = True
            pieces.append(piece)
        mine = [p for p in pieces if p.copy_period == where[0] and p.rep == rep]
        for a, b in zip(mine, mine[1:]):
            if b.t != a.t + a.d:
                problems.append("%s: media time jumps from %d+%d to %d inside one period" % (place, a.t, a.d, b.t))
                break
    for i in range(len(reading.periods)):
        found = {p.rep for p in pieces if p.copy_period == i}
        if found != REPS:
            problems.append("period %d of the copy holds media of %s, the origin has %s" % (i, sorted(found), sorted(REPS)))

    # One rebasing for every track of a period: a player shows each segment where the origin's
    # clock had it, all tracks of the period shifted alike. (A gap may shift the periods after it
    # closer: the copy need not keep the hole as time.)
    shifts: Dict[int, float] = {}
    for p in pieces:
        if p.shown is None:
            continue
        shift = shifts.setdefault(p.copy_period, p.start - p.shown)
        if abs((p.start - p.shown) - shift) > SLACK:
            problems.append("period %d of the copy: tracks are not rebased alike: %s %s t=%d is shown at %.3f s, "
                            "%.3f s before the origin had it; the period's first segment %.3f s" % (
                                p.copy_period, p.rep, p.period, p.t, p.shown, p.start - p.shown, shift))
            break
    if total is not None and shifts:
        last = max(p.end - shifts[p.copy_period] for p in pieces if p.copy_period in shifts)
        if abs(total - last) > 1.1:
            problems.append("mediaPresentationDuration is %.3f s, the media reach %.3f s" % (total, last))

    # Files no player reads: a segment saved twice (under two URLs) or a leftover. An interrupted
    # run may well leave a finished transfer that the copy does not list. The tool's record of
    # what it fetched is its own, not the copy's.
    for folder, _, names in (os.walk(out) if not case.interrupts else []):
        for name in names:
            full = os.path.realpath(os.path.join(folder, name))
            own = folder == out and name == "plenvik-record.txt"
            if full not in read_files and not name.endswith(".mpd") and not own:
                problems.append("%s is in the copy but no player reads it" % os.path.relpath(full, out))
    return pieces, problems


def coverage(case: Case, origin: LiveOrigin, pieces: List[Piece]) -> Tuple[Dict[str, Tuple[float, float]], List[str]]:
    """Each track's first start and last end (the origin's seconds); problems of holes and
    repeats across the copy's periods."""
    problems: List[str] = []
    spans: Dict[str, Tuple[float, float]] = {}
    for rep in sorted(REPS):
        mine = sorted((p for p in pieces if p.rep == rep), key=lambda p: p.start)
        if not mine:
            continue
        spans[rep] = (mine[0].start, mine[-1].end)
        for a, b in zip(mine, mine[1:]):
            if abs(b.start - a.start) < SLACK:
                problems.append("%s: the segment at %.3f s is in the copy twice" % (rep, a.start))
            elif b.start - a.end > SLACK:
                if case.gap and origin.is_gap(a.end, b.start) and b.start - a.end < 1.2:
                    continue
                problems.append("%s: the copy has nothing from %.3f s to %.3f s" % (rep, a.end, b.start))
    if case.gap:
        g = origin.gap
        holes = [rep for rep in REPS if rep in spans and spans[rep][0] < g < spans[rep][1]]
        if len(holes) != len(REPS):
            problems.append("the gap at %.1f s lies outside the capture of %s" % (g, sorted(REPS - set(holes))))
    return spans, problems


def judge_log(case: Case, origin: LiveOrigin) -> List[str]:
    problems: List[str] = []
    early = BOUNDS.early_date if case.scenario.utc in ("none", "head", "head2012") else BOUNDS.early
    got: Dict[object, int] = {}
    asked: Dict[str, List[float]] = {}
    for r in origin.requests():
        media = parse_media_path(r.path)
        if media is None:
            continue
        listed = origin.listed_at(media)
        if listed is None:
            problems.append("asked for %s, which the manifest never names" % r.path)
        elif r.at < listed - early:
            problems.append("asked for %s %.2f s before it was available" % (r.path, listed - r.at))
        asked.setdefault(r.path, []).append(r.at)
        if r.status == 200:
            key = (media.period, media.rep, media.init, media.t, media.n)
            got[key] = got.get(key, 0) + 1
        if r.status == 403:
            problems.append("asked for %s?%s with a stale token" % (r.path, r.query))
    twice = sorted(k for k, n in got.items() if n > 1)
    if twice:
        problems.append("fetched with success more than once: %s" % twice[:5])
    for path, times in sorted(asked.items()):
        if len(times) > STORM_ASKS + (times[-1] - times[0]) / SEGMENT_SECONDS:
            problems.append("asked for %s %d times in %.1f s: a storm" % (path, len(times), times[-1] - times[0]))
            break
    return problems[:12]


def first_manifest_at(origin: LiveOrigin) -> Optional[float]:
    """Seconds after availabilityStartTime of the tool's first manifest response."""
    for r in origin.requests():
        if r.path in (MPD_PATH, MOVED_PATH) and r.status == 200:
            return origin.since_ast(r.at)
    return None


def judge(tool: harness.Tool, case: Case, scratch: str) -> List[str]:
    if case.interrupts:
        tool.native_only("a signal does not reach a program under it as it reaches a native one")
    out = os.path.join(scratch, case.name)
    with LiveOrigin(case.scenario) as origin:
        if case.after_boundary is not None:
            time.sleep(max(0.0, origin.periods[1].start + case.after_boundary - origin.since_ast()))
        run = capture(tool, case, origin, out)
    problems: List[str] = []
    if case.exit is None:
        if run.returncode in (0, 2):
            problems.append("exit status %d, not a failure" % run.returncode)
    elif run.returncode != case.exit:
        problems.append("exit status %d, not %d" % (run.returncode, case.exit))
    problems += judge_said(case, run, origin)
    if case.nothing:
        left = [os.path.relpath(os.path.join(d, n), out) for d, dirs, names in os.walk(out) for n in names + dirs]
        if left:
            problems.append("a capture of nothing left %s" % left[:3])
        return problems + (["\n" + run.describe()] if problems else [])
    if case.refused:
        if origin.requests():
            problems.append("a refused command line still asked the origin for %s" % origin.requests()[0].path)
        return problems + (["\n" + run.describe()] if problems else [])
    ended = re.search(r"^\[live\] capture ended: ([^;\n]+)(.*)$", run.stdout, re.M)
    if case.live and case.reason is not None and (ended is None or not ended.group(1).startswith(case.reason)):
        problems.append("capture ended line %r, not the reason %r" % (ended.group(0) if ended else None, case.reason))
    if not case.live and ended is not None:
        problems.append("a static presentation was captured as a live one: %r" % ended.group(0))
    if ended is not None:
        gaps = re.search(r"(\d+) gap", ended.group(2))
        if gaps is None or (int(gaps.group(1)) > 0) != case.gap:
            problems.append("the end line counts %s gap(s); the origin left %s" % (
                gaps.group(1) if gaps else "no", "one" if case.gap else "none"))
    if case.offset is not None:
        clock = re.search(r"^\[live\] clock\s*:\s*(.*), offset ([+-]?[0-9.]+) s", run.stdout, re.M)
        tolerance = BOUNDS.offset_date if case.scenario.utc in ("none", "head", "head2012") else BOUNDS.offset
        if clock is None or abs(float(clock.group(2)) - case.offset) > tolerance:
            problems.append("the clock line %r does not report an offset of %+.0f s" % (
                clock.group(0) if clock else None, case.offset))
    if case.interrupts > 1 and (run.stopped_in is None or run.stopped_in > BOUNDS.second_signal_stop):
        problems.append("the run went on %.1f s after the second SIGINT" % (run.stopped_in or -1))
    parts = [os.path.join(d, n) for d, _, names in os.walk(out) for n in names if n.endswith(".part")]
    if parts:
        problems.append(".part files left: %s" % [os.path.relpath(p, out) for p in parts[:5]])
    entry = tool.entry(run.stdout, out)
    if entry is None:
        return problems + ["no entry line naming a file in the copy\n" + run.describe()]
    try:
        pieces, copy_problems = judge_copy(case, origin, out, entry)
    except Failure as e:
        return problems + [str(e), run.describe()]
    problems += copy_problems
    spans, holes = coverage(case, origin, pieces)
    problems += holes
    problems += judge_log(case, origin)
    problems += judge_span(case, origin, spans)
    problems += judge_periods(case, pieces)
    if problems:
        problems.append("\n" + run.describe())
    return problems


def judge_said(case: Case, run: Run, origin: LiveOrigin) -> List[str]:
    """What the run told its user, how often it printed progress, how often it read the manifest."""
    problems = []
    for stream, pattern, times in case.said:
        text = run.stdout if stream == "out" else run.stderr
        n = len(re.findall(pattern, text, re.M))
        if (times is None and n == 0) or (times is not None and n != times):
            problems.append("std%s says /%s/ %d times, not %s" % (stream, pattern, n, times or "at least once"))
    behind = [float(b) for b in re.findall(r"^\[live\] .*behind edge ([0-9.]+) s", run.stdout, re.M)]
    if behind and max(behind) > 60:
        problems.append("a progress line puts the capture %.1f s behind the edge" % max(behind))
    # The last progress line has what the capture holds (it counts gaps in, the copy leaves them out).
    shown = re.findall(r"^\[live\] (\d+):(\d\d)", run.stdout, re.M)
    media = re.search(r"^\[live\] capture ended: [^;\n]*; (\d+):(\d\d) of media", run.stdout, re.M)
    if shown and media and int(shown[-1][0]) * 60 + int(shown[-1][1]) < int(media.group(1)) * 60 + int(media.group(2)) - 1:
        problems.append("the last progress line shows %s:%s, the capture ended with %s:%s of media" % (
            shown[-1] + media.groups()))
    lines = len(re.findall(r"^\[live\] \d+:\d\d", run.stdout, re.M))
    if lines > run.wall + 2:
        problems.append("%d progress lines in %.1f s: more than one a second" % (lines, run.wall))
    if case.refresh_every is not None:
        reads = [r.at for r in origin.requests() if r.path in (MPD_PATH, MOVED_PATH)]
        if len(reads) > 2 and len(reads) - 1 > (reads[-1] - reads[0]) / case.refresh_every + 2:
            problems.append("the manifest was read %d times in %.1f s; it asks for every %.1f s" % (
                len(reads), reads[-1] - reads[0], case.refresh_every))
    return problems


def judge_span(case: Case, origin: LiveOrigin, spans: Dict[str, Tuple[float, float]]) -> List[str]:
    problems = []
    if set(spans) != REPS:
        return ["the copy holds media of %s only" % sorted(spans)]
    if case.span is not None:
        low, high = case.span
        for rep, (a, b) in sorted(spans.items()):
            if b - a < low - 0.05 or (high is not None and b - a > high):
                problems.append("%s: %.2f s recorded (%.2f to %.2f s), asked for %s" % (rep, b - a, a, b, case.span))
    first = first_manifest_at(origin)
    video = spans["v1"]
    if case.start is not None and first is not None:
        edge = float(int(first))  # the last whole second: where the newest video segment ended
        oldest = edge - origin.sc.tsbd
        if case.start == "edge" and not edge - 4.5 <= video[0] <= edge + 1.5:
            problems.append("the copy starts at %.1f s; the live edge was at %.1f s" % (video[0], edge))
        if case.start == "window" and video[0] > oldest + 1.05:
            problems.append("the copy starts at %.1f s; the oldest segment available began at %.1f s" % (video[0], oldest))
    if case.to_end:
        for rep, (a, b) in sorted(spans.items()):
            if abs(b - origin.end) > SLACK:
                problems.append("%s ends at %.3f s; the event ended at %.3f s" % (rep, b, origin.end))
    return problems


def judge_periods(case: Case, pieces: List[Piece]) -> List[str]:
    if case.periods is None:
        return []
    seen = {p.period for p in pieces}
    return [] if seen == case.periods else ["the copy holds media of the origin's periods %s, not %s" % (
        sorted(seen), sorted(case.periods))]


# ---------------------------------------------------------------------------------------------
# Runner


def main() -> int:
    parser = harness.arguments(__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=4, help="cases run at once (default 4)")
    args = parser.parse_args()
    tool = harness.Tool(args.plenvik)
    with harness.scratch("plenvik-live-", args.keep) as scratch:
        def one(case: Case) -> None:
            problems = judge(tool, case, scratch)
            if problems:
                raise Failure("  " + "\n  ".join(problems))

        cases = [harness.Case("live_capture_" + c.name, functools.partial(one, c), needs=(tool.need(),)) for c in CASES]
        return harness.run_cases(harness.selected(cases, args.only), jobs=max(1, args.jobs))


if __name__ == "__main__":
    harness.main(main)
