#!/usr/bin/env python3
"""The player-side reader: small manifests whose reading by dash.js and Shaka Player is known
from their sources, and the judgement of a copy on disk."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from read_copy import PLAYERS, Reader, ReadError, ServedCopy, judge_copy  # noqa: E402

TOP = "http://h/vod/m.mpd"
MPD = ('<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" xmlns:xlink="http://www.w3.org/1999/xlink" type="static" '
       'mediaPresentationDuration="PT8S">%s</MPD>')


def read(body: str, player: str = "dashjs", docs=None, **mode):
    documents = {TOP: MPD % body}
    documents.update(docs or {})

    def fetch(url: str) -> bytes:
        if url not in documents:
            raise ReadError("no document at " + url)
        return documents[url].encode()
    return Reader(fetch, player, **mode).read(TOP)


def urls(reading) -> list:
    return [r.url for r in reading.refs]


REP = '<Representation id="v" bandwidth="800">%s</Representation>'
SET = "<AdaptationSet>%s</AdaptationSet>"


class BaseURLs(unittest.TestCase):
    def test_which_base_url_of_a_level_is_read(self):
        cases = [
            # (what the level holds, dash.js, Shaka, the downloader)
            ("<BaseURL>http://a/</BaseURL><BaseURL>http://b/</BaseURL>", "http://a/f.mp4", "http://a/f.mp4", "http://b/f.mp4"),
            ("<BaseURL> </BaseURL><BaseURL>x/</BaseURL>", "http://h/vod/f.mp4", "http://h/vod/f.mp4", "http://h/vod/x/f.mp4"),
            ("<BaseURL/>", "http://h/vod/f.mp4", "http://h/vod/f.mp4", "http://h/vod/f.mp4"),
            ("<BaseURL>\n  http://c/d/\n</BaseURL>", "http://c/d/f.mp4", "http://c/d/f.mp4", "http://c/d/f.mp4"),
        ]
        for level, dashjs, shaka, downloader in cases:
            body = "%s<Period>%s</Period>" % (level, SET % (REP % "<BaseURL>f.mp4</BaseURL><SegmentBase/>"))
            with self.subTest(level=level):
                self.assertEqual(urls(read(body, "dashjs")), [dashjs])
                self.assertEqual(urls(read(body, "shaka")), [shaka])
                self.assertEqual(urls(read(body, bases="last")), [downloader])

    def test_an_empty_element_names_a_file_of_its_own(self):
        # dash.js reads <BaseURL/> as "[object Object]", Shaka as "null": a file named by that
        # base alone is not the directory.
        body = "<Period>%s</Period>" % (SET % (REP % "<BaseURL/><SegmentBase/>"))
        self.assertEqual(urls(read(body, "dashjs")), ["http://h/vod/[object Object]"])
        self.assertEqual(urls(read(body, "shaka")), ["http://h/vod/null"])

    def test_levels_resolve_against_each_other(self):
        body = ("<BaseURL>http://cdn/a/</BaseURL><Period><BaseURL>p/</BaseURL><AdaptationSet><BaseURL>../s/</BaseURL>"
                + REP % "<BaseURL>/abs/r.mp4</BaseURL>" + "</AdaptationSet></Period>")
        self.assertEqual(urls(read(body)), ["http://cdn/abs/r.mp4"])


class SegmentInformation(unittest.TestCase):
    def test_inherited_from_every_level(self):
        cases = [
            # A Period-level template with the representation's BaseURL as base.
            ('<Period><SegmentTemplate media="sq/$Number$" startNumber="0"><SegmentTimeline><S d="1"/>'
             "</SegmentTimeline></SegmentTemplate>" + SET % (REP % "<BaseURL>http://t/0</BaseURL>") + "</Period>",
             ["http://t/sq/0"]),
            # Attributes merged: timescale and duration from the set, media from the representation.
            ('<Period>' + '<AdaptationSet><SegmentTemplate timescale="2" duration="8" initialization="i.mp4"/>'
             + REP % '<SegmentTemplate media="$RepresentationID$-$Number$.m4s"/>' + "</AdaptationSet></Period>",
             ["http://h/vod/i.mp4", "http://h/vod/v-1.m4s", "http://h/vod/v-2.m4s"]),
            # A Period's SegmentList gives its Initialization to the representations' lists.
            ('<Period><SegmentList><Initialization sourceURL="init.mp4"/></SegmentList>'
             + SET % (REP % '<SegmentList duration="4"><SegmentURL media="a.mp4"/><SegmentURL media="b.mp4"/></SegmentList>')
             + "</Period>",
             ["http://h/vod/init.mp4", "http://h/vod/a.mp4", "http://h/vod/b.mp4"]),
            # SegmentBase wins over a template, SegmentList over a template, wherever each stands.
            ('<Period><SegmentTemplate media="t$Number$" duration="8"/>'
             + SET % (REP % "<BaseURL>one.mp4</BaseURL><SegmentBase/>") + "</Period>",
             ["http://h/vod/one.mp4"]),
            ('<Period><AdaptationSet><SegmentTemplate media="t$Number$" duration="8"/>'
             + REP % '<SegmentList duration="8"><SegmentURL media="l.mp4"/></SegmentList>' + "</AdaptationSet></Period>",
             ["http://h/vod/l.mp4"]),
        ]
        for body, want in cases:
            for player in PLAYERS:
                with self.subTest(body=body, player=player):
                    self.assertEqual(urls(read(body, player)), want)

    def test_segment_counts(self):
        cases = [
            # Duration mode: ceil(period / segment); the first period ends where the next starts.
            ('<Period start="PT0S"><SegmentTemplate media="a$Number$" duration="3"/>%s</Period>'
             '<Period start="PT7S"><SegmentTemplate media="b$Number$" duration="3"/>%s</Period>'
             % (SET % (REP % ""), SET % (REP % "")),
             ["a1", "a2", "a3", "b1"]),
            # A negative repeat runs to the next t, then to the period's end.
            ('<Period><SegmentTemplate media="$Time$"><SegmentTimeline><S t="0" d="2" r="-1"/><S t="4" d="1" r="-1"/>'
             "</SegmentTimeline></SegmentTemplate>%s</Period>" % (SET % (REP % "")),
             ["0", "2", "4", "5", "6", "7"]),
            # The period's end is a media time: it starts at the presentationTimeOffset.
            ('<Period><SegmentTemplate media="$Time$" presentationTimeOffset="100"><SegmentTimeline>'
             '<S t="100" d="3" r="-1"/></SegmentTimeline></SegmentTemplate>%s</Period>' % (SET % (REP % "")),
             ["100", "103", "106"]),
            # Integers written with a zero fraction are the whole numbers.
            ('<Period><SegmentTemplate media="$Number$" timescale="2.0" duration="6." startNumber="0.00"/>%s</Period>'
             % (SET % (REP % "")), ["0", "1", "2"]),
            ('<Period><SegmentTemplate media="$Time$"><SegmentTimeline><S t="4.0" d="2.0" r="1.0"/>'
             "</SegmentTimeline></SegmentTemplate>%s</Period>" % (SET % (REP % "")),
             ["4", "6"]),
        ]
        for body, want in cases:
            for player in PLAYERS:
                with self.subTest(body=body, player=player):
                    self.assertEqual([u.rsplit("/", 1)[1] for u in urls(read(body, player))], want)

    def test_the_presentation_and_its_periods_as_timed(self):
        body = ('<Period start="PT0S">%s</Period><Period start="PT5S">%s</Period>'
                % (SET % (REP % ""), SET % (REP % "")))
        for player in PLAYERS:
            with self.subTest(player=player):
                reading = read(body, player)
                self.assertEqual(reading.duration, 8.0)
                self.assertEqual(reading.periods, [(0.0, 5.0), (5.0, 3.0)])

    def test_template_identifiers(self):
        cases = [
            # (media, dash.js, Shaka)
            ("$RepresentationID$_$Number%05d$_$Bandwidth$.m4s", "v_00001_800.m4s", "v_00001_800.m4s"),
            ("c$$$Number$", "c$1", "c$1"),
            ("$Number%5d$", "1", "$Number%5d$"),  # Shaka's pattern needs "%0"
            ("$Number%03x$", "01a", "01a"),
        ]
        for media, dashjs, shaka in cases:
            body = '<Period><SegmentTemplate media="%s" duration="8" startNumber="%d"/>%s</Period>' % (
                media, 26 if "x" in media else 1, SET % (REP % ""))
            with self.subTest(media=media):
                self.assertEqual(urls(read(body, "dashjs")), ["http://h/vod/" + dashjs])
                self.assertEqual(urls(read(body, "shaka")), ["http://h/vod/" + shaka])

    def test_number_in_an_initialization_template_is_left_as_written(self):
        body = '<Period><SegmentTemplate initialization="i$Number$.mp4" media="s$Number$" duration="8"/>%s</Period>' % (
            SET % (REP % ""))
        for player in PLAYERS:
            reading = read(body, player)
            self.assertEqual(urls(reading)[0], "http://h/vod/i$Number$.mp4")
            self.assertIn("neither player fills", "".join(reading.problems))


class RemotePeriods(unittest.TestCase):
    REMOTE = ('<Period xmlns="urn:mpeg:dash:schema:mpd:2011" duration="PT4S"><BaseURL>r/</BaseURL>'
              + SET % (REP % '<SegmentList duration="4"><SegmentURL media="x.mp4"/></SegmentList>') + "</Period>")

    def stub(self, attrs: str) -> str:
        return ('<BaseURL>http://h/base/</BaseURL><Period id="1" xlink:href="http://o/p/remote.xml" %s/>'
                '<Period xlink:href="urn:mpeg:dash:resolve-to-zero:2013"/>' % attrs)

    def test_spliced_in_place_and_resolved_against_the_mpd_or_the_document(self):
        docs = {"http://o/p/remote.xml": self.REMOTE}
        body = self.stub('xlink:actuate="onLoad"')
        for player in PLAYERS:
            reading = read(body, player, docs)
            self.assertEqual(urls(reading), ["http://h/base/r/x.mp4"])
            self.assertEqual(reading.problems, [])
        self.assertEqual(urls(read(body, docs=docs, bases="last", remote="own")), ["http://o/p/r/x.mp4"])

    def test_what_each_player_refuses(self):
        docs = {"http://o/p/remote.xml": self.REMOTE}
        reading = read(self.stub('xlink:actuate="onRequest"'), "dashjs", docs)
        self.assertIn('xlink:actuate="onLoad"', "".join(reading.problems))
        reading = read(self.stub(""), "shaka", docs)
        self.assertIn("DASH_UNSUPPORTED_XLINK_ACTUATE", "".join(reading.problems))


class Judgement(unittest.TestCase):
    def test_a_copy_with_a_right_a_wrong_and_a_missing_file(self):
        original = MPD % ('<Period>%s</Period>' % (SET % (REP % (
            '<SegmentList duration="2"><SegmentURL media="http://o/a.m4s?t=1"/><SegmentURL media="b.m4s"/>'
            '<SegmentURL media="c.m4s"/><SegmentURL media="d.m4s"/></SegmentList>'))))
        copy = MPD % ('<Period>%s</Period>' % (SET % (REP % (
            '<SegmentList duration="2"><SegmentURL media="external/o/a.m4s?x"/><SegmentURL media="b%2Em4s"/>'
            '<SegmentURL media="c.m4s"/><SegmentURL media="../d.m4s"/></SegmentList>'))))
        with tempfile.TemporaryDirectory() as root:
            files = {"m.mpd": copy, "external/o/a.m4s": "media http://o/a.m4s?t=1", "b.m4s": "media http://h/vod/b.m4s",
                     "c.m4s": "media http://h/vod/b.m4s"}
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            problems = judge_copy(root, "m.mpd", TOP, lambda url: original.encode(), players=["shaka"])
        self.assertEqual(len(problems), 2, problems)
        self.assertIn("segment 2: http://copy.test/copy/c.m4s holds 'media http://h/vod/b.m4s'", problems[0])
        self.assertIn("segment 3: http://copy.test/d.m4s leads outside the copy", problems[1])

    def test_the_static_server_view(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "d"))
            with open(os.path.join(root, "a b.m4s"), "w") as f:
                f.write("x")
            served = ServedCopy(root)
            cases = [
                ("http://copy.test/copy/a%20b.m4s?q=1", ""),
                ("http://copy.test/copy/d", "names a directory of the copy"),
                ("http://copy.test/copy/d/%2E%2E/%2E%2E/x", "leads outside the copy"),
                ("http://copy.test/x", "leads outside the copy"),
                ("https://copy.test/copy/a%20b.m4s", "leads to the network"),
            ]
            for url, why in cases:
                with self.subTest(url=url):
                    self.assertEqual(served.file_of(url)[1], why)


class CommandLine(unittest.TestCase):
    def test_the_command_its_docstring_names_reads_a_manifest_file(self):
        import subprocess
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "m.mpd")
            with open(path, "w") as f:
                f.write(MPD % ('<Period><SegmentTemplate media="s$Number$.m4s" duration="4"/>%s</Period>'
                               % (SET % (REP % ""))))
            done = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_copy.py"),
                                   path], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([line.rsplit("/", 1)[1] for line in done.stdout.splitlines()], ["s1.m4s", "s2.m4s"])


if __name__ == "__main__":
    unittest.main()
