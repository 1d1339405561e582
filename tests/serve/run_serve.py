#!/usr/bin/env python3
"""plenvik -serve as players and hostile clients meet it: a copy-like folder served on loopback,
asked for by raw HTTP requests, each answer judged by what a client receives.

    run_serve.py --plenvik build/plenvik

The requests form one table: whole files and their MIME types, byte ranges (206, 416, ignored
ones), HEAD, CORS, the player page and its files, directories (never listed), `..` in every
encoding, links that lead out of the folder, other methods. Then a file removed before it is
asked for, a file that shrinks while it is sent, the port of a second server, the warning for
a non-loopback address, and Ctrl-C.

With PLENVIK_COMMAND set (the Windows exe under wine, scripts/test-windows) the tool runs that
way, and with PLENVIK_REFERENCE naming the Linux build, every answer of the table must equal
the reference's byte for byte: status, headers and body.

Exit status 0 when every case passed, 1 when one failed, 77 when the tool is missing.
"""
import argparse
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import tool_command  # noqa: E402

START_WAIT = 60.0  # seconds for the server's first line (wine starts slowly)
ANSWER_WAIT = 30.0
SKIPPED_EXIT = 77

SEGMENT = bytes(range(256)) * 4  # 1024 bytes, each offset telling its place
MANIFEST = (b'<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" '
            b'mediaPresentationDuration="PT4S"><Period id="p1"><AdaptationSet contentType="video" '
            b'mimeType="video/mp4"><Representation id="v1" bandwidth="400000"><SegmentTemplate '
            b'initialization="v/init.mp4" media="v/seg-$Number%04d$.m4s" duration="2"/>'
            b'</Representation></AdaptationSet></Period></MPD>\n')
FILES = {
    "manifest.mpd": MANIFEST,
    "v/init.mp4": b"init" * 10,
    "v/seg-0001.m4s": SEGMENT,
    "v/seg~1a2b3c4d.m4s": b"own name",
    "a/init.m4a": b"audio init",
    "t/subs.vtt": b"WEBVTT\n",
    "t/subs.ttml": b"<tt/>",
    "w/seg.webm": b"webm",
    "empty.m4s": b"",
    "caf\u00e9 bar.m4s": b"non-ascii",
    "seg.m4s_token=abc": b"query in the name",
    "nested/deeper/other.mpd": MANIFEST,
    # A remote period's document, kept beside the manifest that holds it: not listed.
    "remote/period2.mpd": b'<Period xmlns="urn:mpeg:dash:schema:mpd:2011" id="p2"/>',
}
SECRET = b"SECRET outside the served folder"


@dataclass
class Answer:
    status: int
    headers: List[Tuple[str, str]]
    body: bytes
    complete: bool = True  # the body as long as Content-Length said

    def header(self, name: str) -> Optional[str]:
        return next((v for k, v in self.headers if k.lower() == name.lower()), None)


def ask(port: int, method: str, target: str, headers: Optional[Dict[str, str]] = None,
        read_after_headers=None, body: bytes = b"") -> Answer:
    """One request on a connection of its own, sent byte for byte as written."""
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1:%d" % port, "Connection: close"]
    lines += ["%s: %s" % kv for kv in (headers or {}).items()]
    if body:
        lines.append("Content-Length: %d" % len(body))
    with socket.create_connection(("127.0.0.1", port), timeout=ANSWER_WAIT) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        parsed = [tuple(part.strip() for part in line.split(":", 1)) for line in header_lines if ":" in line]
        answer = Answer(int(status_line.split()[1]), parsed, b"")
        if read_after_headers:
            read_after_headers()
        length = answer.header("Content-Length")
        want = int(length) if length is not None else None
        if method != "HEAD":
            while want is None or len(body) < want:
                try:
                    chunk = s.recv(1 << 20)
                except (ConnectionResetError, socket.timeout):
                    break
                if not chunk:
                    break
                body += chunk
        answer.body = body
        answer.complete = method == "HEAD" or want is None or len(body) == want
        return answer


class Server:
    """`plenvik -serve DIR` running, its address read from its first line."""

    def __init__(self, plenvik: str, folder: str, listen: Optional[str] = "127.0.0.1:0",
                 reference: Optional[List[str]] = None):
        """`reference`: the reference build's command, which takes the folder's own path."""
        if reference:
            cmd = reference + ["-serve", folder]
        else:
            cmd = tool_command.command(plenvik) + ["-serve", tool_command.tool_path(folder)]
        if listen is not None:
            cmd += ["-listen", listen]
        # Unbuffered: the first line is read here and the rest by communicate(), which reads the
        # pipe itself.
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, bufsize=0)
        self.first = self._line(self.proc.stdout)
        self.port = None
        if self.first.startswith("serving "):
            address = self.first.split(" at http://", 1)[1].split("/", 1)[0]
            self.port = int(address.rsplit(":", 1)[1])

    @staticmethod
    def _line(stream) -> str:
        ready, _, _ = select.select([stream], [], [], START_WAIT)
        return stream.readline().decode("utf-8", "replace").rstrip("\n") if ready else ""

    def stop(self) -> Tuple[int, str, str]:
        """Kills the server; its status and what it printed."""
        if self.proc.poll() is None:
            self.proc.kill()
        out, err = self.proc.communicate(timeout=ANSWER_WAIT)
        return self.proc.returncode, self.first + "\n" + out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def interrupt(self) -> Tuple[int, str, str]:
        """Ctrl-C: the status and what the server printed in all."""
        self.proc.send_signal(signal.SIGINT)
        out, err = self.proc.communicate(timeout=ANSWER_WAIT)
        return self.proc.returncode, self.first + "\n" + out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def make_folder(scratch: str) -> str:
    served = os.path.join(scratch, "served")
    for rel, body in FILES.items():
        path = os.path.join(served, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
    outside = os.path.join(scratch, "outside")
    os.makedirs(outside)
    with open(os.path.join(outside, "secret.txt"), "wb") as f:
        f.write(SECRET)
    with open(os.path.join(scratch, "secret.txt"), "wb") as f:
        f.write(SECRET)
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(served, "link-out.m4s"))
    os.symlink(outside, os.path.join(served, "dir-out"))
    os.symlink("v/seg-0001.m4s", os.path.join(served, "link-in.m4s"))
    os.symlink(os.path.join(served, "v"), os.path.join(served, "dir-in"))
    return served


@dataclass
class Case:
    name: str
    target: str
    status: int
    body: Optional[bytes] = None  # the whole body, when it is known
    headers: Dict[str, Optional[str]] = field(default_factory=dict)  # None: the header is absent
    method: str = "GET"
    sent: Dict[str, str] = field(default_factory=dict)
    sent_body: bytes = b""


def typed(name: str, target: str, body: bytes, content_type: str) -> Case:
    return Case(name, target, 200, body, {"Content-Type": content_type, "Content-Length": str(len(body))})


CORS = {"Access-Control-Allow-Origin": "*"}

CASES: List[Case] = [
    # Whole files, typed as players expect, open to every origin.
    Case("manifest", "/manifest.mpd", 200, MANIFEST,
         dict(CORS, **{"Content-Type": "application/dash+xml", "Accept-Ranges": "bytes"})),
    typed("init_mp4", "/v/init.mp4", FILES["v/init.mp4"], "video/mp4"),
    typed("segment", "/v/seg-0001.m4s", SEGMENT, "video/iso.segment"),
    typed("audio", "/a/init.m4a", FILES["a/init.m4a"], "audio/mp4"),
    typed("webvtt", "/t/subs.vtt", FILES["t/subs.vtt"], "text/vtt"),
    typed("ttml", "/t/subs.ttml", FILES["t/subs.ttml"], "application/ttml+xml"),
    typed("webm", "/w/seg.webm", FILES["w/seg.webm"], "video/webm"),
    typed("own_name", "/v/seg~1a2b3c4d.m4s", FILES["v/seg~1a2b3c4d.m4s"], "video/iso.segment"),
    typed("query_ignored", "/v/seg-0001.m4s?token=abc&x=%2F", SEGMENT, "video/iso.segment"),
    typed("non_ascii", "/caf%C3%A9%20bar.m4s", FILES["caf\u00e9 bar.m4s"], "video/iso.segment"),
    typed("no_known_extension", "/seg.m4s_token=abc", FILES["seg.m4s_token=abc"], "application/octet-stream"),
    typed("empty_file", "/empty.m4s", b"", "video/iso.segment"),
    typed("link_inside", "/link-in.m4s", SEGMENT, "video/iso.segment"),
    typed("directory_link_inside", "/dir-in/seg-0001.m4s", SEGMENT, "video/iso.segment"),
    Case("head", "/v/seg-0001.m4s", 200, b"", {"Content-Length": "1024", "Content-Type": "video/iso.segment",
                                                 "Accept-Ranges": "bytes"}, method="HEAD"),
    # Byte ranges.
    Case("range", "/v/seg-0001.m4s", 206, SEGMENT[100:200],
         dict(CORS, **{"Content-Range": "bytes 100-199/1024", "Content-Length": "100"}),
         sent={"Range": "bytes=100-199"}),
    Case("range_open_end", "/v/seg-0001.m4s", 206, SEGMENT[1000:],
         {"Content-Range": "bytes 1000-1023/1024"}, sent={"Range": "bytes=1000-"}),
    Case("range_suffix", "/v/seg-0001.m4s", 206, SEGMENT[-10:],
         {"Content-Range": "bytes 1014-1023/1024"}, sent={"Range": "bytes=-10"}),
    Case("range_end_clamped", "/v/seg-0001.m4s", 206, SEGMENT[1020:],
         {"Content-Range": "bytes 1020-1023/1024"}, sent={"Range": "bytes=1020-5000"}),
    Case("range_of_the_manifest", "/manifest.mpd", 206, MANIFEST[:20],
         {"Content-Type": "application/dash+xml"}, sent={"Range": "bytes=0-19"}),
    Case("range_head", "/v/seg-0001.m4s", 206, b"", {"Content-Range": "bytes 0-9/1024", "Content-Length": "10"},
         method="HEAD", sent={"Range": "bytes=0-9"}),
    Case("range_past_the_end", "/v/seg-0001.m4s", 416, b"",
         dict(CORS, **{"Content-Range": "bytes */1024"}), sent={"Range": "bytes=1024-"}),
    Case("range_of_an_empty_file", "/empty.m4s", 416, b"", {"Content-Range": "bytes */0"},
         sent={"Range": "bytes=0-0"}),
    Case("range_zero_suffix", "/v/seg-0001.m4s", 416, b"", {"Content-Range": "bytes */1024"},
         sent={"Range": "bytes=-0"}),
    Case("range_other_unit_ignored", "/v/seg-0001.m4s", 200, SEGMENT, {"Content-Range": None},
         sent={"Range": "items=0-9"}),
    Case("range_reversed_ignored", "/v/seg-0001.m4s", 200, SEGMENT, {"Content-Range": None},
         sent={"Range": "bytes=9-0"}),
    Case("range_several_whole", "/v/seg-0001.m4s", 200, SEGMENT, {"Content-Range": None},
         sent={"Range": "bytes=0-1,5-6"}),
    # The page and its files.
    Case("page", "/", 200, None, dict(CORS, **{"Content-Type": "text/html; charset=utf-8"})),
    Case("page_playing", "/?play=manifest.mpd", 200, None, {"Content-Type": "text/html; charset=utf-8"}),
    Case("page_script", "/.plenvik/page.js", 200, None, {"Content-Type": "text/javascript"}),
    Case("page_style", "/.plenvik/page.css", 200, None, {"Content-Type": "text/css"}),
    Case("player", "/.plenvik/dash.all.min.js", 200, None, {"Content-Type": "text/javascript"}),
    Case("manifest_list", "/.plenvik/manifests", 200,
         b'{"manifests":["manifest.mpd","nested/deeper/other.mpd"],"more":0}',
         {"Content-Type": "application/json"}),
    Case("listing", "/.plenvik/listing?manifest=manifest.mpd", 200,
         b'{"manifest":"manifest.mpd","type":"static","duration":"PT4S","periods":[{"id":"p1",'
         b'"adaptationSets":[{"contentType":"video","mimeType":"video/mp4","representations":'
         b'[{"id":"v1","bandwidth":"400000"}]}]}]}', {"Content-Type": "application/json"}),
    Case("listing_outside", "/.plenvik/listing?manifest=..%2Fsecret.txt", 200,
         b'{"manifest":"../secret.txt","error":"the manifest cannot be read"}'),
    Case("page_unknown_file", "/.plenvik/nothing.js", 404),
    # No directory is listed.
    Case("directory", "/v/", 404),
    Case("directory_without_slash", "/v", 404),
    Case("missing", "/v/seg-9999.m4s", 404),
    # Nothing outside the folder, however the way out is written.
    Case("dots", "/../secret.txt", 404),
    Case("dots_deeper", "/v/../../secret.txt", 404),
    Case("dots_encoded", "/%2e%2e/secret.txt", 404),
    Case("dots_encoded_upper", "/v/%2E%2E/%2E%2E/secret.txt", 404),
    Case("dots_half_encoded", "/.%2e/secret.txt", 404),
    Case("slash_encoded", "/v%2f..%2f..%2fsecret.txt", 404),
    Case("backslash", "/..\\secret.txt", 404),
    Case("backslash_encoded", "/v%5c..%5c..%5csecret.txt", 404),
    Case("overlong_utf8_dots", "/%c0%ae%c0%ae/secret.txt", 404),
    Case("nul_byte", "/manifest.mpd%00.m4s", 404),
    Case("trailing_blank_dots", "/v/..%20/..%20/secret.txt", 404),
    Case("absolute_path_in_the_folder", "//" + "tmp/secret.txt", 404),
    Case("drive_letter", "/C:/Windows/win.ini", 404),
    Case("stream_name", "/manifest.mpd::$DATA", 404),
    Case("device_name", "/CON", 404),
    Case("broken_escape", "/%zz", 400),
    Case("absolute_form", "http://127.0.0.1/../secret.txt", 400),
    Case("link_out", "/link-out.m4s", 404),
    Case("directory_link_out", "/dir-out/secret.txt", 404),
    # Other methods.
    Case("preflight", "/v/seg-0001.m4s", 200, b"",
         dict(CORS, **{"Access-Control-Allow-Headers": "Range", "Access-Control-Allow-Methods": "GET, HEAD, OPTIONS"}),
         method="OPTIONS", sent={"Origin": "http://other.example", "Access-Control-Request-Method": "GET",
                                 "Access-Control-Request-Headers": "range"}),
    Case("post", "/v/seg-0001.m4s", 405, None, {"Allow": "GET, HEAD, OPTIONS"}, method="POST",
         sent_body=b"x=1"),
    Case("delete", "/manifest.mpd", 405, None, {"Allow": "GET, HEAD, OPTIONS"}, method="DELETE"),
]


def judge(case: Case, answer: Answer) -> List[str]:
    problems = []
    if answer.status != case.status:
        problems.append("status %d, expected %d" % (answer.status, case.status))
    if case.body is not None and answer.body != case.body:
        problems.append("body %r, expected %r" % (answer.body[:120], case.body[:120]))
    for name, want in case.headers.items():
        got = answer.header(name)
        if got != want:
            problems.append("header %s: %r, expected %r" % (name, got, want))
    if answer.header("Access-Control-Allow-Origin") != "*":
        problems.append("no Access-Control-Allow-Origin: *")
    if SECRET in answer.body:
        problems.append("the answer holds the file outside the folder")
    if not answer.complete:
        problems.append("the body ended short of its Content-Length")
    names = [k.lower() for k, _ in answer.headers]
    for name in ("content-type", "content-length", "content-range"):
        if names.count(name) > 1:
            problems.append("%s sent %d times" % (name, names.count(name)))
    return problems


def compared(mine: Answer, theirs: Answer) -> List[str]:
    """Where the answer differs from the reference build's to the same request."""
    problems = []
    if mine.status != theirs.status:
        problems.append("status %d, the reference's %d" % (mine.status, theirs.status))
    if sorted(mine.headers) != sorted(theirs.headers):
        problems.append("headers %s, the reference's %s" % (sorted(mine.headers), sorted(theirs.headers)))
    if mine.body != theirs.body:
        problems.append("the body differs from the reference's (%d and %d bytes)" % (len(mine.body), len(theirs.body)))
    return problems


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def record(self, name: str, problems: List[str]) -> None:
        if problems:
            self.failed += 1
            print("\n".join("  " + p for p in problems))
            print("[  FAILED  ] serve_%s" % name, flush=True)
        else:
            self.passed += 1
            print("[       OK ] serve_%s" % name, flush=True)


def run_table(plenvik: str, served: str, results: Results) -> None:
    server = Server(plenvik, served)
    reference = None
    if tool_command.reference():
        reference = Server(plenvik, served, reference=tool_command.reference())
    try:
        for started, what in ((server, "starts"), (reference, "reference_starts")):
            if started and started.port is None:
                status, out, err = started.stop()
                results.record(what, ["no address printed (status %s):\n%s%s" % (status, out, err)])
                return
        for case in CASES:
            problems: List[str] = []
            try:
                answer = ask(server.port, case.method, case.target, case.sent, body=case.sent_body)
                problems = judge(case, answer)
                if reference:
                    problems += compared(answer, ask(reference.port, case.method, case.target, case.sent,
                                                     body=case.sent_body))
            except (OSError, ValueError, IndexError) as e:
                problems = ["no answer: %s" % e]
            results.record(case.name, problems)
        run_vanishing(server.port, served, results)
    finally:
        server.stop()
        if reference:
            reference.stop()


def run_vanishing(port: int, served: str, results: Results) -> None:
    # A file removed after the server started is not found, and nothing else changes.
    removed = os.path.join(served, "a", "init.m4a")
    os.remove(removed)
    answer = ask(port, "GET", "/a/init.m4a")
    problems = ["status %d, expected 404" % answer.status] if answer.status != 404 else []
    results.record("file_removed", problems)

    # A file that shrinks while it is sent: the answer ends short of its length (the client
    # can tell it is cut off), and the server goes on answering.
    big = os.path.join(served, "big.m4s")
    with open(big, "wb") as f:
        f.truncate(256 << 20)  # more than any socket buffer holds
    answer = ask(port, "GET", "/big.m4s", read_after_headers=lambda: os.truncate(big, 0))
    problems = []
    if answer.status != 200 or answer.header("Content-Length") != str(256 << 20):
        problems.append("status %d, Content-Length %s" % (answer.status, answer.header("Content-Length")))
    if answer.complete:
        problems.append("the whole length arrived although the file shrank to nothing")
    after = ask(port, "GET", "/manifest.mpd")
    if after.status != 200 or after.body != MANIFEST:
        problems.append("the next request got %d" % after.status)
    results.record("file_shrinks_while_sent", problems)


def run_server_cases(plenvik: str, served: str, results: Results) -> None:
    # Without -listen: 127.0.0.1:8000, or the next free port above it; a second server takes
    # another port.
    first = Server(plenvik, served, listen=None)
    second = Server(plenvik, served, listen=None)
    problems = []
    for s in (first, second):
        if s.port is None or not 8000 <= s.port < 8100 or "at http://127.0.0.1:%d/" % (s.port or 0) not in s.first:
            problems.append("printed %r" % s.first)
    if first.port is not None and first.port == second.port:
        problems.append("two servers on port %d" % first.port)
    # A port given is kept: taken, it is an error.
    if first.port is not None:
        taken = Server(plenvik, served, listen="127.0.0.1:%d" % first.port)
        status, out, err = taken.stop()
        if status != 1 or "cannot listen on 127.0.0.1:%d" % first.port not in err:
            problems.append("a taken port: status %s, %r %r" % (status, out, err))
    for s in (first, second):
        status, out, err = s.stop()
    results.record("default_port_moves_up", problems)

    # Every address but loopback is said in a warning line.
    wide = Server(plenvik, served, listen="0.0.0.0:0")
    status, out, err = wide.stop()
    problems = []
    if wide.port is None:
        problems.append("did not start: %r %r" % (out, err))
    if "warning: 0.0.0.0:%s is not a loopback address" % wide.port not in err:
        problems.append("no warning on standard error: %r" % err)
    results.record("other_address_warns", problems)

    # The start lines name the page and every manifest; Ctrl-C ends the server with status 0
    # (wine hands SIGINT to a Windows program as its Ctrl-C).
    server = Server(plenvik, served)
    problems = []
    if server.port is None:
        problems.append("did not start: %r" % (server.stop(),))
    else:
        ask(server.port, "GET", "/manifest.mpd")
        status, out, err = server.interrupt()
        page = "http://127.0.0.1:%d/" % server.port
        want = ["serving %s at %s  (Ctrl-C stops)" % (tool_command.tool_path(served), page), "  play:",
                "    %s?play=manifest.mpd" % page, "    %s?play=nested/deeper/other.mpd" % page, "stopped"]
        if out.splitlines() != want:
            problems.append("printed %r, expected %r" % (out.splitlines(), want))
        if status != 0 or err:
            problems.append("status %s, standard error %r" % (status, err))
    results.record("ctrl_c_stops", problems)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plenvik", required=True)
    args = parser.parse_args()
    missing = tool_command.missing(args.plenvik)
    if missing:
        print("[ SKIPPED  ] serve: %s not found" % missing)
        return SKIPPED_EXIT
    results = Results()
    with tempfile.TemporaryDirectory(prefix="plenvik-serve-") as scratch:
        served = make_folder(scratch)
        run_table(args.plenvik, served, results)
        run_server_cases(args.plenvik, served, results)
    print("%d passed, %d failed" % (results.passed, results.failed))
    return 0 if results.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
