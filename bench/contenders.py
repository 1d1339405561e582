"""The downloaders compared, how one timed run of each is made, and how its output is checked.

Each contender gets the same media files: plenvik finds them from the manifest, the others get
the list the generator wrote. All use 16 concurrent transfers. A run's wall time is taken
around the child, its CPU time (user + sys, waited-for descendants included) from wait4(), and
its peak RSS from /usr/bin/time: a child forked by this Python process would inherit the
parent's RSS as its high-water mark, while one forked by the small time process does not. For a
tree of processes the peak RSS is that of the largest single process, not the sum.
"""

import os
import random
import re
import shutil
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import List, Optional

from presentation import Presentation

CONCURRENCY = 16


@dataclass
class Sample:
    wall_s: float
    user_s: float
    sys_s: float
    maxrss_kib: int
    status: int
    timed_out: bool = False
    verdict: Optional[str] = None  # None when the output checked out

    @property
    def cpu_s(self) -> float:
        return self.user_s + self.sys_s

    @property
    def ok(self) -> bool:
        return self.verdict is None


TIME = "/usr/bin/time"


def with_peak_rss(argv: List[str], rss_file: str) -> List[str]:
    return [TIME, "-f", "%M", "-o", rss_file] + argv


def read_peak_rss_kib(rss_file: str) -> int:
    """The last line /usr/bin/time wrote (a line about a signal may come before it)."""
    try:
        with open(rss_file) as f:
            lines = f.read().split()
        return int(lines[-1]) if lines else 0
    except (OSError, ValueError):
        return 0


def run_measured(argv: List[str], stdout_path: str, stderr_path: str, timeout_s: float) -> Sample:
    """Runs argv in a session of its own, so a timeout or an interrupt can end all of its processes."""
    rss_file = stdout_path + ".rss"
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        start = time.monotonic()
        p = subprocess.Popen(with_peak_rss(argv, rss_file), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             start_new_session=True)
        expired = threading.Event()

        def expire() -> None:
            expired.set()
            kill_group(p.pid)
        timer = threading.Timer(timeout_s, expire)
        timer.start()
        try:
            _, status, usage = os.wait4(p.pid, 0)
        except BaseException:
            kill_group(p.pid)
            os.waitpid(p.pid, 0)
            p.returncode = -9
            raise
        finally:
            timer.cancel()
        wall = time.monotonic() - start
        p.returncode = os.waitstatus_to_exitcode(status)
    return Sample(wall, usage.ru_utime, usage.ru_stime, read_peak_rss_kib(rss_file), p.returncode, expired.is_set())


def kill_group(pgid: int) -> None:
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Contender:
    name = ""

    def prepare(self, pres: Presentation, outdir: str, inputs: str) -> None:
        """Writes whatever input the tool reads; outdir is where every run of it writes."""
        self.outdir = outdir

    def reset(self) -> None:
        """Clears what an earlier run left outside the output directory."""

    def argv(self) -> List[str]:
        raise NotImplementedError

    def check_stdout(self, text: str, pres: Presentation) -> Optional[str]:
        return None

    def failure_detail(self) -> str:
        """More about a failed run than its standard error tells, if the tool keeps it elsewhere."""
        return ""

    def version(self) -> str:
        return ""


class Plenvik(Contender):
    name = "plenvik"
    COUNTS = re.compile(r"manifests: (\d+)\s+representations: (\d+)\s+segments/files: (\d+)")

    def __init__(self, binary: str, label: str = ""):
        self.binary = binary
        if label:
            self.name = "plenvik-" + label

    def prepare(self, pres: Presentation, outdir: str, inputs: str) -> None:
        super().prepare(pres, outdir, inputs)
        self.url = pres.manifest_url

    def argv(self) -> List[str]:
        return [self.binary, "-url", self.url, "-out", self.outdir, "-workers", str(CONCURRENCY)]

    def check_stdout(self, text: str, pres: Presentation) -> Optional[str]:
        m = self.COUNTS.search(text)
        if not m:
            return "no counts line in plenvik's output"
        manifests, _, segments = (int(g) for g in m.groups())
        if manifests != pres.manifest_count or segments != len(pres.files):
            return "plenvik found %d manifests and %d files, the presentation has %d and %d" % (
                manifests, segments, pres.manifest_count, len(pres.files))
        return None

    def version(self) -> str:
        return self.binary


class Aria2(Contender):
    name = "aria2c"

    def prepare(self, pres: Presentation, outdir: str, inputs: str) -> None:
        super().prepare(pres, outdir, inputs)
        self.input = os.path.join(inputs, "aria2.txt")
        self.log = os.path.join(inputs, "aria2-errors.log")
        with open(self.input, "w") as f:
            for m in pres.files:
                d, base = os.path.split(m.local)
                f.write("%s\n  dir=%s\n  out=%s\n" % (m.url, os.path.join(outdir, d), base))

    def reset(self) -> None:
        try:
            os.unlink(self.log)
        except FileNotFoundError:
            pass

    def argv(self) -> List[str]:
        # -q silences the console, so errors go to a log of their own for the failure report.
        return ["aria2c", "--no-conf", "-i", self.input, "-j%d" % CONCURRENCY, "-x1",
                "--file-allocation=none", "--auto-file-renaming=false", "--allow-overwrite=true",
                "-q", "--console-log-level=error", "--summary-interval=0",
                "--log=" + self.log, "--log-level=error"]

    def failure_detail(self) -> str:
        try:
            with open(self.log, errors="replace") as f:
                return " ".join(f.read().split())[-300:]
        except OSError:
            return ""

    def version(self) -> str:
        return _first_line(["aria2c", "--version"])


def _curl_config(path: str, files, outdir: str) -> None:
    with open(path, "w") as f:
        for m in files:
            f.write('url = "%s"\noutput = "%s"\n' % (m.url, os.path.join(outdir, m.local)))


CURL_COMMON = ["curl", "-q", "--no-progress-meter", "--fail", "--create-dirs"]


class CurlParallel(Contender):
    name = "curl-parallel"

    def prepare(self, pres: Presentation, outdir: str, inputs: str) -> None:
        super().prepare(pres, outdir, inputs)
        self.config = os.path.join(inputs, "curl-parallel.cfg")
        _curl_config(self.config, pres.files, outdir)

    def argv(self) -> List[str]:
        return CURL_COMMON + ["--parallel", "--parallel-max", str(CONCURRENCY), "-K", self.config]

    def version(self) -> str:
        return _first_line(["curl", "--version"])


class XargsCurl(Contender):
    """16 curl processes at once, each fetching its share of the list over its own connection."""
    name = "xargs-curl"

    def prepare(self, pres: Presentation, outdir: str, inputs: str) -> None:
        super().prepare(pres, outdir, inputs)
        shares = [pres.files[i::CONCURRENCY] for i in range(CONCURRENCY)]
        paths = []
        for i, share in enumerate(s for s in shares if s):
            paths.append(os.path.join(inputs, "xargs-%02d.cfg" % i))
            _curl_config(paths[-1], share, outdir)
        self.list = os.path.join(inputs, "xargs-configs.txt")
        with open(self.list, "w") as f:
            f.write("".join(p + "\n" for p in paths))

    def argv(self) -> List[str]:
        return ["xargs", "-a", self.list, "-P%d" % CONCURRENCY, "-n1"] + CURL_COMMON + ["-K"]

    def version(self) -> str:
        return _first_line(["xargs", "--version"])


def _first_line(argv: List[str]) -> str:
    try:
        out = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=10, text=True).stdout
        return out.splitlines()[0] if out else ""
    except (OSError, subprocess.SubprocessError):
        return ""


LEFTOVER_SUFFIXES = (".part", ".aria2")


def verify(pres: Presentation, outdir: str, sample: int = 16) -> Optional[str]:
    """Every file present with its size, no temporary file left, and a sample compared byte for byte."""
    problems = []
    for m in pres.files:
        try:
            size = os.stat(os.path.join(outdir, m.local)).st_size
        except OSError as e:
            problems.append("missing %s (%s)" % (m.local, e.strerror))
            continue
        if size != m.size:
            problems.append("%s has %d bytes, not %d" % (m.local, size, m.size))
    for dirpath, _, names in os.walk(outdir):
        problems.extend("left behind: " + os.path.relpath(os.path.join(dirpath, n), outdir)
                        for n in names if n.endswith(LEFTOVER_SUFFIXES))
    if not problems:
        for m in random.Random(len(pres.files)).sample(pres.files, min(sample, len(pres.files))):
            if not _same_bytes(m.source, os.path.join(outdir, m.local)):
                problems.append("%s differs from the served file" % m.local)
    if not problems:
        return None
    more = " (and %d more)" % (len(problems) - 3) if len(problems) > 3 else ""
    return "; ".join(problems[:3]) + more


def _same_bytes(a: str, b: str) -> bool:
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def remove_tree(path: str) -> None:
    shutil.rmtree(path, ignore_errors=True)
