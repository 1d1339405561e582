#!/usr/bin/env python3
"""plenvik -serve as players and hostile clients meet it: a copy-like folder served on loopback,
asked for by raw HTTP requests, each answer judged by what a client receives.

    run_serve.py --plenvik build/plenvik [--only NAME ...] [--keep]

The requests form one table: whole files and their MIME types, byte ranges (206, 416, ignored
ones), HEAD, CORS, the player page and its files, directories (never listed), `..` in every
encoding, links that lead out of the folder, other methods. Then a file removed before it is
asked for, a file that shrinks while it is sent, the port of a second server, the warning for
a non-loopback address, and Ctrl-C.

With PLENVIK_COMMAND set (the Windows exe under wine, scripts/test-windows) the tool runs that
way, and with PLENVIK_REFERENCE naming the Linux build, every answer of the table must equal
the reference's byte for byte: status, headers and body.

Each case prints one result line, and the run ends by the rule of tests/support/harness.py.
"""
import contextlib
import functools
import json
import os
import socket
import sys
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import harness  # noqa: E402
from harness import Failure, Serving, check  # noqa: E402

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


def answer_wait() -> float:
    """Seconds a request may wait for its answer."""
    return harness.patience(30)


@dataclass
class Answer:
    status: int
    headers: List[Tuple[str, str]]
    body: bytes
    complete: bool = True  # the body as long as Content-Length said

    def header(self, name: str) -> Optional[str]:
        return next((v for k, v in self.headers if k.lower() == name.lower()), None)


def exchange(port: int, method: str, target: str, headers: Optional[Dict[str, str]],
             body: bytes, read_after_headers: Optional[Callable[[], None]]) -> Answer:
    """One request on a connection of its own, sent byte for byte as written."""
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1:%d" % port, "Connection: close"]
    lines += ["%s: %s" % kv for kv in (headers or {}).items()]
    if body:
        lines.append("Content-Length: %d" % len(body))
    with socket.create_connection(("127.0.0.1", port), timeout=answer_wait()) as s:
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


def ask(port: int, method: str, target: str, headers: Optional[Dict[str, str]] = None,
        body: bytes = b"", read_after_headers: Optional[Callable[[], None]] = None) -> Answer:
    """The answer to one request; none is a Failure."""
    try:
        return exchange(port, method, target, headers, body, read_after_headers)
    except (OSError, ValueError, IndexError) as e:
        raise Failure("no answer to %s %s: %s" % (method, target, e))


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
class Ask:
    """One request of the table and what its answer must be."""

    name: str
    target: str
    status: int
    body: Optional[bytes] = None  # the whole body, when it is known
    headers: Dict[str, Optional[str]] = field(default_factory=dict)  # None: the header is absent
    method: str = "GET"
    sent: Dict[str, str] = field(default_factory=dict)
    sent_body: bytes = b""
    document: object = None  # the JSON value the body holds, when it is known


def typed(name: str, target: str, body: bytes, content_type: str) -> Ask:
    return Ask(name, target, 200, body, {"Content-Type": content_type, "Content-Length": str(len(body))})


CORS = {"Access-Control-Allow-Origin": "*"}
# What the page lists for manifest.mpd: the presentation as -list-json models it.
LISTING = {
    "manifest": "manifest.mpd", "live": False, "duration": 4.0,
    "periods": [{"id": "p1", "start": 0.0, "duration": 4.0, "adaptationSets": [{
        "kind": "video", "lang": None, "roles": [], "mimeType": "video/mp4", "trickMode": False,
        "representations": [{
            "id": "v1", "bandwidth": 400000, "width": None, "height": None, "frameRate": None, "codecs": None,
            "mimeType": "video/mp4", "addressing": "template", "segments": 2, "mediaDuration": 4.0,
            "estimatedSize": 200000,  # 400 kbit/s for 4 s
            "drm": [], "chosen": True}]}]}],
    "totals": {"periods": 1, "representations": 1, "segments": 2, "estimatedSize": 200000,
               "estimateComplete": True},
}

ASKS: List[Ask] = [
    # Whole files, typed as players expect, open to every origin.
    Ask("manifest", "/manifest.mpd", 200, MANIFEST,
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
    Ask("head", "/v/seg-0001.m4s", 200, b"", {"Content-Length": "1024", "Content-Type": "video/iso.segment",
                                                 "Accept-Ranges": "bytes"}, method="HEAD"),
    # Byte ranges.
    Ask("range", "/v/seg-0001.m4s", 206, SEGMENT[100:200],
         dict(CORS, **{"Content-Range": "bytes 100-199/1024", "Content-Length": "100"}),
         sent={"Range": "bytes=100-199"}),
    Ask("range_open_end", "/v/seg-0001.m4s", 206, SEGMENT[1000:],
         {"Content-Range": "bytes 1000-1023/1024"}, sent={"Range": "bytes=1000-"}),
    Ask("range_suffix", "/v/seg-0001.m4s", 206, SEGMENT[-10:],
         {"Content-Range": "bytes 1014-1023/1024"}, sent={"Range": "bytes=-10"}),
    Ask("range_end_clamped", "/v/seg-0001.m4s", 206, SEGMENT[1020:],
         {"Content-Range": "bytes 1020-1023/1024"}, sent={"Range": "bytes=1020-5000"}),
    Ask("range_of_the_manifest", "/manifest.mpd", 206, MANIFEST[:20],
         {"Content-Type": "application/dash+xml"}, sent={"Range": "bytes=0-19"}),
    Ask("range_head", "/v/seg-0001.m4s", 206, b"", {"Content-Range": "bytes 0-9/1024", "Content-Length": "10"},
         method="HEAD", sent={"Range": "bytes=0-9"}),
    Ask("range_past_the_end", "/v/seg-0001.m4s", 416, b"",
         dict(CORS, **{"Content-Range": "bytes */1024"}), sent={"Range": "bytes=1024-"}),
    Ask("range_of_an_empty_file", "/empty.m4s", 416, b"", {"Content-Range": "bytes */0"},
         sent={"Range": "bytes=0-0"}),
    Ask("range_zero_suffix", "/v/seg-0001.m4s", 416, b"", {"Content-Range": "bytes */1024"},
         sent={"Range": "bytes=-0"}),
    Ask("range_other_unit_ignored", "/v/seg-0001.m4s", 200, SEGMENT, {"Content-Range": None},
         sent={"Range": "items=0-9"}),
    Ask("range_reversed_ignored", "/v/seg-0001.m4s", 200, SEGMENT, {"Content-Range": None},
         sent={"Range": "bytes=9-0"}),
    Ask("range_several_whole", "/v/seg-0001.m4s", 200, SEGMENT, {"Content-Range": None},
         sent={"Range": "bytes=0-1,5-6"}),
    # The page and its files.
    Ask("page", "/", 200, None, dict(CORS, **{"Content-Type": "text/html; charset=utf-8"})),
    Ask("page_playing", "/?play=manifest.mpd", 200, None, {"Content-Type": "text/html; charset=utf-8"}),
    Ask("page_script", "/.plenvik/page.js", 200, None, {"Content-Type": "text/javascript"}),
    Ask("page_style", "/.plenvik/page.css", 200, None, {"Content-Type": "text/css"}),
    Ask("player", "/.plenvik/dash.all.min.js", 200, None, {"Content-Type": "text/javascript"}),
    Ask("manifest_list", "/.plenvik/manifests", 200,
         b'{"manifests":["manifest.mpd","nested/deeper/other.mpd"],"more":0}',
         {"Content-Type": "application/json"}),
    Ask("listing", "/.plenvik/listing?manifest=manifest.mpd", 200, None, {"Content-Type": "application/json"},
        document=LISTING),
    Ask("listing_outside", "/.plenvik/listing?manifest=..%2Fsecret.txt", 200,
         b'{"manifest":"../secret.txt","error":"the manifest cannot be read"}'),
    Ask("page_unknown_file", "/.plenvik/nothing.js", 404),
    # No directory is listed.
    Ask("directory", "/v/", 404),
    Ask("directory_without_slash", "/v", 404),
    Ask("missing", "/v/seg-9999.m4s", 404),
    # Nothing outside the folder, however the way out is written.
    Ask("dots", "/../secret.txt", 404),
    Ask("dots_deeper", "/v/../../secret.txt", 404),
    Ask("dots_encoded", "/%2e%2e/secret.txt", 404),
    Ask("dots_encoded_upper", "/v/%2E%2E/%2E%2E/secret.txt", 404),
    Ask("dots_half_encoded", "/.%2e/secret.txt", 404),
    Ask("slash_encoded", "/v%2f..%2f..%2fsecret.txt", 404),
    Ask("backslash", "/..\\secret.txt", 404),
    Ask("backslash_encoded", "/v%5c..%5c..%5csecret.txt", 404),
    Ask("overlong_utf8_dots", "/%c0%ae%c0%ae/secret.txt", 404),
    Ask("nul_byte", "/manifest.mpd%00.m4s", 404),
    Ask("trailing_blank_dots", "/v/..%20/..%20/secret.txt", 404),
    Ask("absolute_path_in_the_folder", "//" + "tmp/secret.txt", 404),
    Ask("drive_letter", "/C:/Windows/win.ini", 404),
    Ask("stream_name", "/manifest.mpd::$DATA", 404),
    Ask("device_name", "/CON", 404),
    Ask("broken_escape", "/%zz", 400),
    Ask("absolute_form", "http://127.0.0.1/../secret.txt", 400),
    Ask("link_out", "/link-out.m4s", 404),
    Ask("directory_link_out", "/dir-out/secret.txt", 404),
    # Other methods.
    Ask("preflight", "/v/seg-0001.m4s", 200, b"",
         dict(CORS, **{"Access-Control-Allow-Headers": "Range", "Access-Control-Allow-Methods": "GET, HEAD, OPTIONS"}),
         method="OPTIONS", sent={"Origin": "http://other.example", "Access-Control-Request-Method": "GET",
                                 "Access-Control-Request-Headers": "range"}),
    Ask("post", "/v/seg-0001.m4s", 405, None, {"Allow": "GET, HEAD, OPTIONS"}, method="POST",
         sent_body=b"x=1"),
    Ask("delete", "/manifest.mpd", 405, None, {"Allow": "GET, HEAD, OPTIONS"}, method="DELETE"),
]


def judge(case: Ask, answer: Answer) -> List[str]:
    problems = []
    if answer.status != case.status:
        problems.append("status %d, expected %d" % (answer.status, case.status))
    if case.body is not None and answer.body != case.body:
        problems.append("body %r, expected %r" % (answer.body[:120], case.body[:120]))
    if case.document is not None:
        try:
            held = json.loads(answer.body)
        except ValueError as e:
            held = "not JSON (%s)" % e
        if held != case.document:
            problems.append("body %r, expected %r" % (held, case.document))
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


class Suite:
    """What the cases share: the tool, the served folder, and the server (with the reference
    build's beside it, when PLENVIK_REFERENCE names one) that the table's requests go to."""

    def __init__(self, tool: harness.Tool, scratch: str, servers: contextlib.ExitStack):
        self.tool = tool
        self.reference = tool.reference()
        self.scratch = scratch
        self.served = os.path.join(scratch, "served")
        self.servers = servers
        self.mine: Optional[Serving] = None
        self.theirs: Optional[Serving] = None

    def needs(self) -> Tuple[harness.Need, ...]:
        return (self.tool.need(),) + ((self.reference.need(),) if self.reference else ())

    def set_up(self) -> None:
        make_folder(self.scratch)
        self.mine = self.started(self.tool, "the server")
        if self.reference:
            self.theirs = self.started(self.reference, "the reference build's server")

    def started(self, tool: harness.Tool, what: str) -> Serving:
        server = self.servers.enter_context(tool.serve(self.served))
        if server.port is None:
            raise Failure("%s printed no address:\n%s" % (what, server.stop().describe()))
        return server


def answers_as_listed(suite: Suite, row: Ask) -> None:
    answer = ask(suite.mine.port, row.method, row.target, row.sent, row.sent_body)
    problems = judge(row, answer)
    if suite.theirs:
        problems += compared(answer, ask(suite.theirs.port, row.method, row.target, row.sent, row.sent_body))
    check(not problems, "\n".join("  " + p for p in problems))


def file_removed(suite: Suite) -> None:
    # A file removed after the server started is not found, and nothing else changes.
    os.remove(os.path.join(suite.served, "a", "init.m4a"))
    answer = ask(suite.mine.port, "GET", "/a/init.m4a")
    check(answer.status == 404, "status %d, expected 404" % answer.status)


def file_shrinks_while_sent(suite: Suite) -> None:
    # The answer ends short of its length (the client can tell it is cut off), and the server
    # goes on answering.
    big = os.path.join(suite.served, "big.m4s")
    with open(big, "wb") as f:
        f.truncate(256 << 20)  # more than any socket buffer holds
    answer = ask(suite.mine.port, "GET", "/big.m4s", read_after_headers=lambda: os.truncate(big, 0))
    problems = []
    if answer.status != 200 or answer.header("Content-Length") != str(256 << 20):
        problems.append("status %d, Content-Length %s" % (answer.status, answer.header("Content-Length")))
    if answer.complete:
        problems.append("the whole length arrived although the file shrank to nothing")
    after = ask(suite.mine.port, "GET", "/manifest.mpd")
    if after.status != 200 or after.body != MANIFEST:
        problems.append("the next request got %d" % after.status)
    check(not problems, "\n".join(problems))


def default_port_moves_up(suite: Suite) -> None:
    # Without -listen: 127.0.0.1:8000, or the next free port above it; a second server takes
    # another port.
    problems = []
    with suite.tool.serve(suite.served, listen=None) as first, suite.tool.serve(suite.served, listen=None) as second:
        for s in (first, second):
            if s.port is None or not 8000 <= s.port < 8100 or "at http://127.0.0.1:%d/" % s.port not in s.first:
                problems.append("printed %r" % s.first)
        if first.port is not None and first.port == second.port:
            problems.append("two servers on port %d" % first.port)
        # A port given is kept: taken, it is an error.
        if first.port is not None:
            with suite.tool.serve(suite.served, listen="127.0.0.1:%d" % first.port) as taken:
                ended = taken.stop()
            if ended.returncode != 1 or "cannot listen on 127.0.0.1:%d" % first.port not in ended.stderr:
                problems.append("a taken port:\n" + ended.describe())
    check(not problems, "\n".join(problems))


def other_address_warns(suite: Suite) -> None:
    # Every address but loopback is said in a warning line.
    with suite.tool.serve(suite.served, listen="0.0.0.0:0") as wide:
        ended = wide.stop()
    check(wide.port is not None, "did not start:\n" + ended.describe())
    check("warning: 0.0.0.0:%d is not a loopback address" % wide.port in ended.stderr,
          "no warning on standard error:\n" + ended.describe())


def ctrl_c_stops(suite: Suite) -> None:
    # The start lines name the page and every manifest; Ctrl-C ends the server with status 0.
    with suite.tool.serve(suite.served) as server:
        if server.port is None:
            raise Failure("did not start:\n" + server.stop().describe())
        ask(server.port, "GET", "/manifest.mpd")
        ended = server.interrupt()
    page = "http://127.0.0.1:%d/" % server.port
    want = ["serving %s at %s  (Ctrl-C stops)" % (suite.tool.path(suite.served), page), "  play:",
            "    %s?play=manifest.mpd" % page, "    %s?play=nested/deeper/other.mpd" % page, "stopped"]
    check(ended.stdout.splitlines() == want, "printed %r, expected %r" % (ended.stdout.splitlines(), want))
    check(ended.returncode == 0 and not ended.stderr, "status %d, standard error %r" % (ended.returncode, ended.stderr))


# After the table, in this order: the first two change the folder the table's server serves.
AFTER_THE_TABLE = (file_removed, file_shrinks_while_sent, default_port_moves_up, other_address_warns, ctrl_c_stops)


def main() -> int:
    args = harness.arguments(__doc__.splitlines()[0]).parse_args()
    tool = harness.Tool(args.plenvik)
    with harness.scratch("plenvik-serve-", args.keep) as scratch, contextlib.ExitStack() as servers:
        suite = Suite(tool, scratch, servers)
        cases = [harness.Case("serve_" + row.name, functools.partial(answers_as_listed, suite, row), suite.needs())
                 for row in ASKS]
        cases += [harness.Case("serve_" + fn.__name__, functools.partial(fn, suite), suite.needs())
                  for fn in AFTER_THE_TABLE]
        return harness.run_cases(harness.selected(cases, args.only), setup=suite.set_up)


if __name__ == "__main__":
    harness.main(main)
