#!/usr/bin/env python3
"""Prints the benchmark figures side by side with the ratios and their targets,
and plots the cost of one block against its size for the allocators.

Usage: bench_report.py [--plot PNG] [--markdown FILE] RESULTS.json...

RESULTS are Google Benchmark JSON files (--benchmark_out) of bench/alloca_bench
and bench/app_bench. Where a benchmark was repeated, its median is used. Every
target is a ratio of two figures of the same run; the report marks each PASS or
MISS and never fails (exit 0) unless a file cannot be read.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
SIZES = [32, 192, 4096, 40000]
ALIGNS = [16, 32, 4096]
ALLOCATORS = ["_alloca", "builtin", "aligned_alloc", "pmr"]


def base_name(run_name):
    return re.sub(r"/(iterations:\d+|manual_time|real_time)", "", run_name)


def load(paths):
    """{name: (ns, counters)}; the median where there are repetitions."""
    single, median = {}, {}
    context = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context.update(data.get("context", {}))
        for b in data["benchmarks"]:
            if b.get("error_occurred"):
                print("error in %s: %s" % (b["name"], b.get("error_message")), file=sys.stderr)
                continue
            name = base_name(b.get("run_name", b["name"]))
            ns = b["real_time"] * TO_NS[b.get("time_unit", "ns")]
            counters = {k: v for k, v in b.items() if isinstance(v, (int, float))}
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    median[name] = (ns, counters)
            else:
                single.setdefault(name, (ns, counters))
    single.update(median)
    return single, context


class Report:
    def __init__(self):
        self.lines = []
        self.targets = []

    def out(self, text=""):
        self.lines.append(text)

    def table(self, header, rows):
        self.out("| " + " | ".join(header) + " |")
        self.out("|" + "|".join("---:" if i else "---" for i in range(len(header))) + "|")
        for r in rows:
            self.out("| " + " | ".join(r) + " |")
        self.out()

    def target(self, what, measured, limit, ok, note=""):
        self.targets.append((what, measured, limit, "PASS" if ok else "MISS", note))


def ns(v):
    if v is None:
        return "–"
    if v >= 1e6:
        return "%.2f ms" % (v / 1e6)
    if v >= 1e3:
        return "%.1f µs" % (v / 1e3)
    return "%.2f ns" % v


def ratio(a, b):
    return a / b if a is not None and b not in (None, 0) else None


def fmt_ratio(r):
    return "–" if r is None else "%.2f×" % r


def fast_path(r, res):
    r.out("### One block, one use")
    r.out()
    r.out("Time per call of a routine that gets one block, stores and reads its first byte, "
          "and lets it go. `call_only` is the same caller as `_alloca`'s calling a routine that "
          "allocates nothing: the floor of any allocator that is a called routine.")
    r.out()
    rows = []
    worst = {"builtin": 0.0, "pmr": None, "aligned_alloc": None}
    floor_worst = 0.0
    for a in ALIGNS:
        for s in SIZES:
            t = {k: res.get("alloc/%s/%d/%d" % (k, a, s), (None,))[0] for k in ALLOCATORS + ["call_only"]}
            if t["_alloca"] is None:
                continue
            vs_builtin = ratio(t["_alloca"], t["builtin"])
            pmr_x = ratio(t["pmr"], t["_alloca"])
            aa_x = ratio(t["aligned_alloc"], t["_alloca"])
            floor = ratio(t["call_only"], t["builtin"])
            worst["builtin"] = max(worst["builtin"], vs_builtin or 0)
            worst["pmr"] = pmr_x if worst["pmr"] is None else min(worst["pmr"], pmr_x)
            worst["aligned_alloc"] = aa_x if worst["aligned_alloc"] is None else min(worst["aligned_alloc"], aa_x)
            floor_worst = max(floor_worst, floor or 0)
            rows.append([str(a), str(s), ns(t["_alloca"]), ns(t["builtin"]), ns(t["call_only"]),
                         ns(t["aligned_alloc"]), ns(t["pmr"]), fmt_ratio(vs_builtin), fmt_ratio(floor),
                         fmt_ratio(pmr_x), fmt_ratio(aa_x)])
    if not rows:
        return
    r.table(["align", "size", "_alloca", "builtin", "call_only", "aligned_alloc+free", "pmr",
             "_alloca / builtin", "call_only / builtin", "pmr / _alloca", "aligned_alloc / _alloca"], rows)
    r.target("fast path: _alloca / builtin (worst case)", worst["builtin"], "≤ 1.5×", worst["builtin"] <= 1.5,
             "a bare call costs %.2f× the builtin" % floor_worst)
    r.target("pmr / _alloca (worst case)", worst["pmr"], "≥ 3×", worst["pmr"] >= 3)
    r.target("aligned_alloc+free / _alloca (worst case)", worst["aligned_alloc"], "≥ 15×",
             worst["aligned_alloc"] >= 15)


def probing(r, res):
    rows, worst = [], None
    for pages in (10, 100, 1000):
        p = res.get("probe/_alloca/%d" % pages)
        f = res.get("probe/first_touch/%d" % pages)
        if not p or not f:
            continue
        pp, fp = p[0] / pages, f[0] / pages
        x = pp / fp
        worst = x if worst is None else max(worst, x)
        rows.append([str(pages), ns(p[0]), ns(pp), ns(f[0]), ns(fp), fmt_ratio(x)])
    if not rows:
        return
    r.out("### Probing a fresh thread's stack")
    r.out()
    r.out("`_alloca` probing new pages of a thread stack freshly mapped for it, against writing one byte "
          "per page of a fresh anonymous mapping, highest page first, on the same thread.")
    r.out()
    r.table(["pages", "_alloca", "per page", "first touch", "per page", "_alloca / first touch"], rows)
    r.target("probing per page / first-touch floor (worst case)", worst, "≤ 1.1×", worst <= 1.1)


def release(r, res):
    clock = res.get("release/0", (None,))[0]
    rows, net = [], {}
    for blocks in (1, 10, 1000):
        w = res.get("release/%d" % blocks, (None,))[0]
        c = res.get("release_cold/%d" % blocks, (None,))[0]
        if w is None:
            continue
        net[blocks] = w - clock if clock is not None else w
        rows.append([str(blocks), ns(w), ns(net[blocks]), ns(c)])
    if not rows:
        return
    r.out("### `_alloca_release`")
    r.out()
    r.out("Time per release of a total counting that many 16-byte blocks; *net* takes off the clock's "
          "share (release/0 = %s); *cold* leaves the lines the release writes where the allocations "
          "left them." % ns(clock))
    r.out()
    r.table(["blocks", "release", "net", "cold"], rows)
    if 1 in net and 1000 in net:
        x = net[1000] / net[1]
        r.target("release: 1000 blocks / 1 block (net)", x, "≤ 1.2×", x <= 1.2)


def commands(r, res):
    rows, worst = [], None
    for cmd, caption in (("btAlloca1", "_Alloca Mixed Arith - 1"), ("btAlloca2", "_Alloca Mixed Arith - 2"),
                         ("btRecursive", "_Alloca Recursive")):
        s = res.get("scenario/" + cmd, (None,))[0]
        w = res.get("window/" + cmd, (None,))[0]
        if s is None and w is None:
            continue
        if w is not None:
            worst = w if worst is None else max(worst, w)
        rows.append([caption, ns(s), ns(w)])
    if rows:
        r.out("### The commands")
        r.out()
        r.out("A whole command: the handler called on the shown form (*scenario*), and a mouse press and "
              "release on its button followed by the events they cause, layout and painting (*window*); "
              "Qt's offscreen platform.")
        r.out()
        r.table(["command", "scenario", "window"], rows)
        if worst is not None:
            r.target("slowest click through the window", worst / 1e6, "≤ 1 ms", worst <= 1e6)
    logs = {n: res.get("log/%d" % n, (None,))[0] for n in (1000, 100000, 1000000)}
    if logs[1000] is not None:
        r.out("### The log")
        r.out()
        r.table(["lines in the log", "one append"], [["{:,}".format(n), ns(v)] for n, v in logs.items()])
        if logs[1000000] is not None:
            x = logs[1000000] / logs[1000]
            r.target("append at 1,000,000 lines / at 1,000", x, "≤ 2×", x <= 2)


def targets(r):
    if not r.targets:
        return
    r.out("### Targets")
    r.out()
    rows = []
    for what, measured, limit, verdict, note in r.targets:
        m = "%.2f ms" % measured if "ms" in limit else fmt_ratio(measured)
        rows.append([what, m, limit, verdict + (" (%s)" % note if note else "")])
    r.table(["target", "measured", "limit", ""], rows)


def plot(res, png):
    if not shutil.which("gnuplot"):
        print("gnuplot not found: no plot", file=sys.stderr)
        return
    dat = os.path.splitext(png)[0] + ".dat"
    with open(dat, "w") as f:
        for a in ALIGNS:
            f.write("# alignment %d: size %s\n" % (a, " ".join(ALLOCATORS + ["call_only"])))
            for s in SIZES:
                vals = [res.get("alloc/%s/%d/%d" % (k, a, s), (float("nan"),))[0] for k in ALLOCATORS + ["call_only"]]
                f.write("%d %s\n" % (s, " ".join("%.4f" % v for v in vals)))
            f.write("\n\n")
    styles = ['lw 2 pt 7 lc rgb "#d62728"', 'lw 2 pt 5 lc rgb "#1f77b4"', 'lw 2 pt 9 lc rgb "#2ca02c"',
              'lw 2 pt 11 lc rgb "#9467bd"', 'lw 1 dt 2 pt 0 lc rgb "#555555"']
    titles = ["_alloca", "__builtin_alloca_with_align", "aligned_alloc + free",
              "pmr monotonic (stack buffer)", "call only (floor of a called routine)"]
    script = ['set terminal pngcairo noenhanced size 1500,520 font "DejaVu Sans,10"',
              'set output "%s"' % png,
              'set multiplot layout 1,3 title "Cost of one block and one use, by size (median ns per call)"',
              "set logscale xy", "set xtics (32, 192, 4096, 40000)", "set xrange [24:56000]",
              "set yrange [0.8:200]", "set grid", 'set xlabel "size (bytes)"', 'set ylabel "ns per call"',
              "set key top left font \",9\""]
    for i, a in enumerate(ALIGNS):
        script.append('set title "alignment %d"' % a)
        plots = []
        for j in range(len(titles)):
            plots.append('"%s" index %d using 1:%d with linespoints %s title "%s"' % (
                dat, i, j + 2, styles[j], titles[j] if i == 0 else ""))
        script.append("plot " + ", ".join(plots))
        if i == 0:
            script.append("unset key")
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)
    print("plot: %s" % png)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plot")
    ap.add_argument("--markdown")
    ap.add_argument("results", nargs="+")
    args = ap.parse_args()
    res, context = load([p for p in args.results if os.path.exists(p)])
    r = Report()
    r.out("Measured on %s, %s CPUs at %s MHz, %s." % (context.get("host_name", "?"), context.get("num_cpus", "?"),
                                                     context.get("mhz_per_cpu", "?"), context.get("date", "?")))
    r.out()
    fast_path(r, res)
    probing(r, res)
    release(r, res)
    commands(r, res)
    targets(r)
    text = "\n".join(r.lines)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")
    if args.plot:
        plot(res, args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
