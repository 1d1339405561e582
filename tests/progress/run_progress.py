#!/usr/bin/env python3
"""The binary as a user at a terminal meets it: the status line redrawn in place, colour rules,
Ctrl-C in the middle of a copy, and a file system that fills up; each followed by a rerun that
completes the copy.

    run_progress.py --plenvik build/plenvik [--case NAME ...]

A loopback HTTP server of its own serves the presentation and can hold segment bodies, fail
them with 503 a few times, or count requests. Exit status 0 when every case passed, 1 when one
failed, 77 when nothing could run (the full-disk case alone skips, visibly, without root).
"""
import argparse
import errno
import http.server
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

SEGMENTS = 60
BODY = 16 * 1024


def manifest(count):
    return ('<MPD mediaPresentationDuration="PT%dS"><Period><AdaptationSet>'
            '<Representation id="v" bandwidth="65536"><SegmentTemplate '
            'initialization="$RepresentationID$/init.mp4" '
            'media="$RepresentationID$/$Number%%04d$.m4s" duration="2"/>'
            '</Representation></AdaptationSet></Period></MPD>' % (2 * count)).encode()


class Origin:
    """The behaviour of the server, changed by the cases between runs."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = SEGMENTS
        self.body = BODY
        self.delay = 0.0          # seconds before each segment's body
        self.hold = False         # send half a body, then wait until released
        self.released = threading.Event()
        self.fail_first = {}      # path -> how many 503s before a 200
        self.requests = 0

    def segment(self, path):
        with self.lock:
            self.requests += 1
            left = self.fail_first.get(path, 0)
            if left:
                self.fail_first[path] = left - 1
                return 503
        return 200


def serve(origin):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.endswith(".mpd"):
                body = manifest(origin.count)
                return self.reply(200, body)
            status = origin.segment(self.path)
            if status != 200:
                return self.reply(status, b"busy")
            time.sleep(origin.delay)
            body = (self.path.encode() * (origin.body // len(self.path) + 1))[:origin.body]
            if not origin.hold:
                return self.reply(200, body)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                origin.released.wait(60)
                self.wfile.write(body[len(body) // 2:])
            except OSError:
                pass

        def reply(self, status, body):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that went away (cancelled, interrupted) is what some cases do

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def run_pipe(args, env=None, timeout=120):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=timeout, env=env)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def run_terminal(args, env, timeout=120):
    """Runs with standard output and error on a pseudo-terminal; returns (status, text)."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=follower, stderr=follower,
                            env=env, close_fds=True)
    os.close(follower)
    chunks = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([leader], [], [], 0.2)
        if ready:
            try:
                data = os.read(leader, 65536)
            except OSError as e:  # EIO: the other side closed
                if e.errno != errno.EIO:
                    raise
                break
            if not data:
                break
            chunks.append(data)
        elif proc.poll() is not None:
            break
    proc.wait(timeout=10)
    os.close(leader)
    return proc.returncode, b"".join(chunks).decode("utf-8", "replace")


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


def case_status_line(plenvik, origin, url, work):
    """On a terminal: one line redrawn in place with the counts, bytes, rate, time, the
    estimate and the retries; into a pipe: today's progress lines and no carriage return."""
    origin.delay = 0.05
    origin.fail_first = {"/vod/v/%04d.m4s" % n: 2 for n in (3, 4, 5)}
    out = os.path.join(work, "tty")
    status, text = run_terminal([plenvik, "-url", url, "-out", out, "-workers", "2"], env_with())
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
    status, text = run_terminal([plenvik, "-url", url, "-out", out], env_with())
    check(status == 0 and "this run: 0 fetched, %d already present, 0 failed; 0 B in" % (SEGMENTS + 1) in text,
          "a second run does not count the files present:\n%r" % text)

    # NO_COLOR and TERM=dumb: no escape sequence at all, the status line still redraws.
    for label, env in (("NO_COLOR", env_with(NO_COLOR="1")), ("TERM=dumb", env_with(TERM="dumb"))):
        status, text = run_terminal([plenvik, "-url", url, "-out", os.path.join(work, label)], env)
        check(status == 0, "%s run ended with %s" % (label, status))
        check("\x1b" not in text, "%s: an escape sequence in the output:\n%r" % (label, text))
        check("\r  [segment] " in text, "%s: no status line" % label)

    origin.delay = 0.0
    status, stdout, stderr = run_pipe([plenvik, "-url", url, "-out", os.path.join(work, "pipe")])
    check(status == 0, "pipe run ended with %s: %s" % (status, stderr))
    check("\r" not in stdout and "retrying" not in stdout and "estimated size" not in stdout,
          "terminal output in a pipe:\n%s" % stdout)
    lines = [l for l in stdout.splitlines() if l.startswith("  [segment]")]
    check(lines == ["  [segment] 25/61 done", "  [segment] 50/61 done", "  [segment] 61/61 done"],
          "the pipe's progress lines changed: %r" % lines)


def interrupted_run(plenvik, origin, url, out, signals):
    """Starts a copy whose bodies hang half-way, sends `signals` once .part files exist, and
    returns (status, stdout, stderr, seconds from the first signal to the end)."""
    origin.hold = True
    origin.released.clear()
    proc = subprocess.Popen([plenvik, "-url", url, "-out", out, "-workers", "4"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and len(part_files(out)) < 4:
        time.sleep(0.05)
    check(len(part_files(out)) >= 4, "no transfer under way to interrupt")
    sent = time.monotonic()
    for sig in signals:
        proc.send_signal(sig)
        time.sleep(0.02)
    try:
        stdout, stderr = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        origin.released.set()
        raise Failed("the interrupted run did not end within 20 s")
    took = time.monotonic() - sent
    origin.released.set()
    origin.hold = False
    return proc.returncode, stdout.decode("utf-8", "replace"), stderr.decode("utf-8", "replace"), took


def case_interrupt(plenvik, origin, url, work):
    """Ctrl-C: no new transfer, the running ones cancelled with their .part files, the counts,
    the message and status 130; a rerun completes the copy. SIGTERM does the same, and a second
    interrupt ends the process at once."""
    origin.delay = 0.0
    for name, signals in (("int", [signal.SIGINT]), ("term", [signal.SIGTERM])):
        out = os.path.join(work, "interrupt-" + name)
        status, stdout, stderr, took = interrupted_run(plenvik, origin, url, out, signals)
        check(status == 130, "%s: status %s, not 130:\n%s\n%s" % (name, status, stdout, stderr))
        check(took < 5, "%s: the interrupted run took %.1f s to end" % (name, took))
        found = re.search(r"^plenvik: interrupted: (\d+) files not fetched; run the same command "
                          r"again to fetch them$", stderr, re.M)
        check(found and int(found.group(1)) >= 4, "%s: no interrupt message:\n%s" % (name, stderr))
        check("failed" not in stderr, "%s: cancelled files reported as failures:\n%s" % (name, stderr))
        check(re.search(r"this run: \d+ fetched, 0 already present, 0 failed, %s not fetched" % found.group(1), stdout),
              "%s: no counts:\n%s" % (name, stdout))
        check("the copy is incomplete: %s files missing" % found.group(1) in stdout,
              "%s: the entry line does not say the copy is incomplete:\n%s" % (name, stdout))
        check(part_files(out) == [], "%s: .part files left: %s" % (name, part_files(out)))
        status, stdout, stderr = run_pipe([plenvik, "-url", url, "-out", out])
        check(status == 0 and "(rewritten, locally playable)" in stdout,
              "%s: the rerun did not complete the copy: %s\n%s" % (name, status, stderr))
        check(len(media_files(out)) == SEGMENTS + 1, "%s: the rerun's copy lacks files" % name)

    out = os.path.join(work, "interrupt-twice")
    status, stdout, stderr, took = interrupted_run(plenvik, origin, url, out,
                                                   [signal.SIGINT, signal.SIGINT])
    check(status == 130, "a second interrupt: status %s, not 130" % status)
    check(took < 5, "a second interrupt: the run took %.1f s to end" % took)


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode == 0, done.stdout.decode(errors="replace").strip()


def case_full_disk(plenvik, origin, url, work):
    """A file system with no room left ends the download phase at once: one clear error, no
    .part file, no retries; a rerun with room completes the copy."""
    if os.geteuid() != 0:
        return "SKIP: not root, so no small file system can be mounted"
    mountpoint = os.path.join(work, "small")
    ok, why = mount_tmpfs(mountpoint, "256k")
    if not ok:
        return "SKIP: cannot mount a tmpfs here (%s)" % why
    try:
        origin.delay = 0.0
        origin.body = 64 * 1024   # 61 files of 64 KiB need about 4 MB
        origin.requests = 0
        out = os.path.join(mountpoint, "copy")
        status, stdout, stderr = run_pipe([plenvik, "-url", url, "-out", out])
        check(status == 1, "full disk: status %s, not 1:\n%s\n%s" % (status, stdout, stderr))
        found = re.search(r"^plenvik: the download stopped: the output directory's file system "
                          r"takes no more data \((.*)\); (\d+) of %d files not fetched; make room "
                          r"and run the same command again to fetch them$" % (SEGMENTS + 1), stderr, re.M)
        check(found, "full disk: no clear error:\n%s" % stderr)
        check("no space left on device" in found.group(1), "full disk: the cause is not named: %s" % found.group(1))
        check(int(found.group(2)) > 0, "full disk: nothing missing?")
        check("failed:" not in stderr, "full disk: files reported as failures:\n%s" % stderr)
        check(origin.requests <= SEGMENTS + 1, "full disk: %d requests for %d files: failures were retried"
              % (origin.requests, SEGMENTS + 1))
        check(part_files(out) == [], "full disk: .part files left: %s" % part_files(out))
        subprocess.run(["mount", "-o", "remount,size=16m", mountpoint], check=True)
        status, stdout, stderr = run_pipe([plenvik, "-url", url, "-out", out])
        check(status == 0 and "(rewritten, locally playable)" in stdout,
              "full disk: the rerun with room did not complete the copy: %s\n%s" % (status, stderr))
        check(len(media_files(out)) == SEGMENTS + 1, "full disk: the rerun's copy lacks files")
    finally:
        origin.body = BODY
        subprocess.run(["umount", mountpoint])
    return None


CASES = {"status-line": case_status_line, "interrupt": case_interrupt, "full-disk": case_full_disk}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plenvik", required=True)
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    args = parser.parse_args()
    origin = Origin()
    server = serve(origin)
    url = "http://127.0.0.1:%d/vod/manifest.mpd" % server.server_address[1]
    failures = skipped = passed = 0
    with tempfile.TemporaryDirectory(prefix="plenvik-progress-") as work:
        for name in args.case or sorted(CASES):
            try:
                note = CASES[name](os.path.abspath(args.plenvik), origin, url, os.path.join(work, name))
            except Failed as e:
                print("FAIL %s: %s" % (name, e))
                failures += 1
                continue
            if note:
                print("SKIP %s: %s" % (name, note[len("SKIP: "):]))
                skipped += 1
            else:
                print("PASS %s" % name)
                passed += 1
    server.shutdown()
    print("%d passed, %d failed, %d skipped" % (passed, failures, skipped))
    if failures:
        return 1
    return 77 if passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
