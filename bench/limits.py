"""What this machine allows at best: the server's request rate and the disk's write rate.

The request rate is wrk's, with the same 16 connections the downloaders use, on one file of
the workload. The write rate is the faster of one stream and 16 parallel streams writing as
many bytes as the largest workload; like the downloaders, it writes into the page cache and
does not fsync (a sync before each measurement starts them all from clean pages).
For scale, not as a bound: how fast one Python writer creates small files the way a downloader
does (a temporary name, one write, a rename), with no network at all.
"""

import os
import re
import shutil
import subprocess
import threading
import time
from typing import Dict, Optional

from contenders import CONCURRENCY

WRK_SECONDS = 5
WRK_TIMEOUT_S = 60
CHUNK = 1 << 20


def wrk_rate(url: str) -> Dict[str, object]:
    """Requests per second (and bytes per second) of wrk -c16 -t2 -d5s on one URL."""
    argv = ["wrk", "-c%d" % CONCURRENCY, "-t2", "-d%ds" % WRK_SECONDS, "--timeout", "30s", url]
    try:
        out = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=WRK_SECONDS + WRK_TIMEOUT_S).stdout
    except (OSError, subprocess.SubprocessError) as e:
        return {"error": str(e)}
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    if not rps:
        return {"error": "wrk printed no rate: " + out.strip()[-200:]}
    result: Dict[str, object] = {"requests_per_s": float(rps.group(1)), "url": url}
    if errors:
        result["wrk_errors"] = errors.group(0)
    return result


def disk_rate(directory: str, total: int, tries: int = 2) -> Dict[str, float]:
    """MiB/s of one writer and of 16 parallel writers, each pass writing `total` bytes in all.

    The first pass of a process is often several times slower than the next ones (the kernel
    is still handing out pages), so an untimed pass goes first and each rate is the best of
    `tries`."""
    os.makedirs(directory, exist_ok=True)
    block = os.urandom(CHUNK)
    _timed_write(directory, min(total, 256 * CHUNK), CONCURRENCY, block)
    one = max(_timed_write(directory, total, 1, block) for _ in range(tries))
    many = max(_timed_write(directory, total, CONCURRENCY, block) for _ in range(tries))
    return {"bytes": total, "one_stream_mib_s": one, "parallel_mib_s": many, "best_mib_s": max(one, many)}


def _timed_write(directory: str, total: int, streams: int, block: bytes) -> float:
    os.sync()
    share = max(CHUNK, total // streams)
    paths = [os.path.join(directory, "stream-%02d" % i) for i in range(streams)]
    failure: Optional[OSError] = None

    def write(path: str) -> None:
        nonlocal failure
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            try:
                left = share
                while left > 0:
                    left -= os.write(fd, block[:min(left, CHUNK)])
            finally:
                os.close(fd)
        except OSError as e:
            failure = e

    start = time.monotonic()
    threads = [threading.Thread(target=write, args=(p,)) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    for p in paths:
        try:
            os.unlink(p)
        except OSError:
            pass
    os.sync()
    if failure:
        raise failure
    return share * streams / elapsed / (1 << 20)


def file_create_rate(directory: str, count: int, size: int, dirs: int = 8) -> float:
    """Files per second of one writer creating `count` files of `size` bytes in `dirs` directories."""
    data = os.urandom(size)
    for d in range(dirs):
        os.makedirs(os.path.join(directory, "d%d" % d), exist_ok=True)
    os.sync()
    start = time.monotonic()
    for i in range(count):
        path = os.path.join(directory, "d%d" % (i % dirs), "f%d" % i)
        fd = os.open(path + ".part", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)
        os.rename(path + ".part", path)
    rate = count / (time.monotonic() - start)
    shutil.rmtree(directory, ignore_errors=True)
    os.sync()
    return rate
