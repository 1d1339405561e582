#!/usr/bin/env python3
"""What every end-to-end driver shares: how the tool is run, the servers, scratch directories,
what a case needs, and one rule for how a run of cases ends.

A driver states its cases as a table, each with what it needs (`Need`: ffmpeg, nginx,
Chromium, ...), and hands them to `run_cases`, or reports them one by one to a `Tally` when one
pass judges many at once. A case whose needs are missing, or that raises `Skip`, is a visible
skip with its reason. The exit status is the same for every driver:

- 1 when any case failed;
- 77 when every case was skipped (ctest shows a skip);
- 0 otherwise: every case that could run passed, and each skip is printed with its reason.

With CI=true a skip is a failure, since there a missing tool means a broken install step,
unless the case says why it may skip even there (`Case.ci_skip`, `Skip(..., ci=...)`): a mount
that a container cannot make, say.

The tool: the binary given with --plenvik, or the command that PLENVIK_COMMAND names in its
place, its words separated by blanks ("wine /path/build-win/plenvik.exe" runs the Windows exe
under wine against the same loopback servers). PLENVIK_WINDOWS_PATHS=1 then hands the tool its
paths in Windows form (Z: is the root of the file system under wine). PLENVIK_REFERENCE names a
second build (the Linux one) whose copy, or whose server's answers, a driver may compare the
tool's with. `Tool.serve` runs the tool's own server (-serve) until a case stops it.

Run as a program it serves the C++ tests and the scripts:
    harness.py nginx [--workdir DIR] [--limit-rate N] [--port P] ROOT [[--port P] ROOT ...]
        serves each ROOT on its own loopback port until SIGTERM or SIGINT; prints one line
        "http://127.0.0.1:PORT/ ROOT" per root once all of them accept connections;
    harness.py tool-command --plenvik BINARY
        prints how the tool is run: "paths windows" or "paths native", then one word a line;
    harness.py npm-ci DIR
        installs the npm packages pinned in DIR (the browser players, the independent reader),
        or skips (77) without node and npm.
"""

import argparse
import asyncio
import contextlib
import errno
import functools
import http.server
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Callable, Dict, Iterator, List, Optional, Sequence, Tuple

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SKIPPED_EXIT = 77  # ctest shows a skip, not a pass


def in_ci() -> bool:
    return os.environ.get("CI", "").strip().lower() in ("true", "1", "yes")


def patience(seconds: float) -> float:
    """A time bound of a test (how long a run may take before it counts as hung, how soon a
    stop must take effect) as this machine wants it. The defaults leave room for a machine
    busy with other builds and tests; PLENVIK_TEST_PATIENCE scales every bound (2: twice as
    long) for one slower still."""
    try:
        scale = float(os.environ.get("PLENVIK_TEST_PATIENCE", "") or 1)
    except ValueError:
        scale = 1.0
    return seconds * (scale if scale > 0 else 1.0)


# ---------------------------------------------------------------------------------------------
# What a case needs


@dataclass(frozen=True)
class Need:
    """Something a case needs from this machine; `problem` says what is missing, or None."""

    name: str
    problem: Callable[[], Optional[str]]


def program(name: str, installed_by: str = "scripts/install-deps") -> Need:
    """A program found on PATH."""
    return Need(name, lambda: None if shutil.which(name) else "%s not found on PATH (%s installs it)" % (name, installed_by))


FFMPEG = program("ffmpeg")
NGINX = program("nginx")
NODE = program("node")
NPM = program("npm")
CHROMIUM = program("chromium")
BROWSER_DIR = os.path.join(REPO, "tests", "browser")


def _players_problem() -> Optional[str]:
    lacking = [m for m in ("dashjs", "shaka-player", "playwright-core")
               if not os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", m))]
    return None if not lacking else "%s not installed (npm ci in %s; the browser_player_setup test runs it)" % (
        ", ".join(lacking), BROWSER_DIR)


PLAYERS = Need("the browser players", _players_problem)
# The browser suites play copies in dash.js and Shaka Player in headless Chromium.
BROWSER = (NODE, CHROMIUM, PLAYERS)


def missing(needs: Sequence[Need]) -> List[str]:
    """What of `needs` this machine lacks, each said once."""
    found: List[str] = []
    for need in needs:
        problem = need.problem()
        if problem and problem not in found:
            found.append(problem)
    return found


# ---------------------------------------------------------------------------------------------
# Cases and the exit rule


class Failure(Exception):
    """A case found the product wrong; the text says how."""


class Skip(Exception):
    """A case that cannot run here; the text says why. `ci`, when given, says why it may skip
    under CI=true too."""

    def __init__(self, reason: str, ci: Optional[str] = None):
        super().__init__(reason)
        self.ci = ci


def check(condition: bool, message: str) -> None:
    if not condition:
        raise Failure(message)


class Tally:
    """The verdicts of one driver's cases, printed as they come, and the exit status."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.passed = self.failed = self.skipped = self.expected = 0

    def _say(self, text: str) -> None:
        print(text, flush=True)

    def ok(self, name: str, took: Optional[float] = None, note: str = "") -> None:
        with self.lock:
            self.passed += 1
            self._say("[       OK ] %s%s%s" % (name, " (%.1f s)" % took if took is not None else "", note))

    def fail(self, name: str, problems: str, took: Optional[float] = None) -> None:
        with self.lock:
            self.failed += 1
            self._say("%s\n[  FAILED  ] %s%s" % (problems.rstrip("\n"), name,
                                                 " (%.1f s)" % took if took is not None else ""))

    def skip(self, name: str, reason: str, ci: Optional[str] = None) -> None:
        """A case that did not run; under CI=true a failure unless `ci` says why it may skip."""
        with self.lock:
            if in_ci() and not ci:
                self.failed += 1
                self._say("[  FAILED  ] %s: skipped under CI=true, where it must run: %s" % (name, reason))
            else:
                self.skipped += 1
                self._say("[ SKIPPED  ] %s: %s%s" % (name, reason, " (may skip in CI: %s)" % ci if ci and in_ci() else ""))

    def expected_failure(self, name: str, problems: str, why: str) -> None:
        """A failure listed as known: its problems are printed, it fails nothing."""
        with self.lock:
            self.expected += 1
            self._say("%s\n[  XFAIL   ] %s: expected: %s" % (problems.rstrip("\n"), name, why))

    def status(self) -> int:
        """Prints the closing line and returns the exit status."""
        if self.expected:
            print("%d expected failures" % self.expected)
        print("%d passed, %d failed, %d skipped" % (self.passed, self.failed, self.skipped), flush=True)
        if self.failed:
            return 1
        if self.passed == 0 and self.expected == 0:
            return SKIPPED_EXIT
        return 0


@dataclass
class Case:
    """One row of a driver's table: its name, what it needs, and what runs it (raising Failure
    or Skip). `expected` names a known failure; `ci_skip` says why it may skip under CI=true."""

    name: str
    body: Callable[[], None]
    needs: Sequence[Need] = ()
    expected: Optional[str] = None
    ci_skip: Optional[str] = None


def selected(cases: List[Case], only: Optional[List[str]]) -> List[Case]:
    """The cases whose name contains one of the texts of --only; all without it."""
    return [c for c in cases if not only or any(o in c.name for o in only)]


def run_cases(cases: List[Case], tally: Optional[Tally] = None, jobs: int = 1,
              setup: Optional[Callable[[], None]] = None) -> int:
    """Runs every case whose needs are met, `jobs` at a time; `setup` runs once before the first
    of them (its failure fails them all). Returns the exit status."""
    tally = tally or Tally()
    runnable = []
    for case in cases:
        lacking = missing(case.needs)
        if lacking:
            tally.skip(case.name, "; ".join(lacking), case.ci_skip)
        else:
            runnable.append(case)
    if runnable and setup is not None:
        try:
            setup()
        except Exception as e:  # noqa: BLE001 - every case must hear of it
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            for case in runnable:
                tally.fail(case.name, "the suite's set-up failed: " + detail)
            return tally.status()

    def one(case: Case) -> None:
        if jobs == 1:
            print("[ RUN      ] %s" % case.name, flush=True)
        began = time.monotonic()
        try:
            case.body()
        except Skip as e:
            tally.skip(case.name, str(e), e.ci or case.ci_skip)
            return
        except Failure as e:
            problems = str(e)
        except Exception:  # noqa: BLE001 - a driver's own fault fails its case, not the run
            problems = traceback.format_exc()
        else:
            note = " (listed as an expected failure: it passes now, remove the entry)" if case.expected else ""
            tally.ok(case.name, time.monotonic() - began, note)
            return
        if case.expected:
            tally.expected_failure(case.name, problems, case.expected)
        else:
            tally.fail(case.name, problems, time.monotonic() - began)

    if jobs <= 1:
        for case in runnable:
            one(case)
    else:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(one, runnable))
    return tally.status()


def arguments(description: str, tool: bool = True) -> argparse.ArgumentParser:
    """The options every driver takes: --plenvik, --only (repeatable) and --keep."""
    parser = argparse.ArgumentParser(description=description)
    if tool:
        parser.add_argument("--plenvik", required=True, help="the built binary")
    parser.add_argument("--only", action="append", help="run only cases whose name contains this text")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    return parser


def main(body: Callable[[], int]) -> None:
    """Runs a driver: ctest ends a test that runs too long with SIGTERM, which unwinds here so
    that every server is stopped and every scratch directory removed."""
    def interrupted(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, interrupted)
    sys.exit(body())


@contextlib.contextmanager
def scratch(prefix: str, keep: bool = False) -> Iterator[str]:
    """A private scratch directory, removed afterwards unless kept (--keep)."""
    path = tempfile.mkdtemp(prefix=prefix)
    try:
        yield path
    finally:
        if keep:
            print("scratch kept in %s" % path)
        else:
            shutil.rmtree(path, ignore_errors=True)


# The tool's record of what it fetched into a copy, at the copy's top: the tool's own, not the
# copy's, and its lines stand in the order the files ended.
RECORD = "plenvik-record.txt"


def files_below(root: str) -> List[str]:
    """Every file of the copy below root (not the tool's record), as sorted slash-separated
    relative paths."""
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root).replace(os.sep, "/") for n in names
                  if not (folder == root and n == RECORD)]
    return sorted(found)


def tree_differences(mine: str, theirs: str) -> List[str]:
    """Where two copies differ: files only in one of them, and files whose bytes differ."""
    a, b = files_below(mine), files_below(theirs)
    problems = ["only in the tool's copy: " + f for f in sorted(set(a) - set(b))]
    problems += ["only in the reference copy: " + f for f in sorted(set(b) - set(a))]
    for f in sorted(set(a) & set(b)):
        with open(os.path.join(mine, f), "rb") as x, open(os.path.join(theirs, f), "rb") as y:
            if x.read() != y.read():
                problems.append("different bytes: " + f)
    return problems


# ---------------------------------------------------------------------------------------------
# The tool


@dataclass
class Run:
    """How one run of a program ended."""

    command: List[str]
    returncode: int
    stdout: str
    stderr: str

    def describe(self, tail: int = 0) -> str:
        out, err = (self.stdout[-tail:], self.stderr[-tail:]) if tail else (self.stdout, self.stderr)
        return "%s\nexit status %d\n--- stdout\n%s--- stderr\n%s" % (" ".join(self.command), self.returncode, out, err)


ENTRY_LINE = re.compile(r"^  entry: (.*)  \(rewritten", re.M)


class Tool:
    """The tool under test: the built binary, or the command PLENVIK_COMMAND names."""

    def __init__(self, binary: str, words: Optional[List[str]] = None):
        custom = os.environ.get("PLENVIK_COMMAND", "").strip()
        self.custom = words is None and bool(custom)
        if words is not None:
            self.words = words
        else:
            self.words = custom.split() if custom else [os.path.abspath(binary)]
        self.windows_paths = words is None and os.environ.get("PLENVIK_WINDOWS_PATHS", "") not in ("", "0")

    def problem(self) -> Optional[str]:
        """What of the command cannot be found, or None."""
        first = self.words[0]
        if self.custom:
            if shutil.which(first) is None:
                return "%s (of PLENVIK_COMMAND) not found" % first
            lacking = [w for w in self.words[1:] if w.lower().endswith(".exe") and not os.path.isfile(w)]
            return "%s (of PLENVIK_COMMAND) not found" % lacking[0] if lacking else None
        return None if os.access(first, os.X_OK) else "%s not found: build the tool first" % first

    def need(self) -> Need:
        return Need("the tool", self.problem)

    def native_only(self, what: str) -> None:
        """Skips a case that runs only the native build (a script, a terminal, a signal), when
        PLENVIK_COMMAND names another; that skip is one CI may make too."""
        if self.custom:
            raise Skip("PLENVIK_COMMAND runs another build: %s" % what, ci="it concerns the native build alone")

    def path(self, path: str) -> str:
        """A path of this machine in the form the tool is given it."""
        if not self.windows_paths:
            return path
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def shown_entry(self, out: str, local: str) -> str:
        """The summary's entry path for the output directory `out` (as given to the tool by
        path()) and the slash-separated local path of the top manifest."""
        if not self.windows_paths:
            return out + "/" + local
        return out.rstrip("\\") + "\\" + local.replace("/", "\\")

    def entry(self, stdout: str, out: str) -> Optional[str]:
        """The slash-separated path below `out` (a path of this machine) of the top manifest that
        the summary's entry line names, or None when it names no file in `out`."""
        found = ENTRY_LINE.search(stdout)
        prefix = self.shown_entry(self.path(out), "")
        if not found or not found.group(1).startswith(prefix):
            return None
        return found.group(1)[len(prefix):].replace("\\", "/")

    def command(self, args: Sequence[str]) -> List[str]:
        return self.words + list(args)

    def run(self, args: Sequence[str], timeout: float, env: Optional[Dict[str, str]] = None,
            cwd: Optional[str] = None) -> Run:
        """Runs the tool to its end; a run past `timeout` is a Failure, not a stuck suite."""
        cmd = self.command(args)
        try:
            done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env, cwd=cwd,
                                  stdin=subprocess.DEVNULL, errors="replace")
        except subprocess.TimeoutExpired as e:
            raise Failure("%s did not finish within %.0f s\n%s" % (" ".join(cmd), timeout, _text(e.stdout)))
        return Run(cmd, done.returncode, done.stdout, done.stderr)

    def start(self, args: Sequence[str], **popen) -> subprocess.Popen:
        """Starts the tool; standard input is /dev/null unless given."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.command(args), **popen)

    def on_terminal(self, args: Sequence[str], env: Dict[str, str], timeout: float = 120) -> Tuple[int, str]:
        """Runs with standard output and error on a pseudo-terminal; returns (status, text)."""
        leader, follower = pty.openpty()
        proc = subprocess.Popen(self.command(args), stdin=subprocess.DEVNULL, stdout=follower, stderr=follower,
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
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=10)
        os.close(leader)
        return proc.returncode, b"".join(chunks).decode("utf-8", "replace")

    def reference(self) -> Optional["Tool"]:
        """The build named by PLENVIK_REFERENCE, whose copy the tool's copy must equal file by
        file; None when it is not set."""
        other = os.environ.get("PLENVIK_REFERENCE", "").strip()
        return Tool(other, [os.path.abspath(other)]) if other else None

    def serve(self, folder: str, listen: Optional[str] = "127.0.0.1:0") -> "Serving":
        """`-serve folder` running, with `-listen listen` unless None (the tool's default)."""
        return Serving(self, folder, listen)


SERVING_LINE = re.compile(r"^serving .* at http://([^/\s]+):(\d+)/  ")


class Serving:
    """The tool's own server (`-serve FOLDER`), running until it is stopped or interrupted, and
    at the latest when the `with` block ends. Its first line tells where it listens: `port` and
    `origin` ("http://HOST:PORT") are read from it, or None when it printed no such line."""

    def __init__(self, tool: Tool, folder: str, listen: Optional[str]):
        args = ["-serve", tool.path(folder)] + (["-listen", listen] if listen is not None else [])
        self.command = tool.command(args)
        # Unbuffered: the first line is read here, the rest by communicate(), which reads the
        # pipe itself.
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, bufsize=0)
        self.head = b""
        ready, _, _ = select.select([self.process.stdout], [], [], patience(60))  # wine starts slowly
        if ready:
            self.head = self.process.stdout.readline()
        self.first = self.head.decode("utf-8", "replace").rstrip("\n")
        found = SERVING_LINE.match(self.first)
        self.port = int(found.group(2)) if found else None
        self.origin = "http://%s:%s" % found.groups() if found else None

    def stop(self) -> Run:
        """Kills the server; how it ended and all it printed."""
        if self.process.poll() is None:
            self.process.kill()
        return self._ended()

    def interrupt(self) -> Run:
        """Ctrl-C (wine hands SIGINT to a Windows program as its Ctrl-C); how the server ended
        and all it printed. A server still running after that is killed, and a Failure."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            return self._ended()
        except subprocess.TimeoutExpired:
            ended = self.stop()
            raise Failure("the server did not end on Ctrl-C:\n" + ended.describe())

    def _ended(self) -> Run:
        out, err = self.process.communicate(timeout=patience(30))
        return Run(self.command, self.process.returncode, (self.head + out).decode("utf-8", "replace"),
                   err.decode("utf-8", "replace"))

    def __enter__(self) -> "Serving":
        return self

    def __exit__(self, *exc) -> None:
        if self.process.returncode is None:
            self.stop()


def _text(data) -> str:
    if data is None:
        return ""
    return data.decode("utf-8", "replace") if isinstance(data, bytes) else data


# ---------------------------------------------------------------------------------------------
# Servers


def free_ports(count: int) -> List[int]:
    """Ports that were free a moment ago on 127.0.0.1 (the kernel picks them)."""
    sockets, ports = [], []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
            ports.append(s.getsockname()[1])
    finally:
        for s in sockets:
            s.close()
    return ports


def _die_with_parent() -> None:
    """Runs in the child before exec: a server must not outlive a caller that was killed."""
    try:
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


@dataclass
class Request:
    port: int
    method: str
    uri: str  # as the client wrote it (percent-escapes kept)
    status: int
    body_bytes: int


TYPES = "application/dash+xml mpd; video/mp4 mp4 m4s; application/xml xml;"
# The access log: one tab-separated line per request, read back by requests() here and by
# NginxHost::requests() in tests/support/nginx_host.cpp.
LOG_FORMAT = "$server_port\\t$request_method\\t$request_uri\\t$status\\t$body_bytes_sent"
NGINX_START_TIMEOUT = 15.0


@dataclass(frozen=True)
class Tuning:
    """What differs between the servers of the tests and of the benchmark; the rest of every
    configuration (paths, server blocks, pacing) is written once, by nginx_config()."""

    process: str = "master_process off;\nworker_processes 1;\n"
    error_level: str = "warn"
    worker_connections: int = 512
    types: str = TYPES
    access_log: bool = True
    http: str = "  sendfile on;\n  keepalive_requests 10000;\n"  # further http-level lines
    listen: str = ""  # parameters after a listen address
    server: str = "    server_name localhost;\n"  # further server-level lines


# Paths a host answers with a redirect: port -> [(path, absolute target URL)].
Redirects = Dict[int, List[Tuple[str, str]]]


def nginx_config(workdir: str, roots: Dict[int, str], limit_rate: Optional[int] = None,
                 tuning: Tuning = Tuning(), redirects: Optional[Redirects] = None) -> str:
    """The nginx configuration serving each root on its own 127.0.0.1 port, every path it
    writes inside workdir; limit_rate paces each response (bytes per second); each of
    redirects answers 302 with its target."""
    rate = "      limit_rate %d;\n" % limit_rate if limit_rate else ""

    def moved(port: int) -> str:
        return "".join("    location = %s { return 302 %s; }\n" % (path, target)
                       for path, target in (redirects or {}).get(port, []))

    servers = "".join(
        "  server {\n"
        "    listen 127.0.0.1:%d%s;\n"
        "%s"
        "    root \"%s\";\n"
        "%s"
        "    location / {\n%s    }\n"
        "  }\n" % (port, " " + tuning.listen if tuning.listen else "", tuning.server, root, moved(port), rate)
        for port, root in roots.items())
    log = ("  log_format e2e '%s';\n  access_log \"%s/access.log\" e2e;\n" % (LOG_FORMAT, workdir)
           if tuning.access_log else "  access_log off;\n")
    temps = "".join("  %s_temp_path \"%s/%s\";\n" % (t, workdir, t)
                    for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (
        "daemon off;\n"
        "%(process)s"
        "pid \"%(d)s/nginx.pid\";\n"
        "error_log \"%(d)s/error.log\" %(level)s;\n"
        "events { worker_connections %(connections)d; }\n"
        "http {\n"
        "  types { %(types)s }\n"
        "  default_type application/octet-stream;\n"
        "%(http)s"
        "%(log)s"
        "%(temps)s"
        "%(servers)s"
        "}\n" % {"d": workdir, "process": tuning.process, "level": tuning.error_level,
                  "connections": tuning.worker_connections, "types": tuning.types,
                  "http": tuning.http, "log": log, "temps": temps, "servers": servers})


class Nginx:
    """nginx on loopback, each document root on its own 127.0.0.1 port, standing for several
    web servers. Config, pid, logs and temporary paths all live in `workdir`; the server runs in
    the foreground as a child of the caller and is stopped when the `with` block ends. The
    access log is tab-separated so that tests can list the requests each host received.

    limit_rate (bytes per second and connection), when given, slows every response down so
    that a client can be interrupted in the middle of a transfer.
    """

    def __init__(self, workdir: str, roots: Dict[int, str], limit_rate: Optional[int] = None,
                 tuning: Optional[Tuning] = None, redirects: Optional[Redirects] = None):
        self.workdir = workdir
        self.roots = roots
        self.limit_rate = limit_rate
        self.tuning = tuning or Tuning()
        self.redirects = redirects
        self.access_log = os.path.join(workdir, "access.log")
        self.error_log = os.path.join(workdir, "error.log")
        self.process: Optional[subprocess.Popen] = None

    def config(self) -> str:
        return nginx_config(self.workdir, self.roots, self.limit_rate, self.tuning, self.redirects)

    def start(self) -> "Nginx":
        binary = shutil.which("nginx")
        if binary is None:
            raise Skip(NGINX.problem() or "nginx not found")
        os.makedirs(self.workdir, exist_ok=True)
        conf = os.path.join(self.workdir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(self.config())
        self.process = subprocess.Popen(
            [binary, "-p", self.workdir + "/", "-c", conf, "-e", self.error_log],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=_die_with_parent,
        )
        deadline = time.monotonic() + NGINX_START_TIMEOUT
        waiting = set(self.roots)
        while waiting:
            if self.process.poll() is not None:
                err = self.process.stderr.read().decode(errors="replace")
                raise RuntimeError("nginx exited at start (%d): %s%s" % (self.process.returncode, err, self.errors()))
            for port in list(waiting):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                    waiting.discard(port)
                except OSError:
                    pass
            if waiting and time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("nginx does not listen on %s" % sorted(waiting))
            if waiting:
                time.sleep(0.05)
        return self

    def stop(self) -> None:
        p, self.process = self.process, None
        if p is None or p.poll() is not None:
            return
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

    def __enter__(self) -> "Nginx":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def errors(self) -> str:
        try:
            with open(self.error_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def requests(self) -> List[Request]:
        """Every request logged so far, oldest first."""
        result = []
        try:
            with open(self.access_log, errors="replace") as f:
                for line in f:
                    port, method, uri, status, size = line.rstrip("\n").split("\t")
                    result.append(Request(int(port), method, uri, int(status), int(size)))
        except FileNotFoundError:
            pass
        return result


class HttpServer:
    """A Python HTTP server on a loopback port, on threads of its own, for origins whose answers
    a test decides (faults, a live clock, a directory): started and stopped by `with`."""

    def __init__(self, handler, port: int = 0):
        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client that went away (cancelled, interrupted) is what some cases do

        self.server = Server(("127.0.0.1", port), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def port(self) -> int:
        return self.server.server_address[1]

    @property
    def base(self) -> str:
        return "http://127.0.0.1:%d" % self.port

    def __enter__(self) -> "HttpServer":
        self.thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that keeps the test's output free of its access log."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args) -> None:
        pass

    def reply(self, status: int, body: bytes, headers: Optional[Dict[str, str]] = None) -> None:
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


def static_server(root: str) -> HttpServer:
    """Serves the files below `root` as a plain static server does."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args) -> None:
            pass

    return HttpServer(functools.partial(Quiet, directory=root))


class FaultOrigin:
    """An origin whose faults the cases change between runs: every GET is answered by
    `answer(path)` (status and body), after `delay` seconds for the paths `slow` picks; the
    first `fail_first[path]` requests of a path get 503; with `hold`, a body stops half-way
    until `released` is set. Counts the requests it answers."""

    def __init__(self, answer: Callable[[str], Tuple[int, bytes]], slow: Callable[[str], bool] = lambda p: True):
        self.answer = answer
        self.slow = slow
        self.lock = threading.Lock()
        self.delay = 0.0
        self.hold = False
        self.released = threading.Event()
        self.fail_first: Dict[str, int] = {}
        self.requests = 0
        self.server = HttpServer(self._handler())

    def url(self, path: str) -> str:
        return self.server.base + path

    def _refused(self, path: str) -> bool:
        with self.lock:
            self.requests += 1
            left = self.fail_first.get(path, 0)
            if left:
                self.fail_first[path] = left - 1
            return left > 0

    def _handler(self):
        origin = self

        class Handler(QuietHandler):
            def do_GET(self):
                if origin._refused(self.path):
                    return self.reply(503, b"busy")
                status, body = origin.answer(self.path)
                if status == 200 and origin.slow(self.path):
                    time.sleep(origin.delay)
                if status != 200 or not origin.hold or not origin.slow(self.path):
                    return self.reply(status, body)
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

        return Handler

    def __enter__(self) -> "FaultOrigin":
        self.server.__enter__()
        return self

    def __exit__(self, *exc) -> None:
        self.released.set()
        self.server.__exit__(*exc)


class AsyncServer:
    """A loopback server of asyncio streams on a thread of its own, for origins that must answer
    thousands of requests a second (http.server answers a few hundred): `serve(reader, writer)`
    handles one connection."""

    def __init__(self, serve):
        self.serve = serve
        self.loop = asyncio.new_event_loop()
        self.server: Optional[asyncio.AbstractServer] = None
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)

    @property
    def url(self) -> str:
        return "http://127.0.0.1:%d" % self.server.sockets[0].getsockname()[1]

    def __enter__(self) -> "AsyncServer":
        self.thread.start()
        started = asyncio.run_coroutine_threadsafe(asyncio.start_server(self.serve, "127.0.0.1", 0), self.loop)
        self.server = started.result(timeout=10)
        return self

    def __exit__(self, *exc) -> None:
        async def close() -> None:
            self.server.close()
            await self.server.wait_closed()
        asyncio.run_coroutine_threadsafe(close(), self.loop).result(timeout=10)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(timeout=10)
        self.loop.close()


# ---------------------------------------------------------------------------------------------
# As a program


def serve_nginx(argv: List[str]) -> int:
    """nginx [--workdir DIR] [--limit-rate N] [--port P] ROOT [[--port P] ROOT ...]"""
    roots: Dict[int, str] = {}
    port, workdir, limit_rate = None, None, None
    try:
        while argv:
            arg = argv.pop(0)
            if arg == "--port":
                port = int(argv.pop(0))
            elif arg == "--workdir":
                workdir = os.path.abspath(argv.pop(0))
            elif arg == "--limit-rate":
                limit_rate = int(argv.pop(0))
            else:
                roots[port if port is not None else free_ports(1)[0]] = os.path.abspath(arg)
                port = None
    except (IndexError, ValueError):
        roots = {}
    if not roots:
        print("usage: harness.py nginx [--workdir DIR] [--limit-rate N] [--port P] ROOT [[--port P] ROOT ...]",
              file=sys.stderr)
        return 2
    if shutil.which("nginx") is None:
        print(NGINX.problem(), file=sys.stderr)
        return SKIPPED_EXIT

    def stop(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, stop)
    own = workdir is None
    work = workdir or tempfile.mkdtemp(prefix="plenvik-nginx-")
    try:
        with Nginx(work, roots, limit_rate) as server:
            for p, root in server.roots.items():
                print("http://127.0.0.1:%d/ %s" % (p, root), flush=True)
            server.process.wait()
    except KeyboardInterrupt:
        pass
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        if own:
            shutil.rmtree(work, ignore_errors=True)
    return 0


def npm_ci(folder: str) -> int:
    """npm ci in `folder`: what its package-lock.json pins, with no install scripts (so no
    browser download)."""
    def install() -> None:
        done = subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund"], cwd=folder,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=280)
        check(done.returncode == 0, "npm ci failed (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr))

    name = "npm_packages_of_" + os.path.basename(os.path.abspath(folder))
    return run_cases([Case(name, install, needs=(NODE, NPM))])


def cli() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=("nginx", "tool-command", "npm-ci"))
    parser.add_argument("rest", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.what == "nginx":
        return serve_nginx(args.rest)
    if args.what == "npm-ci":
        if len(args.rest) != 1:
            parser.error("npm-ci takes one folder")
        return npm_ci(args.rest[0])
    inner = argparse.ArgumentParser(prog="harness.py tool-command")
    inner.add_argument("--plenvik", required=True)
    tool = Tool(inner.parse_args(args.rest).plenvik)
    print("paths windows" if tool.windows_paths else "paths native")
    print("\n".join(tool.words))
    return 0


if __name__ == "__main__":
    sys.exit(cli())
