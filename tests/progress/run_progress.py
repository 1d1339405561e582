#!/usr/bin/env python3
"""The binary as a user at a terminal meets it: the status line redrawn in place, colour rules,
Ctrl-C in the middle of a copy, a large file interrupted half way, and a file system that fills
up; each followed by a rerun that completes the copy.

    run_progress.py --plenvik build/plenvik [--only NAME ...] [--keep]

A loopback origin of its own (tests/support/harness.py's FaultOrigin) serves the presentation
and can hold segment bodies, fail them with 503 a few times, or count requests; beside it, an
origin of one 48 MiB file served at a limited rate, which takes ranges as a file server does and
logs every Range and If-Range it is sent. The full-disk
case needs root to mount a small tmpfs; without it the case is a visible skip (the same stop is
judged on an in-memory file system by the run tests, as any user).
"""
import functools
import os
import re
import signal
import subprocess
import sys
import threading
import time
import types

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import harness  # noqa: E402
from harness import Failure, Skip, check  # noqa: E402

SEGMENTS = 60
BODY = 16 * 1024
# An interrupted run must end this soon; the bodies it cuts off would take a minute to come.
STOPS_WITHIN = harness.patience(15)
LARGE = 48 * 1024 * 1024
LARGE_RATE = 32 * 1024 * 1024  # bytes a second
LARGE_MANIFEST = ('<MPD mediaPresentationDuration="PT60S"><Period><AdaptationSet>'
                  '<Representation id="big" bandwidth="6710886"><BaseURL>big.mp4</BaseURL>'
                  '</Representation></AdaptationSet></Period></MPD>').encode()


def manifest(count):
    return ('<MPD mediaPresentationDuration="PT%dS"><Period><AdaptationSet>'
            '<Representation id="v" bandwidth="65536"><SegmentTemplate '
            'initialization="$RepresentationID$/init.mp4" '
            'media="$RepresentationID$/$Number%%04d$.m4s" duration="2"/>'
            '</Representation></AdaptationSet></Period></MPD>' % (2 * count)).encode()


class Presentation:
    """What the origin serves, changed by the cases between runs: a manifest of `count`
    segments, each of `body` bytes."""

    def __init__(self):
        self.count = SEGMENTS
        self.body = BODY

    def answer(self, path):
        if path.endswith(".mpd"):
            return 200, manifest(self.count)
        return 200, (path.encode() * (self.body // len(path) + 1))[:self.body]


def is_segment(path):
    return not path.endswith(".mpd")


def patterned(size, seed):
    """Bytes that differ from their neighbours, so that a lost or repeated piece shows."""
    block = bytes((i * 7 + i // 251 + seed) & 0xff for i in range(65536 + 251))
    out = bytearray()
    while len(out) < size:
        out += block[len(out) % 251:][:65536]
    return bytes(out[:size])


class LargeOrigin:
    """One large file, /big.mp4, with its manifest: ranges taken as a file server takes them
    ("bytes=N-", honoured when If-Range, if sent, names the current ETag), the body at a limited
    rate, or with `hold` only its first half and then a wait until `released`. Logs (Range,
    If-Range, status) of every request for the file."""

    def __init__(self):
        self.lock = threading.Lock()
        self.body, self.etag = b"", '"v1"'
        self.hold = False
        self.released = threading.Event()
        self.log = []
        self.server = harness.HttpServer(self._handler())

    def _handler(self):
        origin = self

        class Handler(harness.QuietHandler):
            def do_GET(self):
                if self.path == "/manifest.mpd":
                    return self.reply(200, LARGE_MANIFEST)
                asked, condition = self.headers.get("Range", ""), self.headers.get("If-Range", "")
                with origin.lock:
                    body, etag, hold = origin.body, origin.etag, origin.hold
                found = re.fullmatch(r"bytes=(\d+)-", asked)
                start = 0
                if found and int(found.group(1)) < len(body) and condition in ("", etag):
                    start = int(found.group(1))
                status = 206 if start else 200
                with origin.lock:
                    origin.log.append((asked, condition, status))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body) - start))
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("ETag", etag)
                if status == 206:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
                self.end_headers()
                chunk = 1024 * 1024
                try:
                    for at in range(start, len(body), chunk):
                        if hold and start == 0 and at >= len(body) // 2:
                            origin.released.wait(60)
                            return
                        self.wfile.write(body[at:at + chunk])
                        time.sleep(chunk / LARGE_RATE)
                except OSError:
                    pass

        return Handler

    def __enter__(self):
        self.server.__enter__()
        return self

    def __exit__(self, *exc):
        self.released.set()
        self.server.__exit__(*exc)


def run_pipe(tool, args, timeout=120):
    done = tool.run(args, timeout)
    return done.returncode, done.stdout, done.stderr


def part_files(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, n) for n in names if n.endswith(".part")]
    return found


def media_files(root):
    return sorted(n for n in os.listdir(os.path.join(root, "v")) if not n.endswith(".part"))


def env_with(**changes):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    env["TERM"] = "xterm"
    env.update({k: v for k, v in changes.items() if v is not None})
    return env


def case_status_line(ctx, work):
    """On a terminal: one line redrawn in place with the counts, bytes, rate, time, the
    estimate and the retries; into a pipe: today's progress lines and no carriage return."""
    ctx.tool.native_only("what reaches a terminal through it is not the tool's alone")
    origin, url = ctx.origin, ctx.url
    origin.delay = 0.05
    origin.fail_first = {"/vod/v/%04d.m4s" % n: 2 for n in (3, 4, 5)}
    out = os.path.join(work, "tty")
    status, text = ctx.tool.on_terminal(["-url", url, "-out", out, "-workers", "2"], env_with())
    check(status == 0, "terminal run ended with %s:\n%s" % (status, text))
    redraws = re.findall(r"\r  \[segment\] (\d+)/(\d+) \| (\d+) fetched, (\d+) present, (\d+) failed"
                         r" \| [0-9.]+ [KMG]?B, [0-9.]+ [KMG]?B/s \| \d+:\d\d", text)
    check(len(redraws) >= 3, "fewer than three redraws of the status line:\n%r" % text)
    check(any(int(d) < SEGMENTS + 1 for d, *_ in redraws), "no redraw before the end")
    check(redraws[-1][:2] == (str(SEGMENTS + 1), str(SEGMENTS + 1)), "the last redraw is not the end: %r" % (redraws[-1],))
    check(re.search(r"~\d+:\d\d left", text), "no estimate of the time left:\n%r" % text)
    check(re.search(r"\d retrying \(HTTP 503\)", text), "no word of the files retrying:\n%r" % text)
    check("estimated size: about" in text, "no size estimate before the download:\n%r" % text)
    check("] 25/61 done" not in text, "the pipe's progress lines on a terminal:\n%r" % text)
    check("this run: %d fetched, 0 already present, 0 failed;" % (SEGMENTS + 1) in text,
          "no counts of the run's own:\n%r" % text)
    check("(rewritten, locally playable)" in text, "the copy is not said to be playable")

    # The same presentation again: everything is present, nothing is fetched.
    status, text = ctx.tool.on_terminal(["-url", url, "-out", out], env_with())
    check(status == 0 and "this run: 0 fetched, %d already present, 0 failed; 0 B in" % (SEGMENTS + 1) in text,
          "a second run does not count the files present:\n%r" % text)

    # NO_COLOR and TERM=dumb: no escape sequence at all, the status line still redraws.
    for label, env in (("NO_COLOR", env_with(NO_COLOR="1")), ("TERM=dumb", env_with(TERM="dumb"))):
        status, text = ctx.tool.on_terminal(["-url", url, "-out", os.path.join(work, label)], env)
        check(status == 0, "%s run ended with %s" % (label, status))
        check("\x1b" not in text, "%s: an escape sequence in the output:\n%r" % (label, text))
        check("\r  [segment] " in text, "%s: no status line" % label)

    origin.delay = 0.0
    status, stdout, stderr = run_pipe(ctx.tool, ["-url", url, "-out", os.path.join(work, "pipe")])
    check(status == 0, "pipe run ended with %s: %s" % (status, stderr))
    check("\r" not in stdout and "retrying" not in stdout and "estimated size" not in stdout,
          "terminal output in a pipe:\n%s" % stdout)
    lines = [l for l in stdout.splitlines() if l.startswith("  [segment]")]
    check(lines == ["  [segment] 25/61 done", "  [segment] 50/61 done", "  [segment] 61/61 done"],
          "the pipe's progress lines changed: %r" % lines)


def interrupted_run(ctx, out, signals):
    """Starts a copy whose bodies hang half-way, sends `signals` once .part files exist, and
    returns (status, stdout, stderr, seconds from the first signal to the end)."""
    origin = ctx.origin
    origin.hold = True
    origin.released.clear()
    proc = ctx.tool.start(["-url", ctx.url, "-out", out, "-workers", "4"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and len(part_files(out)) < 4:
        time.sleep(0.05)
    check(len(part_files(out)) >= 4, "no transfer under way to interrupt")
    sent = time.monotonic()
    for sig in signals:
        proc.send_signal(sig)
        time.sleep(0.02)
    try:
        stdout, stderr = proc.communicate(timeout=2 * STOPS_WITHIN)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        origin.released.set()
        raise Failure("the interrupted run did not end within %.0f s" % (2 * STOPS_WITHIN))
    took = time.monotonic() - sent
    origin.released.set()
    origin.hold = False
    return proc.returncode, stdout.decode("utf-8", "replace"), stderr.decode("utf-8", "replace"), took


def case_interrupt(ctx, work):
    """Ctrl-C: no new transfer, the running ones cancelled with their .part files, the counts,
    the message and status 130; a rerun completes the copy. SIGTERM does the same, and a second
    interrupt ends the process at once."""
    ctx.tool.native_only("a signal does not reach a program under it as it reaches a native one")
    ctx.origin.delay = 0.0
    url = ctx.url
    for name, signals in (("int", [signal.SIGINT]), ("term", [signal.SIGTERM])):
        out = os.path.join(work, "interrupt-" + name)
        status, stdout, stderr, took = interrupted_run(ctx, out, signals)
        check(status == 130, "%s: status %s, not 130:\n%s\n%s" % (name, status, stdout, stderr))
        check(took < STOPS_WITHIN, "%s: the interrupted run took %.1f s to end" % (name, took))
        found = re.search(r"^plenvik: interrupted: (\d+) files not fetched; run the same command "
                          r"again to fetch them$", stderr, re.M)
        check(found and int(found.group(1)) >= 4, "%s: no interrupt message:\n%s" % (name, stderr))
        check("failed" not in stderr, "%s: cancelled files reported as failures:\n%s" % (name, stderr))
        check(re.search(r"this run: \d+ fetched, 0 already present, 0 failed, %s not fetched" % found.group(1), stdout),
              "%s: no counts:\n%s" % (name, stdout))
        check("the copy is incomplete: %s files missing" % found.group(1) in stdout,
              "%s: the entry line does not say the copy is incomplete:\n%s" % (name, stdout))
        check(part_files(out) == [], "%s: .part files left: %s" % (name, part_files(out)))
        status, stdout, stderr = run_pipe(ctx.tool, ["-url", url, "-out", out])
        check(status == 0 and "(rewritten, locally playable)" in stdout,
              "%s: the rerun did not complete the copy: %s\n%s" % (name, status, stderr))
        check(len(media_files(out)) == SEGMENTS + 1, "%s: the rerun's copy lacks files" % name)

    out = os.path.join(work, "interrupt-twice")
    status, stdout, stderr, took = interrupted_run(ctx, out,
                                                   [signal.SIGINT, signal.SIGINT])
    check(status == 130, "a second interrupt: status %s, not 130" % status)
    check(took < STOPS_WITHIN, "a second interrupt: the run took %.1f s to end" % took)


def case_resume(ctx, work):
    """A 48 MiB file interrupted half way: its .part stays, the message says the next run
    resumes it, and the rerun asks for the rest with Range and If-Range (the server's log) and
    ends with the file as served. When the file changed in between, the rerun gets it whole."""
    ctx.tool.native_only("a signal does not reach a program under it as it reaches a native one")
    with LargeOrigin() as origin:
        url = origin.server.base + "/manifest.mpd"
        for name, changed in (("same", False), ("changed", True)):
            with origin.lock:
                origin.body, origin.etag = patterned(LARGE, 1), '"v1"'
                origin.hold = True
            origin.released.clear()
            out = os.path.join(work, name)
            part = os.path.join(out, "big.mp4.part")
            proc = ctx.tool.start(["-url", url, "-out", out], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            # The tool writes whole buffers of its own: the last of them reaches the file at the end.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and (not os.path.exists(part) or
                                                   os.path.getsize(part) < LARGE // 2 - (1 << 20)):
                time.sleep(0.05)
            check(os.path.exists(part), "%s: the first half never reached the .part file" % name)
            proc.send_signal(signal.SIGINT)
            try:
                stdout, stderr = proc.communicate(timeout=2 * STOPS_WITHIN)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                raise Failure("%s: the interrupted run did not end within %.0f s" % (name, 2 * STOPS_WITHIN))
            finally:
                with origin.lock:
                    origin.hold = False
                origin.released.set()
            stderr = stderr.decode("utf-8", "replace")
            check(proc.returncode == 130, "%s: status %s, not 130:\n%s" % (name, proc.returncode, stderr))
            check("plenvik: interrupted: 1 files not fetched; run the same command again to fetch them "
                  "(1 of them partly fetched: it resumes that one where it stopped)\n" in stderr,
                  "%s: the message does not say the next run resumes the file:\n%s" % (name, stderr))
            kept = os.path.getsize(part) if os.path.exists(part) else 0
            check(LARGE // 4 < kept <= LARGE // 2, "%s: the .part file holds %d bytes" % (name, kept))
            check(not os.path.exists(os.path.join(out, "big.mp4")), "%s: a partial file under the final name" % name)

            with origin.lock:
                if changed:
                    origin.body, origin.etag = patterned(LARGE, 2), '"v2"'
                origin.log = []
            status, stdout, stderr = run_pipe(ctx.tool, ["-url", url, "-out", out])
            check(status == 0 and "(rewritten, locally playable)" in stdout,
                  "%s: the rerun did not complete the copy: %s\n%s" % (name, status, stderr))
            with origin.lock:
                log, body = list(origin.log), origin.body
            check(log == [("bytes=%d-" % kept, '"v1"', 200 if changed else 206)],
                  "%s: the rerun's requests were %r" % (name, log))
            with open(os.path.join(out, "big.mp4"), "rb") as f:
                check(f.read() == body, "%s: the file is not the one served" % name)
            check(part_files(out) == [], "%s: .part files left: %s" % (name, part_files(out)))
            counts = "1 fetched, 0 already" if changed else "1 fetched (1 resumed), 0 already"
            check(counts in stdout, "%s: the counts do not say so:\n%s" % (name, stdout))


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode == 0, done.stdout.decode(errors="replace").strip()


def case_full_disk(ctx, work):
    """A file system with no room left ends the download phase at once: one clear error, no
    .part file, no retries; a rerun with room completes the copy."""
    if os.geteuid() != 0:
        raise Skip("not root, so no small file system can be mounted", ci=ON_THE_FAKE)
    mountpoint = os.path.join(work, "small")
    ok, why = mount_tmpfs(mountpoint, "256k")
    if not ok:
        raise Skip("cannot mount a tmpfs here (%s)" % why, ci=ON_THE_FAKE)
    origin, url = ctx.origin, ctx.url
    try:
        origin.delay = 0.0
        ctx.site.body = 64 * 1024   # 61 files of 64 KiB need about 4 MB
        origin.requests = 0
        out = ctx.tool.path(os.path.join(mountpoint, "copy"))
        status, stdout, stderr = run_pipe(ctx.tool, ["-url", url, "-out", out])
        check(status == 1, "full disk: status %s, not 1:\n%s\n%s" % (status, stdout, stderr))
        found = re.search(r"^plenvik: the download stopped: the output directory's file system "
                          r"takes no more data \((.*)\); (\d+) of %d files not fetched; make room "
                          r"and run the same command again to fetch them$" % (SEGMENTS + 1), stderr, re.M)
        check(found, "full disk: no clear error:\n%s" % stderr)
        # As the system words it: POSIX's strerror, or Windows' message under PLENVIK_COMMAND.
        check(any(cause in found.group(1).lower() for cause in ("no space left on device", "not enough space on the disk")),
              "full disk: the cause is not named: %s" % found.group(1))
        check(int(found.group(2)) > 0, "full disk: nothing missing?")
        check("failed:" not in stderr, "full disk: files reported as failures:\n%s" % stderr)
        check(origin.requests <= SEGMENTS + 1, "full disk: %d requests for %d files: failures were retried"
              % (origin.requests, SEGMENTS + 1))
        check(part_files(mountpoint) == [], "full disk: .part files left: %s" % part_files(mountpoint))
        subprocess.run(["mount", "-o", "remount,size=16m", mountpoint], check=True)
        status, stdout, stderr = run_pipe(ctx.tool, ["-url", url, "-out", out])
        check(status == 0 and "(rewritten, locally playable)" in stdout,
              "full disk: the rerun with room did not complete the copy: %s\n%s" % (status, stderr))
        check(len(media_files(os.path.join(mountpoint, "copy"))) == SEGMENTS + 1, "full disk: the rerun's copy lacks files")
    finally:
        ctx.site.body = BODY
        subprocess.run(["umount", mountpoint])


# The mount needs root and a kernel that lets this process mount; the same stop is judged on the
# in-memory file system of the run tests (run/run_test.cpp), which any user runs.
ON_THE_FAKE = "the full disk is judged on the in-memory file system too, as any user"
CASES = [("status-line", case_status_line), ("interrupt", case_interrupt), ("resume", case_resume),
         ("full-disk", case_full_disk)]


def main():
    parser = harness.arguments(__doc__.splitlines()[0])
    args = parser.parse_args()
    tool = harness.Tool(args.plenvik)
    site = Presentation()
    with harness.FaultOrigin(site.answer, slow=is_segment) as origin, \
            harness.scratch("plenvik-progress-", args.keep) as work:
        ctx = types.SimpleNamespace(tool=tool, origin=origin, site=site, url=origin.url("/vod/manifest.mpd"))
        cases = [harness.Case(name, functools.partial(fn, ctx, os.path.join(work, name)), needs=(tool.need(),))
                 for name, fn in CASES]
        return harness.run_cases(harness.selected(cases, args.only))


if __name__ == "__main__":
    harness.main(main)
