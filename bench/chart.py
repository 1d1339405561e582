#!/usr/bin/env python3
"""Bar charts of a benchmark run, one SVG per workload, drawn with matplotlib.

Usage: chart.py RESULTS_JSON OUT_DIR

Download workloads (small.svg, medium.svg, large.svg): the median wall time of each tool over
the runs that checked out, with a whisker from the fastest to the slowest of them. Enumeration
(enumeration.svg): the wall time of the whole run per segment count, for each manifest shape,
on a log scale. A tool none of whose runs checked out is named on the chart as failed.
"""

import json
import os
import statistics
import sys
from typing import Dict, List, Optional, Tuple

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)

KIB, MIB = 1 << 10, 1 << 20
DOWNLOADS = ("small", "medium", "large")
MINE, PEER = "#1f6fb2", "#9aa5b1"

# Text stays text in the SVG (small, searchable), and the file is the same for the same figures.
plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "plenvik-bench", "font.size": 10})


class Spread:
    """Median, fastest and slowest of the runs that checked out; None when none did."""

    def __init__(self, seconds: List[float]):
        self.median = statistics.median(seconds) if seconds else None
        self.low = min(seconds) if seconds else None
        self.high = max(seconds) if seconds else None


def size_text(n: int) -> str:
    return "%d MiB" % (n // MIB) if n >= MIB and n % MIB == 0 else "%d KiB" % (n // KIB)


def footnote(results: Dict) -> str:
    machine = results.get("machine", {})
    return "plenvik at %s, %s; %s CPUs, loopback nginx" % (
        results.get("plenvik_commit", "an unknown commit"), results.get("started", "?"), machine.get("cpus", "?"))


def finish(fig, results: Dict, path: str) -> None:
    fig.text(0.01, 0.01, footnote(results), fontsize=7, color="#555555")
    fig.tight_layout(rect=(0, 0.04, 1, 1))
    fig.savefig(path, format="svg", metadata={"Date": None})
    plt.close(fig)


def axis_limit(highs: List[float]) -> float:
    """Where the time axis ends: past the slowest tool, unless that one is so much slower than
    the rest (aria2c on small files, 25 times plenvik) that their bars would be slivers; then
    its bar runs off the end of the axis and says its time."""
    highs = sorted(highs)
    if len(highs) >= 2 and highs[-1] > 4 * highs[-2]:
        return highs[-2] * 2
    return (highs[-1] if highs else 1) * 1.25


def download_chart(name: str, entry: Dict, results: Dict, path: str) -> None:
    tools = list(entry["samples"])
    spreads = [Spread([s["wall_s"] for s in entry["samples"][t] if s.get("verdict") is None]) for t in tools]
    runs = max((len(v) for v in entry["samples"].values()), default=0)
    limit = axis_limit([s.high for s in spreads if s.high is not None])
    fig, ax = plt.subplots(figsize=(7.5, 1.2 + 0.55 * len(tools)))
    for row, (tool, s) in enumerate(zip(tools, spreads)):
        colour = MINE if tool.startswith("plenvik") else PEER
        if s.median is None:
            ax.text(limit * 0.01, row, "failed: no run checked out", va="center", fontsize=9, color="#b00020")
        elif s.high > limit:
            ax.barh(row, limit, color=colour)
            ax.text(limit * 0.98, row, "%.2f s \u2192" % s.median, va="center", ha="right", fontsize=9,
                    color="white", fontweight="bold")
        else:
            ax.barh(row, s.median, xerr=[[s.median - s.low], [s.high - s.median]], color=colour, capsize=4,
                    error_kw={"elinewidth": 1})
            ax.text(s.high + limit * 0.015, row, "%.2f s" % s.median, va="center", fontsize=9)
    ax.set_yticks(range(len(tools)), tools)
    ax.invert_yaxis()  # the first tool on top
    ax.set_ylim(len(tools) - 0.5, -0.5)
    ax.set_xlim(0, limit)
    ax.set_xlabel("wall time, s (bar: median of %d run%s; whisker: fastest to slowest)" % (
        runs, "" if runs == 1 else "s"))
    ax.set_title("%s: %s files of %s (%.0f MiB), %s transfers at once" % (
        name, format(entry["files"], ","), size_text(entry["file_bytes"]), entry["total_bytes"] / MIB,
        results.get("settings", {}).get("concurrency", "16")), loc="left")
    ax.spines[["top", "right"]].set_visible(False)
    finish(fig, results, path)


def enumeration_chart(entry: Dict, results: Dict, path: str) -> Optional[str]:
    good = [s for s in entry.get("samples", []) if s.get("verdict") is None and s["count"] > 1]
    counts = sorted({s["count"] for s in good})
    modes = [m for m in ("timeline", "duration") if any(s["mode"] == m for s in good)]
    if not counts:
        return None
    fig, ax = plt.subplots(figsize=(7.5, 3.6))
    width = 0.8 / len(modes)
    for i, mode in enumerate(modes):
        spreads: List[Tuple[int, Spread]] = [
            (n, Spread([s["total_s"] for s in good if s["mode"] == mode and s["count"] == n])) for n in counts]
        xs = [k + (i - (len(modes) - 1) / 2) * width for k in range(len(counts))]
        heights = [s.median or 0 for _, s in spreads]
        whiskers = [[(s.median - s.low) if s.median else 0 for _, s in spreads],
                    [(s.high - s.median) if s.median else 0 for _, s in spreads]]
        ax.bar(xs, heights, width, yerr=whiskers, capsize=3, label=mode,
               color=MINE if mode == "timeline" else PEER, error_kw={"elinewidth": 1})
        for x, (_, s) in zip(xs, spreads):
            if s.median:
                ax.text(x, s.high * 1.08, "%.2f" % s.median, ha="center", fontsize=8)
    ax.set_yscale("log")
    ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: "%g" % v))
    ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax.set_xticks(range(len(counts)), [format(n, ",") for n in counts])
    ax.set_xlabel("segments in the manifest")
    ax.set_ylabel("wall time of the run, s")
    ax.set_title("enumeration: one manifest, every media file already present (median of %d)" %
                 entry.get("runs", 1), loc="left")
    ax.legend(title="manifest shape", frameon=False, loc="upper left")
    ax.set_ylim(top=ax.get_ylim()[1] * 2)  # room for the legend and the figures above the bars
    ax.spines[["top", "right"]].set_visible(False)
    finish(fig, results, path)
    return path


def main(argv: List[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[0]) as f:
        results = json.load(f)
    os.makedirs(argv[1], exist_ok=True)
    written = []
    for name in DOWNLOADS:
        if name in results.get("workloads", {}):
            path = os.path.join(argv[1], name + ".svg")
            download_chart(name, results["workloads"][name], results, path)
            written.append(path)
    if "enumeration" in results:
        path = enumeration_chart(results["enumeration"], results, os.path.join(argv[1], "enumeration.svg"))
        if path:
            written.append(path)
    for path in written:
        print("chart: " + path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
