#!/usr/bin/env python3
"""Real DASH media end to end: the tool mirrors presentations made by ffmpeg and served by
nginx on two loopback ports, and the copy must then play with the server stopped.

    run_e2e.py --plenvik BUILD/plenvik [--only NAME ...] [--keep]

Each test prints one result line, and the run ends by the rule of tests/support/harness.py.
Tests in EXPECTED_FAILURES still run and print their problems but do not count as failed.
"""

import dataclasses
import filecmp
import functools
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ET
from typing import Callable, Dict, List, Optional, Tuple

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "player"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "readers"))

import dashplay  # noqa: E402
import gen_fixtures  # noqa: E402
from gen_fixtures import Fixture  # noqa: E402
import harness  # noqa: E402
from harness import FFMPEG, NGINX, Failure, Nginx, Run, check, files_below, free_ports  # noqa: E402
import mpd_parser_reader  # noqa: E402
import read_copy  # noqa: E402
from read_copy import canonical  # noqa: E402

RUN_TIMEOUT = 300  # seconds for one mirroring run; a hang is a failure, not a stuck suite
PLAY_TOLERANCE = 0.25  # seconds; shorter than any segment of the fixtures
COUNTS_LINE = re.compile(r"^  manifests: (\d+)   representations: (\d+)   segments/files: (\d+)$", re.M)



class Suite:
    """What every test shares: the tool's command, the served fixtures and a scratch directory."""

    def __init__(self, tool: harness.Tool, scratch: str):
        self.tool = tool
        self.scratch = scratch
        self.site = os.path.join(scratch, "site")
        self.ports = free_ports(2)
        self.authorities = {"h1": "127.0.0.1:%d" % self.ports[0], "h2": "127.0.0.1:%d" % self.ports[1]}
        self.fixtures: Dict[str, Fixture] = {}
        self.servers = 0

    def generate(self) -> None:
        for fx in gen_fixtures.generate(self.site, self.authorities):
            self.fixtures[fx.name] = fx

    def server(self, limit_rate: Optional[int] = None,
               redirects: Optional[List[Tuple[Tuple[str, str], Tuple[str, str]]]] = None) -> Nginx:
        """nginx for both hosts; each of redirects, (from, to) as (host, path), answers 302."""
        self.servers += 1
        work = os.path.join(self.scratch, "nginx-%d" % self.servers)
        roots = {self.ports[0]: os.path.join(self.site, "h1"), self.ports[1]: os.path.join(self.site, "h2")}
        moved: Dict[int, List[Tuple[str, str]]] = {}
        for (host, path), to in redirects or []:
            moved.setdefault(self.ports[0 if host == "h1" else 1], []).append((path, self.url(to)))
        return Nginx(work, roots, limit_rate, redirects=moved)

    def url(self, ref: Tuple[str, str]) -> str:
        return "http://%s%s" % (self.authorities[ref[0]], ref[1])

    def served_file(self, ref: Tuple[str, str]) -> str:
        path = urllib.parse.urlsplit(ref[1]).path
        return os.path.join(self.site, ref[0], urllib.parse.unquote(path).lstrip("/"))

    def served_ref(self, url: str) -> Optional[Tuple[str, str]]:
        """The (host, path) a URL of the fixture servers names, or None for any other URL."""
        parts = urllib.parse.urlsplit(url)
        hosts = {a: h for h, a in self.authorities.items()}
        if parts.scheme != "http" or parts.netloc not in hosts:
            return None
        return hosts[parts.netloc], parts.path + ("?" + parts.query if parts.query else "")

    def out_dir(self, name: str) -> str:
        path = os.path.join(self.scratch, "out", name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def local_path(self, fx: Fixture, ref: Tuple[str, str]) -> str:
        """Where the copy keeps a URL: below the top manifest's directory as on the server,
        other paths of the first host by their full path (without the query), other hosts under
        external/ (the query added to the name after "_")."""
        host, (path, _, query) = ref[0], urllib.parse.unquote(ref[1]).partition("?")
        if host == fx.top[0]:
            base = os.path.dirname(fx.top[1])
            if path.startswith(base + "/"):
                return path[len(base) + 1 :]
            return path.lstrip("/")
        return "external/%s/%s%s" % (self.authorities[host].replace(":", "_"), path.strip("/"), "_" + query if query else "")

    def fetch_served(self, url: str) -> bytes:
        """A document as the fixture servers hold it."""
        ref = self.served_ref(url)
        try:
            with open(self.served_file(ref), "rb") as f:
                return f.read()
        except (OSError, TypeError):
            raise read_copy.ReadError("the fixture servers hold nothing at %s" % url)

    def same_as_served(self, path: str, url: str) -> Optional[str]:
        ref = self.served_ref(url)
        if ref is None or not os.path.isfile(self.served_file(ref)):
            return "stands for %s, which the fixture servers do not hold" % url
        if not filecmp.cmp(path, self.served_file(ref), shallow=False):
            return "differs from the server's %s" % url
        return None

    def mirror(self, fx: Fixture, out: str, *extra: str) -> Run:
        return self.tool.run(["-url", self.url(fx.top), "-out", self.tool.path(out)] + list(extra), RUN_TIMEOUT)


# ---------------------------------------------------------------------------------------------
# Checks shared by the tests



def check_run_ok(run: Run) -> None:
    check(run.returncode == 0, "the tool did not succeed:\n" + run.describe())
    check("failed" not in run.stderr, "the tool reported failures:\n" + run.describe())


def check_report(suite: Suite, fx: Fixture, run: Run, out: str) -> None:
    """The counts line matches the fixture and the summary matches the tree."""
    counts = COUNTS_LINE.search(run.stdout)
    check(counts is not None, "no counts line in the output:\n" + run.describe())
    got = tuple(int(g) for g in counts.groups())
    representations = 0
    for ref in fx.manifests:
        root = ET.parse(suite.served_file(ref)).getroot()
        representations += sum(1 for el in root.iter() if dashplay.local(el.tag) == "Representation")
    want = (len(fx.manifests), representations, len(fx.media))
    check(got == want, "counts line says manifests/representations/segments %s, the fixture has %s" % (got, want))
    files = files_below(out)
    size = sum(os.path.getsize(os.path.join(out, f)) for f in files)
    check("\n  files: %d\n" % len(files) in run.stdout, "summary file count is not %d:\n%s" % (len(files), run.stdout))
    check("\n  size : %.1f MB\n" % (size / 1024 / 1024) in run.stdout, "summary size is wrong:\n" + run.stdout)
    entry = "  entry: %s  (rewritten, locally playable)" % suite.tool.shown_entry(suite.tool.path(out), os.path.basename(fx.top[1]))
    check(entry in run.stdout, "no line %r in:\n%s" % (entry, run.stdout))


def check_same_as_reference(suite: Suite, fx: Fixture, out: str) -> None:
    """With PLENVIK_REFERENCE set: the reference build's copy of the same fixture from the same
    servers is the same tree, byte for byte (the Windows exe's copy against the Linux build's)."""
    reference = suite.tool.reference()
    if reference is None:
        return
    theirs = out + ".reference"
    shutil.rmtree(theirs, ignore_errors=True)
    with suite.server():
        done = reference.run(["-url", suite.url(fx.top), "-out", theirs], RUN_TIMEOUT)
    check(done.returncode == 0, "the reference build failed:\n" + done.describe())
    problems = harness.tree_differences(out, theirs)
    check(not problems, "the copy differs from the reference build's:\n  " + "\n  ".join(problems))


MAX_NAME_BYTES = 250  # longer names are the copy's to shorten: their files are found by their bytes


def too_long(local: str) -> bool:
    return any(len(piece.encode()) > MAX_NAME_BYTES for piece in local.split("/"))


def copy_files(suite: Suite, fx: Fixture, out: str) -> Dict[Tuple[str, str], str]:
    """Where the copy holds each media file of the fixture: at its local path, or, for a name too
    long to keep, at whichever file of the copy under a name of its own ("~" and a digest) holds
    the same bytes. A file not found is left out."""
    found: Dict[Tuple[str, str], str] = {}
    own = [f for f in files_below(out) if "~" in f]
    for ref in fx.media:
        local = suite.local_path(fx, ref)
        if not too_long(local):
            if os.path.isfile(os.path.join(out, local)):
                found[ref] = os.path.join(out, local)
            continue
        same = [f for f in own if filecmp.cmp(os.path.join(out, f), suite.served_file(ref), shallow=False)]
        if same:
            found[ref] = os.path.join(out, same[0])
            own.remove(same[0])
    return found


def check_tree(suite: Suite, fx: Fixture, out: str) -> None:
    """Exactly the fixture's files, each media file byte for byte the server's."""
    want = sorted(suite.local_path(fx, r) for r in fx.manifests + fx.media if not too_long(suite.local_path(fx, r)))
    held = copy_files(suite, fx, out)
    got = sorted(set(files_below(out)) - {os.path.relpath(held[r], out) for r in fx.media
                                          if r in held and too_long(suite.local_path(fx, r))})
    lost = [suite.url(r) for r in fx.media if r not in held]
    check(got == want and not lost, "the copy holds other files than expected:\n  missing: %s\n  unexpected: %s" % (
        sorted(set(want) - set(got)) + lost, sorted(set(got) - set(want))))
    for ref in fx.media:
        check(filecmp.cmp(held[ref], suite.served_file(ref), shallow=False),
              "%s differs from the server's %s" % (held[ref], suite.url(ref)))


def check_manifests_offline(suite: Suite, fx: Fixture, out: str) -> None:
    """Saved manifests are well-formed and name no server any more; the copy read as a player
    reads it leads from the saved top manifest to saved manifests only (the remote periods)."""
    saved = {ref: os.path.join(out, suite.local_path(fx, ref)) for ref in fx.manifests}
    for ref, path in saved.items():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            ET.fromstring(text)
        except ET.ParseError as e:
            raise Failure("saved manifest %s is not well-formed XML: %s" % (path, e))
        for authority in suite.authorities.values():
            check(authority not in text, "saved manifest %s still names %s:\n%s" % (path, authority, text))
    served = read_copy.ServedCopy(out)
    try:
        reading = read_copy.Reader(served.fetch).read(served.url_of(suite.local_path(fx, fx.top)))
    except read_copy.ReadError as e:
        raise Failure("a player cannot read the saved manifests: %s" % e)
    saved_files = {os.path.realpath(path) for path in saved.values()}
    for url in reading.documents:
        path, why = served.file_of(url)
        check(path in saved_files, "a player reading the copy reads %s (%s), not a saved manifest" % (url, path or why))


def check_plays_offline(suite: Suite, fx: Fixture, out: str) -> None:
    """With the server stopped, every representation decodes to its end from local files only,
    the remote periods also from the saved top manifest, which holds them in place."""
    if not fx.ffmpeg_plays:
        return
    problems = []
    play_dir = tempfile.mkdtemp(prefix="play-", dir=suite.scratch)
    for i, play in enumerate(fx.plays + fx.copy_plays):
        manifest = os.path.abspath(os.path.join(out, suite.local_path(fx, play.manifest)))
        with open(manifest, encoding="utf-8") as f:
            text = f.read()
        location = "file://" + urllib.parse.quote(manifest)
        try:
            single, base = dashplay.single_representation(text, location, play.period, play.adaptation_set, play.representation)
        except ET.ParseError as e:
            raise Failure("saved manifest %s does not parse: %s" % (manifest, e))
        path = os.path.join(play_dir, "rep-%d.mpd" % i)
        with open(path, "w", encoding="utf-8") as f:
            f.write(single)
        problems += judge(dashplay.decode(path, "file", fx.any_extension), play.seconds, "%s, set %d, representation %d (BaseURL %s)" % (
            suite.local_path(fx, play.manifest), play.adaptation_set, play.representation, base))
    for ref in fx.direct_files:
        local = os.path.join(out, suite.local_path(fx, ref))
        problems += judge(dashplay.decode(local, "file"), fx.direct_seconds, local)
    check(not problems, "offline playback:\n  " + "\n  ".join(problems))


def judge(decoded: dashplay.Decoded, seconds: float, what: str) -> List[str]:
    if decoded.returncode != 0 or decoded.errors or abs(decoded.played - seconds) > PLAY_TOLERANCE:
        return ["%s: expected %g s, got %s" % (what, seconds, decoded.summary())]
    return []


def media_requests(suite: Suite, fx: Fixture, server: Nginx, since: int = 0) -> List[str]:
    manifests = {urllib.parse.unquote(r[1]) for r in fx.manifests}
    return [r.uri for r in server.requests()[since:] if urllib.parse.unquote(r.uri) not in manifests]


# ---------------------------------------------------------------------------------------------
# Tests

# Each test with what it needs beyond what every one does (ffmpeg, nginx, the tool).
TESTS: List[Tuple[str, Callable[[Suite], None], Tuple[harness.Need, ...]]] = []


def test(name: str, needs: Tuple[harness.Need, ...] = ()):
    def register(fn: Callable[[Suite], None]):
        TESTS.append((name, fn, needs))
        return fn
    return register


@test("fixtures_play_from_server")
def fixtures_play_from_server(suite: Suite) -> None:
    """The fixtures are valid DASH: ffmpeg plays every representation from the server, and
    what it reads is exactly the fixture's list of media files (the base of the counts)."""
    problems = []
    play_dir = tempfile.mkdtemp(prefix="play-", dir=suite.scratch)
    hosts = {suite.ports[0]: "h1", suite.ports[1]: "h2"}
    with suite.server() as server:
        for fx in suite.fixtures.values():
            if not fx.ffmpeg_plays:
                continue
            logged = len(server.requests())
            for i, play in enumerate(fx.plays):
                url = suite.url(play.manifest)
                with open(suite.served_file(play.manifest), encoding="utf-8") as f:
                    single, _ = dashplay.single_representation(f.read(), url, play.period, play.adaptation_set, play.representation)
                path = os.path.join(play_dir, "%s-%d.mpd" % (fx.name, i))
                with open(path, "w", encoding="utf-8") as f:
                    f.write(single)
                problems += judge(dashplay.decode(path, "file,http,tcp"), play.seconds, "%s play %d" % (fx.name, i))
            for ref in fx.direct_files:
                problems += judge(dashplay.decode(suite.url(ref), "http,tcp"), fx.direct_seconds, suite.url(ref))
            read = {(hosts[r.port], urllib.parse.unquote(r.uri)) for r in server.requests()[logged:] if r.status in (200, 206)}
            listed = {(h, urllib.parse.unquote(p)) for h, p in fx.player_media or fx.media if (h, p) not in fx.unplayed}
            if read != listed:
                problems.append("%s: ffmpeg read %s but not %s" % (fx.name, sorted(read - listed), sorted(listed - read)))
    check(not problems, "\n  ".join(problems))


def mirror_test(name: str) -> None:
    @test("mirror_plays_offline_" + name)
    def run(suite: Suite) -> None:
        fx = suite.fixtures[name]
        out = suite.out_dir(name)
        with suite.server() as server:
            result = suite.mirror(fx, out)
        check_run_ok(result)
        check_report(suite, fx, result, out)
        check_tree(suite, fx, out)
        missing = [r.uri for r in server.requests() if r.status != 200]
        check(not missing, "the tool asked for files the manifests do not list: %s" % missing)
        check_manifests_offline(suite, fx, out)
        check_plays_offline(suite, fx, out)
        check_same_as_reference(suite, fx, out)


def players_read_test(name: str) -> None:
    @test("players_read_copy_" + name)
    def run(suite: Suite) -> None:
        """Every file dash.js and Shaka would ask for is in the copy and is the download of the
        original's URL at the same place (tests/player/read_copy.py)."""
        fx = suite.fixtures[name]
        out = suite.out_dir("read " + name)
        with suite.server():
            check_run_ok(suite.mirror(fx, out))
        problems = read_copy.judge_copy(out, suite.local_path(fx, fx.top), suite.url(fx.top), suite.fetch_served,
                                        suite.same_as_served, limit=5)
        check(not problems, "what players read from the copy:\n  " + "\n  ".join(problems))


def independent_reader_test(name: str) -> None:
    @test("mpd_parser_reads_copy_" + name, needs=(mpd_parser_reader.NEED,))
    def run(suite: Suite) -> None:
        """video.js's manifest parser, which nobody here wrote, finds every file it names in the
        copy, each the download of what it names in the original at the same place
        (tests/readers); what it misreads in the original no copy can mend."""
        fx = suite.fixtures[name]
        out = suite.out_dir("mpd-parser " + name)
        with suite.server():
            check_run_ok(suite.mirror(fx, out))
        named = {canonical(suite.url(r)) for r in fx.media + fx.player_media}
        downloaded = {canonical(suite.url(r)) for r in fx.media}
        held = {canonical(suite.url(r)): path for r, path in copy_files(suite, fx, out).items()}
        problems = mpd_parser_reader.judge_copy(
            read_copy.ServedCopy(out), suite.local_path(fx, fx.top), suite.url(fx.top), suite.fetch_served,
            lambda url: canonical(url) in named, lambda url: canonical(url) in downloaded,
            lambda url: held.get(canonical(url)), suite.same_as_served)
        check(not problems, "what mpd-parser reads from the copy:\n  " + "\n  ".join(problems))


MIRRORED = ("timeline", "open_repeat", "number_width", "single_file", "segment_list", "inherited_lists", "byte_ranges", "xlink_period",
            "xlink_period_xml", "demo", "absolute", "alternatives", "query_template", "long_names_inherited",
            "zero_fraction", "renditions")
for _name in MIRRORED:
    mirror_test(_name)
    players_read_test(_name)
    independent_reader_test(_name)

@test("redirected_manifest_resolves_where_the_redirects_led")
def redirected_manifest(suite: Suite) -> None:
    """A top manifest behind redirects (to the same host, to a tokenised path, to another host,
    through two hops): its references resolve against the URL the redirects led to, as players
    resolve them. The manifest is saved at the place of the URL asked for, the files at their own
    URLs' places; the copy plays and players read every file of it."""
    fx = suite.fixtures["timeline"]
    folder = os.path.dirname(fx.top[1])
    name = os.path.basename(fx.top[1])
    # The presentation also stands under a tokenised path and on the other host.
    for host, prefix in (("h1", "/auth/tok=3f9a"), ("h2", "/moved")):
        shutil.copytree(os.path.dirname(suite.served_file(fx.top)),
                        os.path.join(suite.site, host, (prefix + folder).lstrip("/")), dirs_exist_ok=True)
    cases = [
        ("same host", [("h1", "/r/same.mpd")], ("h1", "", "")),
        ("tokenised path", [("h1", "/r/token.mpd")], ("h1", "/auth/tok=3f9a", "?sig=ab12")),
        ("another host", [("h1", "/r/cross.mpd")], ("h2", "/moved", "")),
        ("two hops", [("h1", "/r/chain.mpd"), ("h2", "/r/hop.mpd")], ("h2", "/moved", "")),
    ]
    redirects = []
    for _, hops, (host, prefix, query) in cases:
        final = (host, prefix + folder + "/" + name + query)
        redirects += list(zip(hops, hops[1:] + [final]))
    problems = []
    for what, hops, (host, prefix, query) in cases:
        final = (host, prefix + folder + "/" + name + query)
        moved = dataclasses.replace(
            fx, name=fx.name + " via " + what, top=hops[0], manifests=[hops[0]],
            media=[(host, prefix + path) for _, path in fx.media],
            plays=[dataclasses.replace(p, manifest=hops[0]) for p in fx.plays])
        out = suite.out_dir("redirect " + what)
        with suite.server(redirects=redirects) as server:
            run = suite.mirror(moved, out)
        try:
            check_run_ok(run)
            refused = sorted({r.uri for r in server.requests() if r.status not in (200, 302)})
            check(not refused, "the servers answered with errors: %s" % refused)
            check_tree(suite, moved, out)
            read = read_copy.judge_copy(out, suite.local_path(moved, moved.top), suite.url(final), suite.fetch_served,
                                        suite.same_as_served, limit=5)
            check(not read, "what players read from the copy:\n  " + "\n  ".join(read))
            check_plays_offline(suite, moved, out)
        except Failure as e:
            problems.append("%s: %s" % (what, e))
    check(not problems, "\n".join(problems))


def rendition_files(suite: Suite, fx: Fixture) -> Dict[str, List[str]]:
    """The renditions fixture's media files by representation id (v360, a-en, t-de ...), as the
    server's paths."""
    by_rep: Dict[str, List[str]] = {}
    for host, path in fx.media:
        m = re.search(r"/(?:video|audio)/([^/]+)/", path) or re.search(r"/subtitles/(\w+)\.vtt$", path)
        check(m is not None, "a file of the renditions fixture belongs to no representation: %s" % path)
        rid = m.group(1) if "/subtitles/" not in path else "t-" + m.group(1)
        by_rep.setdefault(rid, []).append(urllib.parse.unquote(path))
    return by_rep


def saved_representation_ids(path: str) -> List[str]:
    root = ET.parse(path).getroot()
    return sorted(el.get("id") for el in root.iter() if dashplay.local(el.tag) == "Representation")


@test("listing_shows_each_rendition_with_a_size_estimate")
def listing_shows_renditions(suite: Suite) -> None:
    """-list-json reads the manifest alone (the server's log shows no media request), writes no
    file, lists each representation with its resolution or its language, and estimates each
    one's size within a third of its files' real size; -list shows the same as a table."""
    fx = suite.fixtures["renditions"]
    files = rendition_files(suite, fx)
    cwd = suite.out_dir("listing")
    os.makedirs(cwd)
    runs = {}
    with suite.server() as server:
        for option in ("-list-json", "-list"):
            runs[option] = suite.tool.run(["-url", suite.url(fx.top), option], RUN_TIMEOUT, cwd=cwd)
            check(runs[option].returncode == 0, "%s failed:\n%s" % (option, runs[option].describe()))
        media = media_requests(suite, fx, server)
    check(not media, "the listing asked for media: %s" % media)
    check(not os.listdir(cwd), "the listing wrote files: %s" % os.listdir(cwd))
    listing = json.loads(runs["-list-json"].stdout)
    sets = listing["periods"][0]["adaptationSets"]
    shown = {(s["kind"], s["lang"], r["id"], r["height"]) for s in sets for r in s["representations"]}
    want = {("video", None, "v360", 360), ("video", None, "v270", 270), ("video", None, "v180", 180),
            ("audio", "en", "a-en", None), ("audio", "de", "a-de", None),
            ("text", "en", "t-en", None), ("text", "de", "t-de", None)}
    check(shown == want, "the listing shows %s, the fixture holds %s" % (sorted(shown, key=str), sorted(want, key=str)))
    problems = []
    for s in sets:
        for r in s["representations"]:
            real = sum(os.path.getsize(suite.served_file(("h1", path))) for path in files[r["id"]])
            estimate = r["estimatedSize"]
            if estimate is None or abs(estimate - real) > real / 3:
                problems.append("%s: estimated %s bytes, its files hold %d" % (r["id"], estimate, real))
    check(not problems, "estimates off by more than a third:\n  " + "\n  ".join(problems))
    text = runs["-list"].stdout
    for needed in ("640x360", "480x270", "320x180", "audio  en  main", "audio  de  dub", "text  de  subtitle"):
        check(needed in text, "-list does not show %r:\n%s" % (needed, text))


# What a choice of tracks copies of the renditions fixture: the options, and the representations
# the copy must hold and offer, and nothing else.
CHOICES = [
    (("-video", "best", "-audio", "lang=deu", "-text", "none"), ["a-de", "v360"]),
    (("-video", "height<=300", "-audio", "lang=en", "-text", "lang=en"), ["a-en", "t-en", "v180", "v270"]),
    (("-video", "worst"), ["a-de", "a-en", "t-de", "t-en", "v180"]),
    (("-video", "id=v270", "-audio", "none", "-text", "none"), ["v270"]),
]


@test("choice_of_tracks_copies_and_offers_exactly_the_choice")
def choice_of_tracks(suite: Suite) -> None:
    """Each choice fetches exactly its representations' files (the server's log), the saved
    manifest offers exactly those, ffmpeg plays each of them from the copy, and players read
    from the copy nothing but its files. A choice that leaves the video with nothing ends the
    run before any media is asked for, naming the heights there are."""
    fx = suite.fixtures["renditions"]
    files = rendition_files(suite, fx)
    problems = []
    for number, (options, reps) in enumerate(CHOICES):
        what = " ".join(options)
        out = suite.out_dir("choice %d" % number)  # "<" stands in no Windows name
        with suite.server() as server:
            run = suite.mirror(fx, out, *options)
            media = sorted(urllib.parse.unquote(u) for u in media_requests(suite, fx, server))
        try:
            check_run_ok(run)
            wanted = sorted(p for rid in reps for p in files[rid])
            check(media == wanted, "fetched %s, the choice is %s" % (
                sorted(set(media) - set(wanted)) or "nothing more", sorted(set(wanted) - set(media)) or "all fetched"))
            saved = os.path.join(out, suite.local_path(fx, fx.top))
            check(saved_representation_ids(saved) == reps,
                  "the saved manifest offers %s, the choice is %s" % (saved_representation_ids(saved), reps))
            chosen = dataclasses.replace(
                fx, media=[(h, p) for h, p in fx.media if urllib.parse.unquote(p) in wanted],
                unplayed=[r for r in fx.unplayed if urllib.parse.unquote(r[1]) in wanted], plays=[])
            check_tree(suite, chosen, out)
            read = []
            served = read_copy.ServedCopy(out)
            for player in read_copy.PLAYERS:
                reading = read_copy.Reader(served.fetch, player).read(served.url_of(suite.local_path(fx, fx.top)))
                read += reading.problems
                read += ["%s reads %s (%s)" % (player, r.url, why) for r in reading.refs
                         for path, why in [served.file_of(r.url)] if path is None]
            check(not read, "what players read from the copy:\n  " + "\n  ".join(read))
            check_chosen_plays(suite, fx, out, saved)
        except Failure as e:
            problems.append("%s: %s" % (what, e))
    out = suite.out_dir("choice nothing")
    with suite.server() as server:
        run = suite.mirror(fx, out, "-video", "height>=2000")
        media = media_requests(suite, fx, server)
    line = "plenvik: no video of height>=2000 in period 1: there are 640x360, 480x270, 320x180\n"
    if run.returncode != 1 or line not in run.stderr or media:
        problems.append("-video height>=2000 must exit 1 saying %r and fetch no media; it fetched %s:\n%s" % (
            line, media, run.describe()))
    check(not problems, "\n".join(problems))


def check_chosen_plays(suite: Suite, fx: Fixture, out: str, saved: str) -> None:
    """ffmpeg decodes every video and audio representation the saved manifest offers to the
    fixture's end, from local files only."""
    with open(saved, encoding="utf-8") as f:
        text = f.read()
    root = ET.fromstring(text)
    period = next(el for el in root if dashplay.local(el.tag) == "Period")
    sets = [el for el in period if dashplay.local(el.tag) == "AdaptationSet"]
    problems = []
    play_dir = tempfile.mkdtemp(prefix="play-", dir=suite.scratch)
    for s, aset in enumerate(sets):
        if aset.get("contentType") == "text":
            continue
        reps = [el for el in aset if dashplay.local(el.tag) == "Representation"]
        for r in range(len(reps)):
            single, base = dashplay.single_representation(text, "file://" + urllib.parse.quote(os.path.abspath(saved)), 0, s, r)
            path = os.path.join(play_dir, "rep-%d-%d.mpd" % (s, r))
            with open(path, "w", encoding="utf-8") as f:
                f.write(single)
            problems += judge(dashplay.decode(path, "file"), fx.plays[0].seconds, "set %d, representation %d" % (s, r))
    check(not problems, "offline playback:\n  " + "\n  ".join(problems))


# Tests that fail for a known reason, and why. They still run and print their problems; one that
# passes is reported.
EXPECTED_FAILURES: Dict[str, str] = {}


@test("rerun_fetches_only_manifests_and_force_fetches_all")
def rerun_and_force(suite: Suite) -> None:
    fx = suite.fixtures["xlink_period"]
    out = suite.out_dir("rerun")
    media_paths = sorted(r[1] for r in fx.media)
    with suite.server() as server:
        check_run_ok(suite.mirror(fx, out))
        first = len(server.requests())
        second = suite.mirror(fx, out)
        check_run_ok(second)
        again = server.requests()[first:]
        check(sorted(r.uri for r in again) == sorted(r[1] for r in fx.manifests),
              "a second run must fetch every manifest and nothing else, it asked for %s" % [r.uri for r in again])
        check_report(suite, fx, second, out)
        before_force = len(server.requests())
        check_run_ok(suite.mirror(fx, out, "-force"))
        forced = media_requests(suite, fx, server, before_force)
        check(sorted(forced) == media_paths, "-force must fetch every media file once more, it asked for %s" % forced)
    check_tree(suite, fx, out)


@test("killed_mid_download_then_rerun_completes")
def killed_then_rerun(suite: Suite) -> None:
    fx = suite.fixtures["large_single_file"]
    out = suite.out_dir("killed")
    log = os.path.join(suite.scratch, "killed-run.log")
    # Files of megabytes at this rate take seconds: the kill lands while bodies arrive.
    with suite.server(limit_rate=256 * 1024):
        with open(log, "w") as stdout:
            proc = suite.tool.start(["-url", suite.url(fx.top), "-out", suite.tool.path(out)],
                                    stdout=stdout, stderr=subprocess.STDOUT)
        try:
            in_transfer = wait_for_transfer(proc, log, out)
        finally:
            proc.kill()
            proc.wait()
        with open(log) as f:
            check(in_transfer, "the run never reached a transfer in progress:\n" + f.read())
    # Nothing partial may sit under a final name; unfinished transfers may only be .part files.
    served = {suite.local_path(fx, r): suite.served_file(r) for r in fx.media}
    for rel in files_below(out):
        if rel.endswith(".part"):
            continue
        if rel in served:
            check(filecmp.cmp(os.path.join(out, rel), served[rel], shallow=False),
                  "after the kill, %s holds a partial copy under its final name" % rel)
    with suite.server():
        result = suite.mirror(fx, out)
    check_run_ok(result)
    check_tree(suite, fx, out)  # also proves no .part file is left
    check_plays_offline(suite, fx, out)


def wait_for_transfer(proc: subprocess.Popen, log: str, out: str, limit: float = 60.0) -> bool:
    """Waits until the tool is in its download phase and part of a body is on disk."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and proc.poll() is None:
        with open(log, errors="replace") as f:
            phase2 = "[2/3]" in f.read()
        if phase2 and any(partly_written(os.path.join(out, n)) for n in files_below(out)):
            return True
        time.sleep(0.02)
    return False


def partly_written(path: str) -> bool:
    try:
        return path.endswith(".part") and os.path.getsize(path) > 0
    except OSError:  # renamed into place meanwhile
        return False


@test("demo_script_mirrors_and_its_offline_command_plays")
def demo_script(suite: Suite) -> None:
    """scripts/demo, as the README runs it, and the ffmpeg command it prints for the copy."""
    suite.tool.native_only("scripts/demo runs a native build")
    out = suite.out_dir("demo script")
    script = os.path.join(harness.REPO, "scripts", "demo")
    env = dict(os.environ, PLENVIK=suite.tool.words[0])
    demo = harness.Tool(script, [script])
    run = demo.run([out], RUN_TIMEOUT, env=env)
    check_run_ok(run)
    check("  entry: %s/manifest.mpd" % out in run.stdout, "the tool's summary is not shown:\n" + run.describe())
    commands = [line for line in run.stdout.splitlines() if line.startswith("  ffmpeg -protocol_whitelist file ")]
    check(len(commands) == 1, "no offline ffmpeg command printed:\n" + run.describe())
    cmd = shlex.split(commands[0])
    cmd[1:1] = ["-hide_banner", "-nostdin", "-v", "error"]
    played = subprocess.run(cmd, capture_output=True, text=True, timeout=dashplay.DECODE_TIMEOUT)
    errors = [e for e in played.stderr.splitlines() if e.strip() and not dashplay.end_noise(e, cmd[cmd.index("-i") + 1])]
    check(played.returncode == 0 and not errors, "%s failed (%d): %s" % (commands[0], played.returncode, errors))


# ---------------------------------------------------------------------------------------------
# Runner


def main() -> int:
    args = harness.arguments(__doc__.splitlines()[0]).parse_args()
    tool = harness.Tool(args.plenvik)
    with harness.scratch("plenvik-dash-", args.keep) as scratch:
        suite = Suite(tool, scratch)

        def generate() -> None:
            started = time.monotonic()
            suite.generate()
            print("fixtures: %s (%.1f s)" % (", ".join(suite.fixtures), time.monotonic() - started), flush=True)

        # Every test mirrors fixtures that ffmpeg makes and nginx serves.
        cases = [harness.Case(name, functools.partial(fn, suite), needs=(FFMPEG, NGINX, tool.need()) + needs,
                              expected=EXPECTED_FAILURES.get(name)) for name, fn, needs in TESTS]
        return harness.run_cases(harness.selected(cases, args.only), setup=generate)


if __name__ == "__main__":
    harness.main(main)
