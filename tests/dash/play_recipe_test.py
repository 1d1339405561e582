#!/usr/bin/env python3
"""The play recipe as printed (scripts/demo --recipe) plays a copy of an ffmpeg-made
presentation: ffmpeg's own DASH output has no BaseURL, and ffmpeg 5.1 reads the manifest's
directory twice from a relative path to such a copy, so the recipe must name it absolutely.
Its first command, the tool's own server, serves that copy's manifest as saved.

    play_recipe_test.py --plenvik build/plenvik [--keep]

Needs ffmpeg; it ends by the rule of tests/support/harness.py.
"""
import os
import shlex
import re
import signal
import subprocess
import sys
import urllib.request

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import harness  # noqa: E402
from harness import FFMPEG, check  # noqa: E402


def served_by_the_recipe(recipe, cwd, manifest):
    """Runs the recipe's -serve line as printed, from elsewhere, and asks it for the manifest;
    what went wrong, or None."""
    lines = [l.strip() for l in recipe.splitlines() if " -serve " in l]
    if len(lines) != 1:
        return "no single -serve line in the recipe:\n" + recipe
    server = subprocess.Popen(shlex.split(lines[0]), cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = server.stdout.readline()
        match = re.search(r" at (http://127\.0\.0\.1:\d+/) ", first)
        if not match:
            return "the recipe's server printed %r" % first
        # Straight to loopback, whatever proxy the environment names.
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with direct.open(match.group(1) + "manifest.mpd", timeout=30) as answer:
            body = answer.read()
        with open(manifest, "rb") as f:
            if body != f.read():
                return "the recipe's server answers another manifest than the copy's"
    except OSError as e:
        return "the recipe's server did not answer: %s" % e
    finally:
        server.send_signal(signal.SIGINT)
        server.communicate(timeout=30)
    return None


def recipe_plays(tool: harness.Tool, scratch: str) -> None:
    # The recipe is the native script's; the copy it names is made by the tool under test.
    made = os.path.join(scratch, "site", "vod", "m1")
    os.makedirs(made)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10",
                    "-t", "4", "-pix_fmt", "yuv420p", "-f", "dash", "-seg_duration", "2",
                    "manifest.mpd"], cwd=made, check=True, stdin=subprocess.DEVNULL)
    with open(os.path.join(made, "manifest.mpd")) as f:
        check("BaseURL" not in f.read(), "this ffmpeg writes a BaseURL; the copy would not show the fault")
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    with harness.static_server(os.path.join(scratch, "site")) as server:
        # A relative output directory, as a newcomer types it.
        copy = tool.run(["-url", server.base + "/vod/m1/manifest.mpd", "-out", "m1"], 120, cwd=work)
    check(copy.returncode == 0, "the copy failed:\n" + copy.describe())
    recipe = subprocess.run(["bash", os.path.join(harness.REPO, "scripts", "demo"), "--recipe", "m1"],
                            cwd=work, capture_output=True, text=True, check=True).stdout
    lines = [line.strip() for line in recipe.splitlines() if line.strip().startswith("ffmpeg ")]
    check(len(lines) == 1, "no single ffmpeg line in the recipe:\n" + recipe)
    served = served_by_the_recipe(recipe, scratch, os.path.join(work, "m1", "manifest.mpd"))
    check(served is None, served or "")
    # Run from elsewhere: a recipe that holds only from the directory it was printed in would
    # still fail its user.
    played = subprocess.run(shlex.split(lines[0]), cwd=scratch, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=120)
    check(played.returncode == 0, "the recipe as printed does not play the copy: %s\n%s" % (lines[0], played.stderr))


def main() -> int:
    args = harness.arguments(__doc__.splitlines()[0]).parse_args()
    tool = harness.Tool(args.plenvik)
    with harness.scratch("plenvik-recipe-", args.keep) as scratch:
        case = harness.Case("play_recipe_as_printed_plays_the_copy", lambda: recipe_plays(tool, scratch),
                            needs=(FFMPEG, tool.need()))
        return harness.run_cases(harness.selected([case], args.only))


if __name__ == "__main__":
    harness.main(main)
