#!/usr/bin/env python3
"""Installs plenvik the ways users do and checks what they get, from their side.

  check_install.py man-page --page PAGE --plenvik BINARY
      groff, man and mandoc read the page without a warning, and its OPTIONS
      name the same options, taking a value or not, with the same defaults as `plenvik -h`.
  check_install.py install --build-dir DIR
      `cmake --install` with --prefix and with DESTDIR puts bin/plenvik and the manual page in
      place and nothing else; the installed plenvik runs and man finds and renders the page.
  check_install.py package --build-dir DIR --source-dir DIR
      scripts/package packs the build into plenvik_<version>_<arch>.deb whose control data
      lists the libraries it needs; unpacked with dpkg -x, its plenvik runs and its page renders.

Every check is run and the failures are listed together; what each needs is on PATH or the
check is a visible skip, and the run ends by the rule of tests/support/harness.py.
"""

import argparse
import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.request
from typing import Dict, Iterator, List, Optional, Set

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

FAILURES: List[str] = []


def check(ok: bool, what: str) -> bool:
    if not ok:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


def run(argv: List[str], env: Optional[Dict[str, str]] = None, cwd: Optional[str] = None,
        timeout: float = 120) -> subprocess.CompletedProcess:
    full_env = dict(os.environ, **(env or {}))
    return subprocess.run(argv, capture_output=True, text=True, env=full_env, cwd=cwd, timeout=timeout)


def ran_cleanly(result: subprocess.CompletedProcess, what: str, lint: bool = False) -> bool:
    """A tool that must succeed and warn about nothing: groff and man warn on standard error,
    a linter (lint=True) prints its findings on standard output."""
    said = (result.stdout if lint else "") + result.stderr
    return check(result.returncode == 0 and not said.strip(),
                 "%s: exit status %d: %s" % (what, result.returncode, said.strip()))


def shows_name_line(rendered: str) -> bool:
    return "plenvik - make a locally playable copy" in " ".join(rendered.split())


def files_below(root: str) -> Set[str]:
    found = set()
    for top, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(top, name), root))
    return found


def cache_value(build_dir: str, name: str) -> str:
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise SystemExit("%s is not in %s/CMakeCache.txt" % (name, build_dir))


@contextlib.contextmanager
def kept_install_manifest(build_dir: str) -> Iterator[None]:
    """cmake --install and cpack both write <build>/install_manifest.txt, the list a user's own
    install left there for uninstalling; the scratch installs of a test must not replace it."""
    path = os.path.join(build_dir, "install_manifest.txt")
    saved = open(path, "rb").read() if os.path.exists(path) else None
    try:
        yield
    finally:
        if saved is None:
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(saved)


# -- the manual page ----------------------------------------------------------------------

def render(page: str) -> str:
    """The page as plain text, one line per paragraph, never hyphenated."""
    result = run(["groff", "-man", "-Tutf8", "-rLL=2000n", "-rHY=0", "-P-cbou", page])
    check(result.returncode == 0, "groff could not render %s: %s" % (page, result.stderr))
    return result.stdout


def man_options(text: str) -> Dict[str, Dict[str, object]]:
    """The OPTIONS entries of the rendered page: name -> {value, body}. A tag is indented by 7
    columns and its text by 14; a tag narrower than 7 columns shares its line with the text,
    which begins with a capital."""
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if line == "OPTIONS"), None)
    if not check(start is not None, "the page has no OPTIONS section"):
        return {}
    entries: Dict[str, Dict[str, object]] = {}
    current: Optional[Dict[str, object]] = None
    for i, line in enumerate(lines[start + 1:], start + 1):
        if line and not line.startswith(" "):
            break  # the next section
        if re.match(r"^ {7}-", line):
            tag, body = line[7:], ""
            # A paragraph is one line here, so a tag whose text follows on the next line stands
            # alone ("-serve dir"), even when its value starts at column 14; and a value
            # placeholder is a lower-case word ("-video filter"), where a description begins with
            # a capital ("-force Download ...").
            alone = i + 1 < len(lines) and re.match(r"^ {14}\S", lines[i + 1]) is not None
            if (not alone and len(line) > 14 and line[13] == " " and line[14].isupper()
                    and " " not in line[7:13].strip()):
                tag, body = line[7:13].strip(), line[14:]
            names = [n.strip() for n in tag.split(",")]
            first = names[0].split()
            current = {"value": len(first) > 1, "body": body, "aliases": names[1:]}
            entries[first[0]] = current
        elif current is not None and line.startswith(" " * 14):
            current["body"] = (str(current["body"]) + " " + line.strip()).strip()
    return entries


def usage_options(plenvik: str) -> Dict[str, Dict[str, object]]:
    """The option lines of the usage text: the name, the value's placeholder up to the
    twentieth column where the description begins, and the description."""
    result = run([plenvik, "-h"])
    check(result.returncode == 0, "plenvik -h: exit status %d" % result.returncode)
    lines = result.stdout.splitlines()
    if not check("Options:" in lines, "plenvik -h shows no Options: block"):
        return {}
    options = {}
    for line in lines[lines.index("Options:") + 1:]:
        if not line.strip():
            break
        name = line.split()[0]
        options[name] = {"value": bool(line[2 + len(name):19].strip()), "description": line[19:]}
    return options


def check_options_agree(man: Dict[str, Dict[str, object]], usage: Dict[str, Dict[str, object]]) -> None:
    check(set(man) == set(usage), "the page's options %s differ from the usage text's %s" % (
        sorted(man), sorted(usage)))
    for name in sorted(set(man) & set(usage)):
        body, description = str(man[name]["body"]), str(usage[name]["description"])
        check(man[name]["value"] == usage[name]["value"],
              "%s takes a value in %s only" % (name, "the page" if man[name]["value"] else "the usage text"))
        default = re.search(r"\(default ([^)]*)\)", description)
        if default:
            check("Default: %s." % default.group(1) in body,
                  "%s: the usage text says default %s, the page: %s" % (name, default.group(1), body))
        required = "[required]" in description
        check(required == ("Required" in body), "%s is required in %s only" % (
            name, "the usage text" if required else "the page"))
        if name != "-h":
            check("Default:" in body or "Required" in body, "the page gives no default for " + name)


def man_page(args: argparse.Namespace) -> None:
    ran_cleanly(run(["groff", "-man", "-ww", "-z", args.page]), "groff -man -ww -z", lint=True)
    shown = run(["man", "--warnings", "-l", args.page], env={"MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
    if ran_cleanly(shown, "man --warnings -l"):
        check(shows_name_line(shown.stdout), "man -l shows no NAME line")
    ran_cleanly(run(["mandoc", "-T", "lint", args.page]), "mandoc -T lint", lint=True)
    check_options_agree(man_options(render(args.page)), usage_options(args.plenvik))


# -- cmake --install ----------------------------------------------------------------------

# The licence and the notices of the libraries linked in, which every package ships.
DOCS = ("share/doc/plenvik/LICENSE", "share/doc/plenvik/THIRD-PARTY-NOTICES.txt")


def check_installed_tree(root: str, man_page_name: str) -> None:
    """root holds bin/plenvik, the page, the licence and the notices and nothing else; the tool
    and the page work as a user uses them."""
    expected = {"bin/plenvik", "share/man/man1/" + man_page_name} | set(DOCS)
    found = files_below(root)
    if not check(found == expected, "installed %s, expected %s" % (sorted(found), sorted(expected))):
        return
    shown = run([os.path.join(root, "bin", "plenvik"), "-h"])
    check(shown.returncode == 0 and "Usage:" in shown.stdout,
          "the installed plenvik -h: exit status %d, output %r" % (shown.returncode, shown.stdout[:200]))
    found_page = run(["man", "-w", "plenvik"], env={"MANPATH": os.path.join(root, "share", "man")})
    check(found_page.stdout.strip() == os.path.join(root, "share/man/man1", man_page_name),
          "man -w plenvik with MANPATH set to the installed tree: %r" % found_page.stdout.strip())
    page = run(["man", "--warnings", "-l", os.path.join(root, "share/man/man1", man_page_name)],
               env={"MANWIDTH": "80"})
    if ran_cleanly(page, "man -l on the installed page"):
        check(shows_name_line(page.stdout), "the installed page shows no NAME line")
    check_serves_its_page(os.path.join(root, "bin", "plenvik"))


def check_serves_its_page(plenvik: str) -> None:
    """The installed tool carries the page of -serve and its player: nothing beside it is needed."""
    with tempfile.TemporaryDirectory(prefix="plenvik-serve.") as folder:
        server = subprocess.Popen([plenvik, "-serve", folder, "-listen", "127.0.0.1:0"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            first = server.stdout.readline()
            match = re.search(r" at (http://127\.0\.0\.1:\d+/) ", first)
            if not check(match is not None, "the installed plenvik -serve printed %r" % first):
                return
            for path, kind in (("", "text/html"), (".plenvik/page.js", "text/javascript"),
                               (".plenvik/dash.all.min.js", "text/javascript")):
                try:
                    # Straight to loopback, whatever proxy the environment names.
                    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
                    with direct.open(match.group(1) + path, timeout=30) as answer:
                        body = answer.read()
                        check(answer.status == 200 and answer.headers["Content-Type"].startswith(kind) and body,
                              "the installed plenvik -serve answers /%s with %d %s" % (
                                  path, answer.status, answer.headers["Content-Type"]))
                except OSError as e:
                    check(False, "the installed plenvik -serve does not answer /%s: %s" % (path, e))
        finally:
            server.send_signal(signal.SIGINT)
            server.communicate(timeout=30)


def install(args: argparse.Namespace) -> None:
    scratch = tempfile.mkdtemp(prefix="plenvik-install.")
    try:
        with kept_install_manifest(args.build_dir):
            prefix = os.path.join(scratch, "prefix")
            done = run(["cmake", "--install", args.build_dir, "--prefix", prefix])
            if check(done.returncode == 0, "cmake --install --prefix: " + done.stderr):
                check_installed_tree(prefix, "plenvik.1")
            # DESTDIR goes in front of the configured prefix, the way packagers stage a tree.
            stage = os.path.join(scratch, "stage")
            configured = cache_value(args.build_dir, "CMAKE_INSTALL_PREFIX")
            done = run(["cmake", "--install", args.build_dir], env={"DESTDIR": stage})
            if check(done.returncode == 0, "DESTDIR=... cmake --install: " + done.stderr):
                staged = os.path.join(stage, configured.lstrip("/"))
                check(files_below(stage) == {os.path.relpath(os.path.join(staged, f), stage)
                                             for f in ("bin/plenvik", "share/man/man1/plenvik.1") + DOCS},
                      "DESTDIR install wrote %s" % sorted(files_below(stage)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# -- the Debian package -------------------------------------------------------------------

def control_fields(info: str) -> Dict[str, str]:
    """The control fields that dpkg -I prints, each indented by one blank."""
    fields, last = {}, None
    for line in info.splitlines():
        m = re.match(r"^ ([A-Za-z-]+): (.*)$", line)
        if m:
            last = m.group(1)
            fields[last] = m.group(2)
        elif last and line.startswith("  "):
            fields[last] += "\n" + line.strip()
    return fields


def package(args: argparse.Namespace) -> None:
    version = cache_value(args.build_dir, "CMAKE_PROJECT_VERSION")
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    scratch = tempfile.mkdtemp(prefix="plenvik-package.")
    try:
        with kept_install_manifest(args.build_dir):
            # A user's list of installed files, which packaging must leave as it was.
            manifest = os.path.join(args.build_dir, "install_manifest.txt")
            with open(manifest, "w") as f:
                f.write("/usr/local/bin/plenvik\n")
            out = os.path.join(scratch, "out")
            made = run([os.path.join(args.source_dir, "scripts", "package"), "--no-build", args.build_dir, out])
            with open(manifest) as f:
                check(f.read() == "/usr/local/bin/plenvik\n", "scripts/package changed install_manifest.txt")
        deb = os.path.join(out, "plenvik_%s_%s.deb" % (version, arch))
        if not check(made.returncode == 0 and os.path.isfile(deb),
                     "scripts/package made no %s: %s %s" % (os.path.basename(deb), made.stdout, made.stderr)):
            return
        check(made.stdout.strip().splitlines()[-1:] == [deb], "scripts/package did not end with the path of the .deb")
        info = run(["dpkg", "-I", deb])
        fields = control_fields(info.stdout)
        for key, want in (("Package", "plenvik"), ("Version", version), ("Architecture", arch), ("Section", "net")):
            check(fields.get(key) == want, "dpkg -I: %s is %r, not %r" % (key, fields.get(key), want))
        depends = {d.split()[0] for d in fields.get("Depends", "").split(",") if d.strip()}
        for library in ("libc6", "libcurl", "libexpat", "libre2-", "libcpp-httplib", "libstdc++"):
            check(any(d.startswith(library) for d in depends), "dpkg -I: Depends %s names no %s" % (
                sorted(depends), library))
        check("MPEG-DASH" in fields.get("Description", ""), "dpkg -I: the description does not say what it does")
        root = os.path.join(scratch, "root")
        unpacked = run(["dpkg", "-x", deb, root])
        if check(unpacked.returncode == 0, "dpkg -x: " + unpacked.stderr):
            check_installed_tree(os.path.join(root, "usr"), "plenvik.1.gz")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# What each check runs, beside python3 and the build.
NEEDS = {
    "man-page": [harness.program(p) for p in ("groff", "man", "mandoc")],
    "install": [harness.program(p) for p in ("cmake", "man")],
    "package": [harness.program(p) for p in ("cmake", "cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "man")],
}


def main() -> int:
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("man-page")
    p.add_argument("--page", required=True)
    p.add_argument("--plenvik", required=True)
    p = sub.add_parser("install")
    p.add_argument("--build-dir", required=True)
    p = sub.add_parser("package")
    p.add_argument("--build-dir", required=True)
    p.add_argument("--source-dir", required=True)
    args = parser.parse_args()

    def checks() -> None:
        {"man-page": man_page, "install": install, "package": package}[args.what](args)
        harness.check(not FAILURES, "%d check(s) failed:\n  %s" % (len(FAILURES), "\n  ".join(FAILURES)))

    return harness.run_cases([harness.Case(args.what.replace("-", "_"), checks, needs=NEEDS[args.what])])


if __name__ == "__main__":
    harness.main(main)
