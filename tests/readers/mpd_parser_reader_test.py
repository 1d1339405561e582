#!/usr/bin/env python3
"""The judgement of a copy by mpd-parser, on small copies whose faults are known: a missing file,
a wrong file, a file no longer named, and the parser's own misreading of an original, which does
not count. Needs node and `npm ci` run in this folder; without them a visible skip, by the rule of
tests/support/harness.py."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "player"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import harness  # noqa: E402
import mpd_parser_reader  # noqa: E402
from read_copy import ServedCopy, canonical  # noqa: E402

ORIGINAL = "http://h/vod/m.mpd"
MPD = ('<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT4S">'
       '<Period><AdaptationSet mimeType="video/mp4">%s</AdaptationSet></Period></MPD>')
TEMPLATE = '<SegmentTemplate media="$Number$.m4s" initialization="i.mp4" duration="2"/>'
REP = '<Representation id="v" bandwidth="1000">%s</Representation>'
FILES = ("i.mp4", "1.m4s", "2.m4s")


class Judgement(unittest.TestCase):
    def judge(self, original: str, copy: str, files: dict) -> list:
        with tempfile.TemporaryDirectory() as out:
            with open(os.path.join(out, "m.mpd"), "w") as f:
                f.write(copy)
            for name, body in files.items():
                with open(os.path.join(out, name), "w") as f:
                    f.write(body)
            # The downloads fetched what dash.js and Shaka read of the original: its template.
            downloaded = {canonical("http://h/vod/" + n) for n in FILES}
            held = {canonical("http://h/vod/" + body): os.path.join(out, name) for name, body in files.items()}

            def same(path: str, url: str):
                with open(path) as f:
                    return None if "http://h/vod/" + f.read() == url else "holds another file"
            return mpd_parser_reader.judge_copy(
                ServedCopy(out), "m.mpd", ORIGINAL, lambda url: original.encode(),
                lambda url: canonical(url) in downloaded, lambda url: canonical(url) in downloaded,
                lambda url: held.get(canonical(url)), same)

    def test_faults_of_the_copy(self):
        original = MPD % (TEMPLATE + REP % "")
        listed = REP % ('<SegmentList duration="2"><Initialization sourceURL="i.mp4"/>'
                        '<SegmentURL media="1.m4s"/><SegmentURL media="2.m4s"/></SegmentList>')
        whole = {n: n for n in FILES}
        cases = [
            ("as the original", original, whole, []),
            ("a list in place of the template", MPD % listed, whole, []),
            ("a missing file", original, {"i.mp4": "i.mp4", "1.m4s": "1.m4s"},
             ["1 of the 3 files it reads from the copy are not in it", "2.m4s no such file in the copy",
              "names http://h/vod/2.m4s, which the copy does not hold"]),
            ("a wrong file", original, {"i.mp4": "i.mp4", "1.m4s": "2.m4s", "2.m4s": "1.m4s"},
             ["segment 0 of the period at 0: http://copy.test/copy/1.m4s holds another file",
              "segment 1 of the period at 0: http://copy.test/copy/2.m4s holds another file"]),
            ("a file no longer named",
             MPD % REP % '<SegmentList duration="2"><Initialization sourceURL="i.mp4"/>'
                         '<SegmentURL media="1.m4s"/></SegmentList>', whole,
             ["names http://h/vod/2.m4s, which the copy holds but names nowhere"]),
            # The set's template left above the representation's list: mpd-parser takes it.
            ("a template left above a list",
             MPD % ('<SegmentTemplate media="long-$Number$.m4s" duration="2"/>' + listed), whole,
             ["2 of the 3 files it reads from the copy are not in it", "long-1.m4s no such file",
              "names http://h/vod/1.m4s, which the copy holds but names nowhere"]),
        ]
        for what, copy, files, wanted in cases:
            with self.subTest(what):
                problems = self.judge(original, copy, files)
                if not wanted:
                    self.assertEqual(problems, [])
                for text in wanted:
                    self.assertTrue(any(text in p for p in problems), "%r not in %s" % (text, problems))

    def test_its_misreading_of_the_original_does_not_count(self):
        # mpd-parser takes the set's template over the representation's list; players take the
        # list, and the downloads fetched only that: no copy can hold the template's files.
        lists = REP % '<SegmentList duration="2"><SegmentURL media="1.m4s"/><SegmentURL media="2.m4s"/></SegmentList>'
        original = MPD % ('<SegmentTemplate media="t$Number$.m4s" duration="2"/>' + lists)
        self.assertEqual(self.judge(original, original, {"1.m4s": "1.m4s", "2.m4s": "2.m4s"}), [])


def judgements() -> None:
    result = unittest.main(module=__name__, argv=[sys.argv[0]], exit=False).result
    harness.check(result.wasSuccessful(), "%d of %d judgements wrong" % (
        len(result.failures) + len(result.errors), result.testsRun))


if __name__ == "__main__":
    harness.main(lambda: harness.run_cases([harness.Case("mpd_parser_judges_copies", judgements,
                                                         needs=(mpd_parser_reader.NEED,))]))
