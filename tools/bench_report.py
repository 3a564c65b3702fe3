#!/usr/bin/env python3
"""Prints the benchmark figures side by side with the ratios and their targets,
and plots the cost of one block against its size for the allocators.

Usage: bench_report.py [--plot PNG] [--markdown FILE] RESULTS.json...

RESULTS are Google Benchmark JSON files (--benchmark_out) of bench/alloca_bench
(and its mimalloc and jemalloc binaries) and bench/app_bench, and the files of
the same shape that bench/alloca_loop (Linux and Windows) and
bench/click_loop_windows write. Where a benchmark was repeated, its fastest
repetition is used; where several processes measured the allocators, every
figure of theirs comes from the median one (see load). Every target is a
ratio of two figures of the same run; the report marks each PASS or
MISS and never fails (exit 0) unless a file cannot be read.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

import form_places  # tools/form_places.py: the buttons of the form description

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# bench/contenders.h: the sizes and alignments, and the contenders.
SIZES = [32, 192, 1024, 4000, 4096, 4160, 8192, 16384, 40000, 65536, 131072, 262144]
ALIGNS = [16, 64, 4096]
OURS = "alloca_release"
# Peers on Linux (alloca_bench, and the heap binaries for mimalloc and
# jemalloc), with what each is; the ones that probe every page on every call.
LINUX_PEERS = [("builtin", "__builtin_alloca_with_align, constant alignment"),
               ("idiom", "__builtin_alloca(Size + A - 1), rounded up"),
               ("builtin_scp", "the same builtin, -fstack-clash-protection"),
               ("idiom_scp", "the same idiom, -fstack-clash-protection"),
               ("pmr", "std::pmr::monotonic_buffer_resource over a buffer"),
               ("glibc", "glibc aligned_alloc + free"),
               ("mimalloc", "mimalloc aligned_alloc + free"),
               ("jemalloc", "jemalloc aligned_alloc + free")]
LINUX_PROBING = ["builtin_scp", "idiom_scp"]
WINDOWS_PEERS = [("builtin", "__builtin_alloca_with_align (calls ___chkstk_ms)"),
                 ("idiom", "MinGW's alloca(Size + A - 1), rounded up (calls ___chkstk_ms)"),
                 ("pmr", "std::pmr::monotonic_buffer_resource over a buffer"),
                 ("heap", "_aligned_malloc + _aligned_free")]
WINDOWS_PROBING = ["builtin", "idiom"]
PROBING_FROM = 40000

def base_name(run_name):
    return re.sub(r"/(iterations:\d+|manual_time|real_time)", "", run_name)


def load_file(path):
    """{name: (ns, counters)} of one file (one process), and its context.
    Where a benchmark was repeated, its fastest repetition: on this shared
    virtual machine a routine runs in one of two speed modes from one
    repetition to the next (the two-call floor at 3.9 or 4.8 ns, `_alloca` +
    release at 4.5 or 5.5 ns), so that the medians of two routines compare
    one's fast mode with the other's slow one as often as not; their fastest
    repetitions compare like with like. A file that holds only medians
    (bench/alloca_loop, bench/click_loop_windows: their own medians over
    rounds) gives those."""
    with open(path) as f:
        data = json.load(f)
    ctx = data.get("context", {})
    # A binary linked with another malloc: its own figures of _alloca and
    # the floors go under that malloc's name (heap:<name>/...).
    prefix = "heap:%s/" % ctx["heap"] if ctx.get("heap") not in (None, "glibc") else ""
    fastest, median = {}, {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            print("error in %s: %s" % (b["name"], b.get("error_message")), file=sys.stderr)
            continue
        name = prefix + base_name(b.get("run_name", b["name"]))
        ns = b["real_time"] * TO_NS[b.get("time_unit", "ns")]
        counters = {k: v for k, v in b.items() if isinstance(v, (int, float))}
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                median[name] = (ns, counters)
        elif name not in fastest or ns < fastest[name][0]:
            fastest[name] = (ns, counters)
    median.update(fastest)
    return median, ctx


def floor_ratio(figures, family):
    """_alloca + release over the two-call floor in one process: the median
    over the cases of that process, and its worst case; None without them."""
    xs = []
    for a in ALIGNS:
        for s in SIZES:
            ours = figures.get("%s/%s/%d/%d" % (family, OURS, a, s))
            floor = figures.get("%s/floor2/%d/%d" % (family, a, s))
            if ours and floor:
                xs.append(ours[0] / floor[0])
    if not xs:
        return None
    xs.sort()
    return xs[len(xs) // 2], xs[-1]


def families(figures):
    """The families of this file's figures that hold `_alloca` + release
    (alloc, heap:mimalloc/alloc, loop/windows, floors/linux, ...)."""
    tail = "/%s/16/32" % OURS
    return sorted(n[:-len(tail)] for n in figures if n.endswith(tail))


def load(paths):
    """{name: (ns, counters)} over all the files given, the context, and
    {family: [(path, ratio, worst)]}: each process's `_alloca` + release
    over the two-call floor, for every family of figures that more than one
    process measured.

    How fast a called allocator and the floors run also changes from one
    process to the next: under Wine one small harness measured `_alloca` +
    release at 1.24 and at 1.56 times the two-call floor in two processes
    of the same binary; on Linux 1.07 in most processes and 1.2 to 1.3 in
    some, with the addresses randomized or not. So tools/bench.sh runs the
    allocators in several processes, and every figure of such a family is
    taken from one of them: the one whose ratio is the median of the
    processes' (the lower middle of an even number). A ratio of two figures
    is so always a ratio within one run; the fastest figure of each routine
    over all the processes would pair one process's fast mode with
    another's slow one."""
    merged, context, runs = {}, {}, []
    for path in paths:
        figures, ctx = load_file(path)
        context.update({k: v for k, v in ctx.items() if k != "heap"})
        runs.append((path, figures))
        for name, v in figures.items():
            if name not in merged or v[0] < merged[name][0]:
                merged[name] = v
    by_family = {}
    for path, figures in runs:
        for family in families(figures):
            r = floor_ratio(figures, family)
            if r is not None:
                by_family.setdefault(family, []).append((path, figures) + r)
    spread = {}
    for family, measured in sorted(by_family.items()):
        if len(measured) < 2:
            continue
        measured.sort(key=lambda m: m[2])
        _, chosen, _, _ = measured[(len(measured) - 1) // 2]
        prefix = family + "/"
        merged.update({n: v for n, v in chosen.items() if n.startswith(prefix)})
        spread[family] = [(path, x, worst) for path, _, x, worst in measured]
    return merged, context, spread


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


def get(res, name):
    return res.get(name, (None,))[0]


def linux_cost(res, who, a, size):
    """ns per call of a contender on Linux, and of _alloca + release in the same run."""
    if who in ("mimalloc", "jemalloc"):
        return (get(res, "heap:%s/alloc/%s/%d/%d" % (who, who, a, size)),
                get(res, "heap:%s/alloc/%s/%d/%d" % (who, OURS, a, size)))
    return get(res, "alloc/%s/%d/%d" % (who, a, size)), get(res, "alloc/%s/%d/%d" % (OURS, a, size))


def loop_cost(res, system, who, a, size):
    return (get(res, "loop/%s/%s/%d/%d" % (system, who, a, size)),
            get(res, "loop/%s/%s/%d/%d" % (system, OURS, a, size)))


def standing(r, title, peers, cost):
    """Where _alloca + release is ahead of each peer, by how much, where it
    is behind, and the crossover: the size from which it is ahead at every
    larger size, per alignment."""
    rows = []
    for who, what in peers:
        ahead, behind, cross = [], [], []
        for a in ALIGNS:
            xs = []
            for s in SIZES:
                peer, ours = cost(who, a, s)
                if peer is None or ours is None:
                    continue
                xs.append((s, peer / ours))
            if not xs:
                continue
            ahead += [x for _, x in xs if x >= 1]
            behind += [(s, x) for s, x in xs if x < 1]
            first = None
            for i in range(len(xs)):
                if all(x >= 1 for _, x in xs[i:]):
                    first = xs[i][0]
                    break
            cross.append("%d: %s" % (a, "never" if first is None else
                                     "always" if first == xs[0][0] else "from %s B" % "{:,}".format(first)))
        if not ahead and not behind:
            continue
        rows.append([who, what,
                     "%.2f–%.2f×" % (min(ahead), max(ahead)) if ahead else "nowhere",
                     ("%.2f–%.2f× (%s B)" % (min(x for _, x in behind), max(x for _, x in behind),
                                             size_span(sorted({s for s, _ in behind}))))
                     if behind else "nowhere",
                     "; ".join(cross)])
    if rows:
        r.out(title)
        r.out()
        r.out("Peer's time over `_alloca` + `_alloca_release`'s in the same run: above 1× `_alloca` is ahead, "
              "below 1× behind. Crossover, per alignment: the size from which `_alloca` is ahead at every "
              "larger size.")
        r.out()
        r.table(["peer", "what", "_alloca ahead by", "behind: peer/_alloca (sizes)", "crossover by alignment"], rows)


def size_span(sizes):
    return "{:,}".format(sizes[0]) if len(sizes) == 1 else "{:,}–{:,}".format(sizes[0], sizes[-1])


def fast_path(r, res, spread):
    names = [OURS, "alloca", "floor1", "floor2"] + [p for p, _ in LINUX_PEERS]
    if get(res, "alloc/%s/16/32" % OURS) is None:
        return
    r.out("### One block, one use (Linux, Google Benchmark)")
    r.out()
    r.out("Time per call of a routine that gets one block, stores and reads its first byte, and lets it go "
          "(bench/contenders.h). `floor1`/`floor2`: the same caller making one or two calls of routines that do "
          "nothing: the floor of a called allocator without and with a release call. mimalloc and jemalloc come "
          "from binaries of their own, each with its own `_alloca` figures for the ratios.")
    r.out()
    floors, probes = [], []
    for a in ALIGNS:
        rows = []
        for s in SIZES:
            t = {n: linux_cost(res, n, a, s)[0] for n in names}
            if t[OURS] is None:
                continue
            f = ratio(t[OURS], t["floor2"])
            if f is not None:
                floors.append(f)
            if s >= PROBING_FROM:
                probes += [x for x in (ratio(t[p], t[OURS]) for p in LINUX_PROBING) if x is not None]
            rows.append([str(s)] + [ns(t[n]) for n in names] + [fmt_ratio(f)])
        r.out("Alignment %d:" % a)
        r.out()
        r.table(["size"] + names + ["_alloca / floor2"], rows)
    spread_target(r, "Linux: _alloca + release / two-call floor", floors, "≤ 1.15×", lambda x: x <= 1.15, max,
                  spread.get("alloc"))
    spread_target(r, "Linux: per-call-probing peers / _alloca from %s B" % "{:,}".format(PROBING_FROM), probes,
                  "≥ 5×", lambda x: x >= 5, min)
    standing(r, "#### Where `_alloca` stands on Linux", LINUX_PEERS, lambda w, a, s: linux_cost(res, w, a, s))


def spread_target(r, what, xs, limit, ok, worst, processes=None):
    """A target over many cases of one run: judged on their median (single
    cases on this shared machine move by 20 % and more), the worst case
    named beside it, and the same median in each process where several
    measured it (the run judged is the median one: see load)."""
    if not xs:
        return
    xs = sorted(xs)
    med = xs[len(xs) // 2]
    note = "worst case %.2f×" % worst(xs)
    if processes:
        note += "; %d processes: %s" % (len(processes), ", ".join("%.2f×" % x for _, x, _ in processes))
    r.target(what + " (median over the cases)", med, limit, ok(med), note)


def loops(r, res):
    systems = [sy for sy in ("linux", "windows") if get(res, "loop/%s/%s/16/32" % (sy, OURS)) is not None]
    if not systems:
        return
    r.out("### The timing loop on both systems")
    r.out()
    r.out("bench/alloca_loop: the contenders that exist on both systems in one small interleaved loop (medians "
          "over rounds, each case in a freshly shuffled order), built for Linux and for Windows (MinGW-w64, run "
          "under Wine). On Windows the compiler's stack allocation calls `___chkstk_ms`, which probes every page "
          "on every call.")
    r.out()
    names = [OURS, "alloca", "floor1", "floor2", "builtin", "idiom", "pmr", "heap"]
    for sy in systems:
        for a in ALIGNS:
            rows = []
            for s in SIZES:
                t = {n: get(res, "loop/%s/%s/%d/%d" % (sy, n, a, s)) for n in names}
                if t[OURS] is None:
                    continue
                rows.append([str(s)] + [ns(t[n]) for n in names] + [fmt_ratio(ratio(t[OURS], t["floor2"]))])
            r.out("%s, alignment %d:" % (sy.capitalize(), a))
            r.out()
            r.table(["size"] + names + ["_alloca / floor2"], rows)
    if "windows" in systems:
        probes = []
        for a in ALIGNS:
            for s in SIZES:
                if s >= PROBING_FROM:
                    probes += [x for x in (ratio(*loop_cost(res, "windows", p, a, s)) for p in WINDOWS_PROBING)
                               if x is not None]
        spread_target(r, "Windows: per-call-probing peers / _alloca from %s B" % "{:,}".format(PROBING_FROM),
                      probes, "≥ 5×", lambda x: x >= 5, min)
        standing(r, "#### Where `_alloca` stands on Windows", WINDOWS_PEERS,
                 lambda w, a, s: loop_cost(res, "windows", w, a, s))


def floor_loops(r, res, spread):
    """`_alloca` against the floors in the timing loop that runs only them
    (alloca_loop --floors), on both systems: the Windows target, and the
    one-call floor of the two systems in the same harness. Without those
    files, the full loop's figures stand in."""
    family = {}
    for sy in ("linux", "windows"):
        for f in ("floors/" + sy, "loop/" + sy):
            if get(res, "%s/%s/16/32" % (f, OURS)) is not None:
                family[sy] = f
                break
    if not family:
        return
    r.out("### `_alloca` against the floors, in a loop of their own")
    r.out()
    r.out("`alloca_loop --floors`: the same loop with only `_alloca` (with and without release) and the two "
          "floors, whose calls take a few nanoseconds, in several processes. In a loop whose rounds also hold "
          "cases of a millisecond and more (the per-call-probing peers at 256 KiB, the heap under Wine, or "
          "merely a loop of arithmetic as long), every case on this machine runs slower, and the routines that "
          "move the stack pointer more than the floors: under Wine, 1.24–1.44× against 1.05–1.12× without such "
          "cases, for the same `_alloca`. The figures below are those of the median process; each process's own "
          "ratio (its median over the cases) follows.")
    r.out()
    for sy, f in sorted(family.items()):
        rows = []
        for s in SIZES:
            t = {a: (get(res, "%s/%s/%d/%d" % (f, OURS, a, s)), get(res, "%s/floor2/%d/%d" % (f, a, s)))
                 for a in ALIGNS}
            one = (get(res, "%s/alloca/16/%d" % (f, s)), get(res, "%s/floor1/16/%d" % (f, s)))
            if t[16][0] is None:
                continue
            rows.append([str(s), ns(t[16][0]), ns(t[16][1])] + [fmt_ratio(ratio(*t[a])) for a in ALIGNS] +
                        [ns(one[0]), ns(one[1]), fmt_ratio(ratio(*one))])
        r.out("%s (`%s`):" % (sy.capitalize(), f))
        r.out()
        r.table(["size", OURS + ", A 16", "floor2, A 16"] + ["_alloca / floor2, A %d" % a for a in ALIGNS] +
                ["alloca, A 16", "floor1, A 16", "alloca / floor1"], rows)
        if spread.get(f):
            r.out("Processes, `_alloca` + release / floor2 (median over the cases): %s."
                  % ", ".join("%.2f×" % x for _, x, _ in spread[f]))
            r.out()
    if "windows" in family:
        f = family["windows"]
        floors = [x for x in (ratio(get(res, "%s/%s/%d/%d" % (f, OURS, a, s)), get(res, "%s/floor2/%d/%d" % (f, a, s)))
                              for a in ALIGNS for s in SIZES) if x is not None]
        spread_target(r, "Windows: _alloca + release / two-call floor", floors, "≤ 1.15×", lambda x: x <= 1.15, max,
                      spread.get(f))
    # The owners and the allocator in a shared object and in a module: the
    # same target as in a program.
    for sy in ("linux", "windows"):
        for where, what in (("shared", "a shared object"), ("module", "a module")):
            f = "floors/%s_%s" % (sy, where)
            floors = [x for x in (ratio(get(res, "%s/%s/%d/%d" % (f, OURS, a, s)),
                                        get(res, "%s/floor2/%d/%d" % (f, a, s)))
                                  for a in ALIGNS for s in SIZES) if x is not None]
            if not floors:
                continue
            if spread.get(f):
                r.out("%s, in %s (`%s`), processes, `_alloca` + release / floor2 (median over the cases): %s."
                      % (sy.capitalize(), what, f, ", ".join("%.2f×" % x for _, x, _ in spread[f])))
                r.out()
            spread_target(r, "%s, in %s: _alloca + release / two-call floor" % (sy.capitalize(), what), floors,
                          "≤ 1.15×", lambda x: x <= 1.15, max, spread.get(f))
    if len(family) == 2:
        lf, wf = family["linux"], family["windows"]
        x = [ratio(get(res, "%s/floor1/%d/%d" % (wf, a, s)), get(res, "%s/floor1/%d/%d" % (lf, a, s)))
             for a in ALIGNS for s in SIZES]
        x = sorted(v for v in x if v is not None)
        if x:
            med = x[len(x) // 2]
            r.out("One-call floor, Windows over Linux in this loop: median %.2f× (%.2f–%.2f× over the cases)."
                  % (med, x[0], x[-1]))
            r.out()
            r.target("one-call floor: Windows / Linux (median over the cases)", med, "≤ 1.3×", med <= 1.3)


# The allocator's slow paths (bench/slow_paths.cpp), each against the path
# it should cost about as much as: (what, figure, against, how the two
# compare, limit, systems). "ratio": figure / against; "more": figure -
# against, in ns.
SLOW_PATHS = [
    ("a call one page below the committed limit, pages resident", "new_page",
     "the same call repeated", "same_page", "ratio", 3.0, ("linux", "windows")),
    ("a call on a signal stack", "signal_stack", "a call on the thread's stack", "thread_stack", "ratio", 50.0,
     ("linux",)),
    ("two declared fibers, a switch before every call (ping-pong with a call on each side)", "ping_pong_calls",
     "the same ping-pong without the calls", "ping_pong", "ratio", 2.0, ("linux", "windows")),
    ("a thread's first call", "first_call", "its later calls", "later_call", "more", 1000.0, ("linux", "windows")),
    ("any stack declared on another thread, a call on the thread's own stack", "declared_elsewhere",
     "no declaration", "declared_none", "ratio", 1.2, ("linux", "windows")),
    ("a stack declared on this thread away from its stack, a call on its own stack", "declared_away",
     "no declaration", "declared_none", "ratio", 1.2, ("linux", "windows")),
    ("the main thread's call right after setrlimit set its stack limit", "stack_limit_set",
     "the same after setrlimit set another limit", "other_limit_set", "more", 1000.0, ("linux",)),
    ("the main thread's call right after a signal was delivered to it", "main_after_signal",
     "the same after setrlimit set another limit", "other_limit_set", "more", 1000.0, ("linux",)),
    ("the main thread's first call, a fresh process each", "main_first_call",
     "reading that process's memory map whole, as the first call once did", "main_maps_read", "ratio", 0.5,
     ("linux",)),
]


def slow_paths(r, res):
    rows = []
    for what, figure, against_what, against, how, limit, systems in SLOW_PATHS:
        for sy in systems:
            a, b = get(res, "slow/%s/%s" % (sy, figure)), get(res, "slow/%s/%s" % (sy, against))
            if a is None or b is None:
                continue
            if how == "ratio":
                x, shown, goal = a / b, fmt_ratio(a / b), "≤ %s×" % ("%g" % limit)
            else:
                x, shown, goal = a - b, "%s more" % ns(a - b), "≤ %s more" % ns(limit)
            ok = x <= limit
            rows.append([what, sy.capitalize(), ns(a), "%s: %s" % (against_what, ns(b)), shown, goal,
                         "PASS" if ok else "MISS"])
            r.targets.append(("%s: %s (%s)" % (sy.capitalize(), what, against_what), x, goal,
                              "PASS" if ok else "MISS", "" if how == "ratio" else "ns"))
    if not rows:
        return
    r.out("### The slow paths")
    r.out()
    r.out("bench/slow_paths: each path against the one it should cost about as much as, in the same run; a "
          "figure is one call (a round trip of two switches, with or without two calls, for the ping-pong), the "
          "clock's cost in both figures of a pair alike. Linux: Google Benchmark, the fastest of the "
          "repetitions; Windows: the interleaved loop under Wine, medians over its rounds.")
    r.out()
    r.table(["path", "system", "time", "against", "measured", "goal", ""], rows)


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
    # Every button of the form description, with its caption.
    cmds = [(name, caption) for name, _, _, caption in form_places.buttons(form_places.load())]
    rows = []
    for cmd, caption in cmds:
        row = [caption, ns(get(res, "scenario/" + cmd))]
        for key in ("click/%s/1000", "click/%s/100000", "click/windows/%s/1000", "click/windows/%s/100000"):
            row.append(ns(get(res, key % cmd)))
        if any(v != "–" for v in row[1:]):
            rows.append(row)
    if rows:
        r.out("### The commands and a click through the window")
        r.out()
        r.out("*scenario*: the handler called on the shown form (Linux). *click*: a mouse press and release on "
              "the command's button and what the event loop does about them until it is idle again: the "
              "command, its lines reaching the log, layout and painting, with the log at 1,000 and at 100,000 "
              "lines. Linux: Qt's offscreen platform (bench/app_bench); Windows: the Win32 window under Wine on "
              "a virtual X display (bench/click_loop_windows.cpp, medians of 15 clicks of each command).")
        r.out()
        r.table(["command", "scenario", "Linux click, 1,000 lines", "Linux click, 100,000 lines",
                 "Windows click, 1,000 lines", "Windows click, 100,000 lines"], rows)
    for system, key in (("Linux", "click/%s/%d"), ("Windows", "click/windows/%s/%d")):
        worst_growth, worst_long = None, None
        for cmd, _ in cmds:
            short, long_ = get(res, key % (cmd, 1000)), get(res, key % (cmd, 100000))
            if short is None or long_ is None:
                continue
            worst_growth = max(worst_growth or 0, long_ / short)
            worst_long = max(worst_long or 0, long_)
        if worst_growth is not None:
            r.target("%s: click at 100,000 lines / at 1,000 (worst command)" % system, worst_growth, "≤ 2×",
                     worst_growth <= 2)
            r.target("%s: slowest click at 100,000 lines" % system, worst_long / 1e6, "≤ 16 ms", worst_long <= 16e6)
    # What a command pays for the top of its handler's frame on Windows (two
    # frames unwound by the system), against a whole click.
    frame_top, click = get(res, "frame_top/windows"), get(res, "click/windows/all/1000")
    if frame_top is not None and click is not None:
        share = 100 * frame_top / click
        r.target("Windows: recording the handler's frame top / a click at 1,000 lines", share, "≤ 0.1 %",
                 share <= 0.1, "%s per command" % ns(frame_top))
    logs = {n: get(res, "log/%d" % n) for n in (1000, 100000, 1000000)}
    if logs[1000] is not None:
        r.out("### The log (Linux)")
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
        if note == "ns":
            m, note = ns(measured) + " more", ""
        else:
            m = ("%.2f ms" % measured if "ms" in limit else "%.4f %%" % measured if "%" in limit
                 else fmt_ratio(measured))
        rows.append([what, m, limit, verdict + (" (%s)" % note if note else "")])
    r.table(["target", "measured", "limit", ""], rows)


def plot(res, png):
    if not shutil.which("gnuplot"):
        print("gnuplot not found: no plot", file=sys.stderr)
        return
    dat = os.path.splitext(png)[0] + ".dat"
    panels = [("Linux, alignment 16", lambda n, s: linux_cost(res, n, 16, s)[0],
               [OURS, "floor2", "builtin", "idiom", "builtin_scp", "idiom_scp", "pmr", "glibc", "mimalloc",
                "jemalloc"]),
              ("Linux, alignment 4096", lambda n, s: linux_cost(res, n, 4096, s)[0],
               [OURS, "floor2", "builtin", "idiom", "builtin_scp", "idiom_scp", "pmr", "glibc", "mimalloc",
                "jemalloc"]),
              ("Windows (Wine), alignment 16", lambda n, s: get(res, "loop/windows/%s/16/%d" % (n, s)),
               [OURS, "floor2", "builtin", "idiom", None, None, "pmr", "heap", None, None])]
    titles = ["_alloca + release", "two-call floor", "builtin, constant alignment", "alloca idiom, run-time alignment",
              "builtin, stack-clash protection", "idiom, stack-clash protection", "pmr over a buffer",
              "heap: glibc / _aligned_malloc", "mimalloc", "jemalloc"]
    styles = ['lw 3 pt 7 lc rgb "#d62728"', 'lw 1 dt 2 pt 0 lc rgb "#555555"', 'lw 2 pt 5 lc rgb "#1f77b4"',
              'lw 2 pt 4 lc rgb "#17becf"', 'lw 2 pt 9 lc rgb "#ff7f0e"', 'lw 2 pt 8 lc rgb "#bcbd22"',
              'lw 2 pt 11 lc rgb "#9467bd"', 'lw 2 pt 13 lc rgb "#2ca02c"', 'lw 1 pt 6 lc rgb "#8c564b"',
              'lw 1 pt 12 lc rgb "#e377c2"']
    with open(dat, "w") as f:
        for title, cost, names in panels:
            f.write("# %s: size %s\n" % (title, " ".join(str(n) for n in names)))
            for s in SIZES:
                vals = [cost(n, s) if n else None for n in names]
                f.write("%d %s\n" % (s, " ".join("%.4f" % v if v is not None else "NaN" for v in vals)))
            f.write("\n\n")
    script = ['set terminal pngcairo noenhanced size 1650,560 font "DejaVu Sans,10"',
              'set output "%s"' % png,
              'set multiplot layout 1,3 title "Cost of one block and one use against its size (ns per call, '
              'log scales): the per-call-probing peers grow with the pages, _alloca stays flat"',
              "set logscale xy", "set xtics (32, 192, 1024, 4096, 16384, 65536, 262144)", "set xrange [24:350000]",
              "set yrange [1:20000]", "set grid", 'set xlabel "block size (bytes)"', 'set ylabel "ns per call"',
              "set key top left font \",9\""]
    for i, (title, _, names) in enumerate(panels):
        script.append('set title "%s"' % title)
        plots = []
        for j, n in enumerate(names):
            if n is None:
                continue
            plots.append('"%s" index %d using 1:%d with linespoints %s title "%s"' % (
                dat, i, j + 2, styles[j], titles[j] if i in (0, 2) else ""))
        script.append("plot " + ", ".join(plots))
        if i == 0:
            script.append("unset key")
        if i == 1:
            script.append("set key top left font \",9\"")
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)
    print("plot: %s" % png)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plot")
    ap.add_argument("--markdown")
    ap.add_argument("results", nargs="+")
    args = ap.parse_args()
    res, context, spread = load([p for p in args.results if os.path.exists(p)])
    r = Report()
    r.out("Measured on %s, %s CPUs at %s MHz, %s." % (context.get("host_name", "?"), context.get("num_cpus", "?"),
                                                     context.get("mhz_per_cpu", "?"), context.get("date", "?")))
    r.out()
    fast_path(r, res, spread)
    loops(r, res)
    floor_loops(r, res, spread)
    slow_paths(r, res)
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
