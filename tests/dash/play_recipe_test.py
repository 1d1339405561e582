#!/usr/bin/env python3
"""The play recipe as printed (scripts/demo --recipe) plays a copy of an ffmpeg-made
presentation: ffmpeg's own DASH output has no BaseURL, and ffmpeg 5.1 reads the manifest's
directory twice from a relative path to such a copy, so the recipe must name it absolutely.
Its first command, the tool's own server, serves that copy's manifest as saved.

    play_recipe_test.py --plenvik build/plenvik

Exit status 0 when the printed command plays the copy, 1 when not, 77 (a visible skip) when
ffmpeg is missing.
"""
import argparse
import functools
import http.server
import os
import shlex
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plenvik", required=True)
    args = parser.parse_args()
    if not shutil.which("ffmpeg"):
        print("SKIP: ffmpeg not found; run scripts/install-deps")
        return 77
    with tempfile.TemporaryDirectory(prefix="plenvik-recipe-") as scratch:
        made = os.path.join(scratch, "site", "vod", "m1")
        os.makedirs(made)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10",
                        "-t", "4", "-pix_fmt", "yuv420p", "-f", "dash", "-seg_duration", "2",
                        "manifest.mpd"], cwd=made, check=True, stdin=subprocess.DEVNULL)
        with open(os.path.join(made, "manifest.mpd")) as f:
            if "BaseURL" in f.read():
                print("FAIL: this ffmpeg writes a BaseURL; the copy would not show the fault")
                return 1
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=os.path.join(scratch, "site"))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        url = "http://127.0.0.1:%d/vod/m1/manifest.mpd" % server.server_address[1]
        # A relative output directory, as a newcomer types it.
        copy = subprocess.run([os.path.abspath(args.plenvik), "-url", url, "-out", "m1"], cwd=work,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        server.shutdown()
        if copy.returncode != 0:
            print("FAIL: the copy failed:\n" + copy.stdout + copy.stderr)
            return 1
        recipe = subprocess.run(["bash", os.path.join(REPO, "scripts", "demo"), "--recipe", "m1"],
                                cwd=work, capture_output=True, text=True, check=True).stdout
        lines = [l.strip() for l in recipe.splitlines() if l.strip().startswith("ffmpeg ")]
        if len(lines) != 1:
            print("FAIL: no single ffmpeg line in the recipe:\n" + recipe)
            return 1
        served = served_by_the_recipe(recipe, scratch, os.path.join(work, "m1", "manifest.mpd"))
        if served:
            print("FAIL: " + served)
            return 1
        command = shlex.split(lines[0])
        # Run from elsewhere: a recipe that holds only from the directory it was printed in would
        # still fail its user.
        played = subprocess.run(command, cwd=scratch, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=120)
        if played.returncode != 0:
            print("FAIL: the recipe as printed does not play the copy: %s\n%s" % (lines[0], played.stderr))
            return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
