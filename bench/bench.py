#!/usr/bin/env python3
"""Download benchmark: plenvik beside aria2c, curl --parallel and xargs curl, plus the limits.

Usage: bench.py [small] [medium] [large] [enumeration]   (all four when none is named)
Settings come from the environment (bench/run sets the first three):
  PLENVIK            the tool to measure
  BENCH_WORK         a private scratch directory (sites, outputs, nginx files); removed by the caller
  BENCH_RESULTS      directory for results.json and results.md
  BENCH_MICRO        optional in-process enumeration micro-benchmark binary
  BENCH_RUNS         timed runs per tool and workload (default 3; 1 in quick mode)
  BENCH_WARMUP       rounds run and checked before the timed ones, not counted (default 1; 0 quick)
  BENCH_QUICK=1      a smoke test: 2,000 small / 200 medium / 16 large files, enumeration up to 10^5
  BENCH_TIMEOUT      seconds one run may take before it is killed and reported (default 900)
  BENCH_ENUM_SIZES   comma-separated segment counts for the enumeration workload
  BENCH_COMPARE      other plenvik builds measured alongside, "label=/path/to/plenvik,..."
"""

import datetime
import json
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
from typing import Dict, List

import contenders as C
import enumeration as E
import limits as L
import presentation as P
from server import Nginx, free_ports

KIB, MIB = 1 << 10, 1 << 20
FULL = {"small": (20000, 8 * KIB), "medium": (2000, 256 * KIB), "large": (40, 64 * MIB)}
# The smallest presentation that has every kind of addressing holds 16 files, so the quick large
# workload moves about as many bytes as four 64 MiB files would in 16 of 16 MiB.
QUICK = {"small": (2000, 8 * KIB), "medium": (200, 256 * KIB), "large": (16, 16 * MIB)}
DOWNLOADS = ("small", "medium", "large")
ALL = DOWNLOADS + ("enumeration",)


def say(*parts) -> None:
    print(*parts, flush=True)


def load() -> str:
    return "%.2f %.2f %.2f" % os.getloadavg()


def interrupted(signum, frame):
    raise KeyboardInterrupt()


class Bench:
    def __init__(self, selected: List[str]):
        self.selected = selected
        self.quick = os.environ.get("BENCH_QUICK", "") not in ("", "0")
        self.runs = max(1, int(os.environ.get("BENCH_RUNS", "1" if self.quick else "3")))
        self.warmup = max(0, int(os.environ.get("BENCH_WARMUP", "0" if self.quick else "1")))
        self.timeout = float(os.environ.get("BENCH_TIMEOUT", "900"))
        self.binary = os.environ["PLENVIK"]
        self.work = os.environ["BENCH_WORK"]
        self.results_dir = os.environ["BENCH_RESULTS"]
        self.micro = os.environ.get("BENCH_MICRO", "")
        self.sizes = dict(QUICK if self.quick else FULL)
        self.nginx_workers = os.cpu_count() or 1
        self.notes: List[str] = []
        self.enum_text = ""
        self.results: Dict[str, object] = {
            "started": datetime.datetime.now().isoformat(timespec="seconds"),
            "machine": {"cpus": os.cpu_count(), "kernel": platform.release(), "load_at_start": load(),
                        "dirty_ratio": _read("/proc/sys/vm/dirty_ratio"),
                        "dirty_background_ratio": _read("/proc/sys/vm/dirty_background_ratio")},
            "settings": {"runs": self.runs, "warmup_rounds": self.warmup, "quick": self.quick,
                         "concurrency": C.CONCURRENCY, "nginx_workers": self.nginx_workers},
            "plenvik_commit": _commit(),
            "limits": {}, "workloads": {}, "notes": self.notes,
        }

    # -- download workloads ---------------------------------------------------------------
    def fit_large(self) -> None:
        """Shrinks the large files when the disk cannot hold the site, one output and the disk test."""
        count, size = self.sizes["large"]
        free = shutil.disk_usage(self.work).free
        room = free - 2 * (1 << 30)
        if 3 * count * size > room:
            fitted = max(MIB, room // (3 * count) // MIB * MIB)
            self.notes.append("large: %d MiB files instead of %d MiB, %.1f GiB free on the disk"
                              % (fitted // MIB, size // MIB, free / (1 << 30)))
            self.sizes["large"] = (count, fitted)

    def measure_disk(self) -> None:
        wanted = [self.sizes[w][0] * self.sizes[w][1] for w in self.selected if w in DOWNLOADS]
        if not wanted:
            return
        total = max(256 * MIB, max(wanted))
        say("== disk write rate: %d MiB, one stream and %d streams, no fsync" % (total // MIB, C.CONCURRENCY))
        rate = L.disk_rate(os.path.join(self.work, "disk"), total)
        self.results["limits"]["disk"] = rate
        say("   one stream %.0f MiB/s, %d streams %.0f MiB/s" % (rate["one_stream_mib_s"], C.CONCURRENCY,
                                                               rate["parallel_mib_s"]))

    def contenders(self) -> List[C.Contender]:
        tools: List[C.Contender] = [C.Plenvik(self.binary)]
        # Other builds of plenvik, measured in the same turns: "label=/path/to/plenvik,...".
        for item in filter(None, os.environ.get("BENCH_COMPARE", "").split(",")):
            label, _, binary = item.partition("=")
            tools.append(C.Plenvik(binary, label))
        for cls, exe in ((C.Aria2, "aria2c"), (C.CurlParallel, "curl"), (C.XargsCurl, "curl")):
            if shutil.which(exe):
                tools.append(cls())
            else:
                self.notes.append("%s left out: %s is not installed" % (cls.name, exe))
        return tools

    def download_workload(self, name: str) -> None:
        count, size = self.sizes[name]
        base = os.path.join(self.work, name)
        port1, port2 = free_ports(2)
        say("== %s: making %d files of %s" % (name, count, _size_text(size)))
        pres = P.build(os.path.join(base, "site"), "127.0.0.1:%d" % port1, "127.0.0.1:%d" % port2, count, size)
        inputs = os.path.join(base, "inputs")
        os.makedirs(inputs, exist_ok=True)
        tools = self.contenders()
        self.results.setdefault("versions", {t.name: t.version() for t in tools})
        for t in tools:
            t.prepare(pres, os.path.join(base, "out-" + t.name), inputs)
        entry = {"files": len(pres.files), "file_bytes": size, "total_bytes": pres.total_bytes,
                 "manifests": pres.manifest_count, "load_before": load(), "samples": {t.name: [] for t in tools}}
        self.results["workloads"][name] = entry
        roots = {port1: os.path.join(base, "site", "h1"), port2: os.path.join(base, "site", "h2")}
        with Nginx(os.path.join(base, "nginx"), roots, self.nginx_workers) as server:
            wrk = L.wrk_rate(pres.files[0].url) if shutil.which("wrk") else {"error": "wrk is not installed"}
            self.results["limits"]["wrk_" + name] = wrk
            say("   wrk: %s" % (("%.0f requests/s on one %s file" % (wrk["requests_per_s"], _size_text(size)))
                                if "requests_per_s" in wrk else wrk["error"]))
            if name == "small":
                rate = L.file_create_rate(os.path.join(base, "create"), count, size)
                self.results["limits"]["create_" + name] = rate
                say("   one writer creates %.0f files/s of %s" % (rate, _size_text(size)))
            # Warm-up rounds are run and checked like the others but not counted: on this kind of
            # virtual machine the first writes into never-used memory cost several times more.
            for run in range(1 - self.warmup, self.runs + 1):
                # Each round runs the tools in another order (the same on every machine): a
                # tool pays for what the one before it left the kernel to tidy up, and this
                # varies with the tool before it, so no tool may always follow the same one.
                for t in random.Random(run).sample(tools, len(tools)):
                    s = self.timed_run(t, pres, base, run)
                    if run > 0:
                        entry["samples"][t.name].append(vars(s) | {"cpu_s": s.cpu_s})
                    elif not s.ok:
                        self.notes.append("%s: warm-up run of %s failed: %s" % (name, t.name, s.verdict))
        entry["load_after"] = load()
        self.note_server_errors(name, server)
        C.remove_tree(base)
        say()
        say(self.download_table(name))
        say()

    def note_server_errors(self, name: str, server: Nginx) -> None:
        errors = server.errors()
        if errors:
            lines = errors.splitlines()
            self.notes.append("%s: nginx logged %d error line(s), so its figures are suspect; the first: %s" % (
                name, len(lines), lines[0]))
            say("   nginx logged errors: " + lines[0])

    def timed_run(self, tool: C.Contender, pres: P.Presentation, base: str, run: int) -> C.Sample:
        C.remove_tree(tool.outdir)
        tool.reset()
        os.sync()  # earlier runs' dirty pages are written back before the clock starts
        out, err = os.path.join(base, "stdout.txt"), os.path.join(base, "stderr.txt")
        s = C.run_measured(tool.argv(), out, err, self.timeout)
        if s.timed_out:
            s.verdict = "killed after %.0f s" % self.timeout
        elif s.status != 0:
            s.verdict = "exit status %d: %s" % (s.status, _tail(err) or tool.failure_detail())
        else:
            s.verdict = tool.check_stdout(_read(out), pres) or C.verify(pres, tool.outdir)
        C.remove_tree(tool.outdir)
        say("   %s %-13s %8.2f s  cpu %7.2f s  rss %7.1f MiB  %s" % (
            "run %d" % run if run > 0 else "warm-up", tool.name, s.wall_s, s.cpu_s, s.maxrss_kib / 1024, "ok" if s.ok else "FAILED: " + s.verdict))
        return s

    def summarize(self, name: str) -> Dict[str, Dict[str, float]]:
        entry = self.results["workloads"][name]
        rows = {}
        for tool, samples in entry["samples"].items():
            good = [s for s in samples if s["verdict"] is None]
            row = {"ok": len(good), "runs": len(samples)}
            if good:
                wall = statistics.median(s["wall_s"] for s in good)
                row |= {"wall_s": wall, "wall_min_s": min(s["wall_s"] for s in good),
                        "wall_max_s": max(s["wall_s"] for s in good), "cpu_s": statistics.median(s["cpu_s"] for s in good),
                        "maxrss_mib": max(s["maxrss_kib"] for s in good) / 1024,
                        "files_s": entry["files"] / wall, "mib_s": entry["total_bytes"] / MIB / wall}
            rows[tool] = row
        entry["summary"] = rows
        return rows

    def download_table(self, name: str) -> str:
        rows = self.summarize(name)
        entry = self.results["workloads"][name]
        mine = rows.get("plenvik", {})
        lines = ["### %s: %d files of %s (%.1f MiB) and %d manifests, median of %d run(s)" % (
                     name, entry["files"], _size_text(entry["file_bytes"]), entry["total_bytes"] / MIB,
                     entry["manifests"], self.runs),
                 "",
                 "| tool | wall s | min–max s | cpu s | peak RSS MiB | files/s | MiB/s | ok runs "
                 "| plenvik speed ÷ tool's |",
                 "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for tool, r in rows.items():
            if "wall_s" not in r:
                lines.append("| %s | failed | | | | | | %d/%d | |" % (tool, r["ok"], r["runs"]))
                continue
            ratio = "%.2f" % (r["wall_s"] / mine["wall_s"]) if "wall_s" in mine else "–"
            lines.append("| %s | %.2f | %.2f–%.2f | %.2f | %.1f | %.0f | %.1f | %d/%d | %s |" % (
                tool, r["wall_s"], r["wall_min_s"], r["wall_max_s"], r["cpu_s"], r["maxrss_mib"], r["files_s"], r["mib_s"], r["ok"], r["runs"], ratio))
        limits = self.results["limits"]
        wrk, disk = limits.get("wrk_" + name, {}), limits.get("disk", {})
        parts = []
        if "requests_per_s" in wrk:
            parts.append("server (wrk -c16 -t2 -d5s, one file) %.0f files/s" % wrk["requests_per_s"])
        if "best_mib_s" in disk:
            parts.append("disk write %.0f MiB/s" % disk["best_mib_s"])
        lines += ["", "Limits: " + ("; ".join(parts) or "not measured") + "."]
        if "create_" + name in limits:
            lines.append("For scale: one Python writer creates %.0f files/s of this size (temporary name, write, "
                         "rename; no network)." % limits["create_" + name])
        if "wall_s" in mine:
            share = []
            if "requests_per_s" in wrk:
                share.append("files/s at %.0f%% of the server's rate" % (100 * mine["files_s"] / wrk["requests_per_s"]))
            if "best_mib_s" in disk:
                share.append("MiB/s at %.0f%% of the disk's" % (100 * mine["mib_s"] / disk["best_mib_s"]))
            if share:
                lines.append("plenvik ÷ limit: " + "; ".join(share) + ".")
            entry["plenvik_vs_limits"] = {
                "files_s_over_wrk": mine["files_s"] / wrk["requests_per_s"] if "requests_per_s" in wrk else None,
                "mib_s_over_disk": mine["mib_s"] / disk["best_mib_s"] if "best_mib_s" in disk else None}
        lines.append("Load average before / after: %s / %s." % (entry["load_before"], entry["load_after"]))
        return "\n".join(lines)

    # -- enumeration ------------------------------------------------------------------------
    def enumeration_workload(self) -> None:
        default = "1000,10000,100000" if self.quick else "10000,100000,1000000"
        sizes = sorted({int(x) for x in os.environ.get("BENCH_ENUM_SIZES", default).split(",") if x.strip()})
        base = os.path.join(self.work, "enumeration")
        site, out = os.path.join(base, "site"), os.path.join(base, "out")
        names = E.write_site(site, sizes + [1])
        say("== enumeration: %s segments, the output directory holding every media file beforehand" % (
            ", ".join(str(n) for n in sizes)))
        runs = min(self.runs, 3)
        entry = {"sizes": sizes, "runs": runs, "load_before": load(), "samples": []}
        self.results["enumeration"] = entry
        (port,) = free_ports(1)
        with Nginx(os.path.join(base, "nginx"), {port: site}, self.nginx_workers) as server:
            def one(mode: str, n: int) -> E.EnumSample:
                rel = names["%s-%d" % (mode, n)]
                size = os.path.getsize(os.path.join(site, rel))
                s = E.run_one(self.binary, "http://127.0.0.1:%d/%s" % (port, rel), out, mode, n, size, self.timeout)
                say("   %-8s %8d  discovery %7.3f s  total %7.3f s  rss %7.1f MiB  %s" % (
                    mode, n, s.discovery_s, s.total_s, s.maxrss_kib / 1024, s.verdict or "ok"))
                entry["samples"].append(vars(s))
                return s
            E.fill_output(out, 0, 1)
            baseline = one("duration", 1)
            picked: Dict[str, List[E.EnumSample]] = {}
            have = 1
            for n in sizes:
                E.fill_output(out, have, n)
                have = max(have, n)
                for mode in ("timeline", "duration"):
                    good = [s for s in (one(mode, n) for _ in range(runs)) if s.verdict is None]
                    if good:
                        picked.setdefault(mode, []).append(sorted(good, key=lambda s: s.total_s)[len(good) // 2])
        entry["load_after"] = load()
        self.note_server_errors("enumeration", server)
        if self.micro and os.access(self.micro, os.X_OK):
            say("   in-process enumeration micro-benchmark (%s)" % os.path.basename(self.micro))
            try:
                entry["micro"] = subprocess.run([self.micro], capture_output=True, text=True,
                                                timeout=self.timeout).stdout.strip().splitlines()
            except subprocess.SubprocessError as e:
                entry["micro"] = ["failed: %s" % e]
        C.remove_tree(base)
        self.enum_text = self.enumeration_table(baseline, picked)
        say()
        say(self.enum_text)
        say()

    def enumeration_table(self, baseline: E.EnumSample, picked: Dict[str, List[E.EnumSample]]) -> str:
        entry = self.results["enumeration"]
        base_kib, base_s = baseline.maxrss_kib, baseline.discovery_s  # the fixed costs
        lines = ["### enumeration: discovery over one manifest, every media file already present "
                 "(median of %d run(s))" % entry["runs"], "",
                 "| shape | segments | manifest KiB | discovery s | skip pass s | total s | segments/s (discovery) "
                 "| peak RSS MiB | bytes per segment |",
                 "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        rows, growth = [], {}
        for mode, samples in picked.items():
            for s in samples:
                per_ref = (s.maxrss_kib - base_kib) * 1024 / s.count
                lines.append("| %s | %d | %.1f | %.3f | %.3f | %.3f | %.0f | %.1f | %.0f |" % (
                    mode, s.count, s.manifest_bytes / KIB, s.discovery_s, s.skip_s, s.total_s,
                    s.count / s.discovery_s, s.maxrss_kib / 1024, per_ref))
                rows.append(vars(s) | {"bytes_per_segment": per_ref})
            lo, hi = samples[0], samples[-1]
            g = {"from": lo.count, "to": hi.count,
                 "discovery_time": E.slope(lo.count, lo.discovery_s, hi.count, hi.discovery_s),
                 "total_time": E.slope(lo.count, lo.total_s, hi.count, hi.total_s)}
            if len(samples) >= 2:
                # At the smallest size the fixed costs (start, connection, footprint) still weigh,
                # so the growth of the work itself is judged between the two largest sizes too.
                a, b = samples[-2], samples[-1]
                g |= {"upper_from": a.count,
                      "discovery_time_upper": E.slope(a.count, a.discovery_s, b.count, b.discovery_s),
                      "memory": E.slope(a.count, a.maxrss_kib - base_kib, b.count, b.maxrss_kib - base_kib),
                      "marginal_bytes_per_segment": (b.maxrss_kib - a.maxrss_kib) * 1024 / (b.count - a.count)}
            growth[mode] = g
        entry["table"], entry["growth"] = rows, growth
        entry["baseline"] = vars(baseline)
        lines += ["", "Bytes per segment: (peak RSS − %.1f MiB, the peak of a one-segment run) ÷ segments. "
                  "Discovery of a one-segment run takes %.3f s (process start, connection, fetch)." % (
                      base_kib / 1024, base_s)]
        f = lambda v: "%.2f" % v if v is not None else "–"
        for mode, g in growth.items():
            text = "Growth exponent %s (1 = linear), %d → %d segments: discovery time %s, total time %s" % (
                mode, g["from"], g["to"], f(g["discovery_time"]), f(g["total_time"]))
            if "memory" in g:
                text += ("; %d → %d: discovery time %s, memory above the one-segment peak %s, %.0f bytes per "
                         "added segment" % (g["upper_from"], g["to"], f(g["discovery_time_upper"]), f(g["memory"]),
                                            g["marginal_bytes_per_segment"]))
            lines.append(text + ".")
        if entry.get("micro"):
            lines += ["", "In-process (decode + enumerate only, bench/enumerate_bench):", "", "```"] + \
                     entry["micro"] + ["```"]
        lines.append("Load average before / after: %s / %s." % (entry["load_before"], entry["load_after"]))
        return "\n".join(lines)

    # -- the whole run ----------------------------------------------------------------------
    def run(self) -> int:
        say("plenvik download benchmark: %s; %d run(s) each; load average %s; %d CPUs" % (
            " ".join(self.selected), self.runs, load(), os.cpu_count()))
        if "large" in self.selected:
            self.fit_large()
        self.measure_disk()
        failed = False
        for name in self.selected:
            if name in DOWNLOADS:
                self.download_workload(name)
                failed |= any(s["verdict"] for s in self.results["workloads"][name]["samples"]["plenvik"])
            else:
                self.enumeration_workload()
        self.results["machine"]["load_at_end"] = load()
        self.write()
        return 1 if failed else 0

    def write(self) -> None:
        os.makedirs(self.results_dir, exist_ok=True)
        with open(os.path.join(self.results_dir, "results.json"), "w") as f:
            json.dump(self.results, f, indent=1, default=str)
        m = self.results["machine"]
        md = ["# plenvik download benchmark", "",
              "%s, plenvik at %s; %d CPUs, Linux %s, load average %s at start and %s at the end; "
              "dirty_ratio %s." % (self.results["started"], self.results["plenvik_commit"], m["cpus"], m["kernel"],
                                   m["load_at_start"], m["load_at_end"], m["dirty_ratio"]),
              "Every tool: 16 concurrent transfers, loopback nginx (%d workers, keepalive, sendfile, warm page "
              "cache), a fresh output directory per run; the page cache is synced, untimed, before each run." %
              self.nginx_workers, ""]
        for name in self.selected:
            if name in DOWNLOADS:
                md += [self.download_table(name), ""]
        if self.enum_text:
            md += [self.enum_text, ""]
        if self.notes:
            md += ["Notes: " + "; ".join(self.notes) + "."]
        with open(os.path.join(self.results_dir, "results.md"), "w") as f:
            f.write("\n".join(md) + "\n")
        say("results: %s/results.md and results.json" % self.results_dir)


def _commit() -> str:
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        out = subprocess.run(["git", "-C", here, "describe", "--always", "--dirty"], capture_output=True,
                             text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        out = ""
    return out or "an unknown commit"


def _size_text(n: int) -> str:
    return "%d MiB" % (n // MIB) if n >= MIB and n % MIB == 0 else "%d KiB" % (n // KIB)


def _read(path: str) -> str:
    try:
        with open(path, errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def _tail(path: str) -> str:
    text = _read(path)
    return text[-300:].replace("\n", " | ")


def main(argv: List[str]) -> int:
    selected = [a for a in argv if a]
    unknown = [a for a in selected if a not in ALL]
    if unknown:
        print("bench: unknown workload %s; choose from %s" % (", ".join(unknown), " ".join(ALL)), file=sys.stderr)
        return 2
    selected = [w for w in ALL if w in selected] or list(ALL)
    needed = [tool for tool in (C.TIME, "nginx") if not shutil.which(tool)]
    if needed:
        print("bench: %s not found; bench/run installs it" % " and ".join(needed), file=sys.stderr)
        return 1
    signal.signal(signal.SIGTERM, interrupted)
    try:
        return Bench(selected).run()
    except KeyboardInterrupt:
        print("bench: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
