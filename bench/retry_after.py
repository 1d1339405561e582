#!/usr/bin/env python3
"""What a server that asks to come back later costs a copy: a loopback origin answers the first
request for a share of the files with 429 or 503 and Retry-After, and refuses them again when
asked before that time is up, as a rate limiter does.

    bench/retry_after.py --plenvik build/plenvik [--compare other=/path/to/plenvik ...]

Rows, each the median of --runs runs (wall time, requests the origin saw, exit status):
  - 200 files, none refused, and 10 % refused with Retry-After: 10 (at most 250 requests and
    status 0 expected);
  - 400 files, none refused, and 10 % refused with Retry-After: 2 (a few seconds more than none
    expected).
"""
import argparse
import http.server
import os
import shutil
import socketserver
import statistics
import subprocess
import tempfile
import threading
import time

BODY = 64 * 1024


def manifest(count):
    return ('<MPD mediaPresentationDuration="PT%dS"><Period><AdaptationSet>'
            '<Representation id="v"><SegmentTemplate initialization="$RepresentationID$/init.mp4" '
            'media="$RepresentationID$/$Number%%04d$.m4s" duration="2"/>'
            '</Representation></AdaptationSet></Period></MPD>' % (2 * count)).encode()


class Origin:
    def __init__(self, count, refused_every, retry_after):
        self.count = count
        self.refused_every = refused_every  # every n-th segment is refused at first; 0: none
        self.retry_after = retry_after
        self.lock = threading.Lock()
        self.first_refusal = {}
        self.requests = 0

    def answer(self, path):
        """The status for a media path."""
        with self.lock:
            self.requests += 1
            if not self.refused_every or not path.endswith(".m4s"):
                return 200
            number = int(path.rsplit("/", 1)[1].split(".")[0])
            if number % self.refused_every != 3 % self.refused_every:
                return 200
            first = self.first_refusal.setdefault(path, time.monotonic())
            if time.monotonic() - first < self.retry_after:
                return 429 if number % (2 * self.refused_every) < self.refused_every else 503
            return 200


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 256  # the clients open their connections at once


def serve(origin):
    body = os.urandom(BODY)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.endswith(".mpd"):
                return self.reply(200, manifest(origin.count))
            status = origin.answer(self.path)
            if status != 200:
                return self.reply(status, b"busy", {"Retry-After": str(origin.retry_after)})
            return self.reply(200, body)

        def reply(self, status, data, headers=None):
            self.send_response(status)
            self.send_header("Content-Length", str(len(data)))
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_once(binary, count, refused_every, retry_after):
    origin = Origin(count, refused_every, retry_after)
    server = serve(origin)
    out = tempfile.mkdtemp(prefix="plenvik-retry-after-")
    try:
        url = "http://127.0.0.1:%d/vod/manifest.mpd" % server.server_address[1]
        started = time.monotonic()
        done = subprocess.run([binary, "-url", url, "-out", out], capture_output=True, timeout=600)
        took = time.monotonic() - started
        files = sum(len(names) for _, _, names in os.walk(out))
        return took, origin.requests - 1, done.returncode, files
    finally:
        server.shutdown()
        server.server_close()
        shutil.rmtree(out, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--plenvik", required=True)
    parser.add_argument("--compare", action="append", default=[], metavar="LABEL=PATH")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    tools = [("plenvik", args.plenvik)] + [tuple(c.split("=", 1)) for c in args.compare]
    rows = [(200, 0, 0), (200, 10, 10), (400, 0, 0), (400, 10, 2)]
    print("| tool | files | refused | Retry-After | time (s) | media requests | status | files in copy |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for label, binary in tools:
        for count, every, retry_after in rows:
            results = [run_once(binary, count, every, retry_after) for _ in range(args.runs)]
            took = statistics.median(r[0] for r in results)
            requests = max(r[1] for r in results)
            statuses = sorted({r[2] for r in results})
            files = min(r[3] for r in results)
            print("| %s | %d | %d | %s | %.2f | %d | %s | %d |" % (
                label, count, count // every if every else 0, retry_after or "-", took, requests,
                ",".join(map(str, statuses)), files))


if __name__ == "__main__":
    main()
