"""How the end-to-end drivers run the tool.

By default they run the binary given with --plenvik. PLENVIK_COMMAND names another command
to run in its place, its words separated by blanks: "wine /path/build-win/plenvik.exe" runs
the Windows exe under wine against the same loopback servers. PLENVIK_WINDOWS_PATHS=1 then hands the tool
its output directories as Windows paths (Z: is the root of the file system under wine), so the
runs meet drive letters and backslashes as on Windows.
"""

import os
import shutil
from typing import List, Optional


def command(binary: str) -> List[str]:
    """The command line that runs the tool, before its arguments."""
    custom = os.environ.get("PLENVIK_COMMAND", "").strip()
    return custom.split() if custom else [os.path.abspath(binary)]


def is_custom() -> bool:
    return bool(os.environ.get("PLENVIK_COMMAND", "").strip())


def missing(binary: str) -> Optional[str]:
    """What of the command cannot be found, or None."""
    words = command(binary)
    if is_custom():
        if shutil.which(words[0]) is None:
            return words[0]
        files = [w for w in words[1:] if w.lower().endswith(".exe")]
        return next((f for f in files if not os.path.isfile(f)), None)
    return None if os.access(words[0], os.X_OK) else words[0]


def windows_paths() -> bool:
    return os.environ.get("PLENVIK_WINDOWS_PATHS", "") not in ("", "0")


def tool_path(path: str) -> str:
    """A path of this machine in the form the tool is given it."""
    if not windows_paths():
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def shown_entry(out: str, local: str) -> str:
    """The summary's entry path for the output directory `out` (as given to the tool by
    tool_path) and the slash-separated local path of the top manifest."""
    if not windows_paths():
        return out + "/" + local
    return out.rstrip("\\") + "\\" + local.replace("/", "\\")


def reference() -> Optional[List[str]]:
    """PLENVIK_REFERENCE names a second build (the Linux one) whose copy of each presentation
    the tool's copy must equal file by file; None when it is not set."""
    other = os.environ.get("PLENVIK_REFERENCE", "").strip()
    return [os.path.abspath(other)] if other else None


def tree_differences(mine: str, theirs: str) -> List[str]:
    """Where two copies differ: files only in one of them, and files whose bytes differ."""
    def files(root: str) -> List[str]:
        found = []
        for folder, _, names in os.walk(root):
            found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
        return sorted(found)
    a, b = files(mine), files(theirs)
    problems = ["only in the tool's copy: " + f for f in sorted(set(a) - set(b))]
    problems += ["only in the reference copy: " + f for f in sorted(set(b) - set(a))]
    for f in sorted(set(a) & set(b)):
        with open(os.path.join(mine, f), "rb") as x, open(os.path.join(theirs, f), "rb") as y:
            if x.read() != y.read():
                problems.append("different bytes: " + f)
    return problems
