#!/usr/bin/env python3
"""Per-pixel cost across sizes, from the Google Benchmark programs.

Runs every bench_<family> program in BUILD/bench on the grey sizes
512 x 512, 2048 x 2048 and 4096 x 4096 (the slowest routines have no 4096
run), once with cold caches (VELLUMAR_BENCH_COLD=1: 64 MiB are read before
every call) and once warm (whatever the caches hold from the previous call),
and prints a markdown table of ns/px (the median of three runs) in both regimes with the ratio of the
largest to the smallest per-pixel cost over the sizes (target: within 1.5).

The two regimes bracket what a caller sees. Cold, a small picture pays the
misses on all its lines in a call of a few hundred microseconds; warm, a
small picture sits in the cache while a large one never does, so a
memory-bound routine is several times cheaper per pixel at 512 x 512. The
verdict column says in which regime the cost is within 1.5 across all
sizes; for a routine within 1.5 in neither it says whether the cost is
linear above the cache (4096^2 against 2048^2 within 1.5 with cold caches;
warm, a 2048^2 grey picture and its result, 32 MiB, still partly fit the
last-level cache).

    python3 bench/linearity.py BUILD [--min-time SECONDS] [--cold-only]
"""
import json
import os
import re
import subprocess
import sys

FAMILIES = ["core", "io", "filters", "geometry", "edges", "clustering"]
SIZES = ["512", "2048", "4096"]
LIMIT = 1.5


def measure(build, min_time, cold):
    """ns/px by routine and width, in first-seen order."""
    env = dict(os.environ)
    env["VELLUMAR_BENCH_COLD"] = "1" if cold else "0"
    rows, order = {}, []
    for fam in FAMILIES:
        exe = os.path.join(build, "bench", "bench_" + fam)
        if not os.access(exe, os.X_OK):
            continue
        print("  bench_%s (%s)" % (fam, "cold" if cold else "warm"), file=sys.stderr)
        out = subprocess.run(
            [exe, "--benchmark_format=json", "--benchmark_min_time=" + min_time,
             "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
             "--benchmark_filter=/W:(512/H:512|2048/H:2048|4096/H:4096)/D:1/"],
            check=False, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        try:
            data = json.loads(out.stdout)
        except json.JSONDecodeError:
            print("    no results from " + exe, file=sys.stderr)
            continue
        for b in data.get("benchmarks", []):
            if b.get("error_occurred") or "ns/px" not in b or b.get("aggregate_name") != "median":
                continue
            m = re.match(r"(.*)/W:(\d+)/H:\d+/D:1", b["name"])
            if not m:
                continue
            name, w = m.group(1), m.group(2)
            if name not in rows:
                rows[name] = {}
                order.append((fam, name))
            rows[name][w] = b["ns/px"]
    return rows, order


def spread(r):
    vals = [r[s] for s in SIZES if s in r]
    if len(vals) < 2 or min(vals) <= 0:
        return float("nan")
    return max(vals) / min(vals)


def above_cache(r):
    if "4096" in r and "2048" in r and r["2048"] > 0:
        return r["4096"] / r["2048"]
    return float("nan")


def cells(r):
    return ["%.2f" % r[s] if s in r else "-" for s in SIZES]


def verdict(c, w):
    sc, sw = spread(c), spread(w) if w else float("nan")
    ok_c, ok_w = sc <= LIMIT, sw <= LIMIT
    if ok_c and ok_w:
        return "yes"
    if ok_c:
        return "yes (cold)"
    if ok_w:
        return "yes (warm)"
    big = above_cache(c)
    if big == big and big <= LIMIT:
        return "above the cache"
    return "no"


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    build = args[0]
    min_time = "0.05"
    if "--min-time" in args:
        min_time = args[args.index("--min-time") + 1]
    cold, order = measure(build, min_time, True)
    warm = {} if "--cold-only" in args else measure(build, min_time, False)[0]
    head = ["family", "routine"]
    head += ["cold %s^2" % s for s in SIZES] + ["cold max / min"]
    if warm:
        head += ["warm %s^2" % s for s in SIZES] + ["warm max / min"]
    head += ["4096^2 / 2048^2 (cold)", "within 1.5"]
    print("| " + " | ".join(head) + " |")
    print("|---|---|" + "---:|" * (len(head) - 3) + ":---:|")
    for fam, name in order:
        c = cold[name]
        w = warm.get(name)
        row = [fam, name] + cells(c) + ["%.2f" % spread(c)]
        if warm:
            row += (cells(w) + ["%.2f" % spread(w)]) if w else ["-"] * (len(SIZES) + 1)
        big = above_cache(c)
        row += ["%.2f" % big if big == big else "-", verdict(c, w)]
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
