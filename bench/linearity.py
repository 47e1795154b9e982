#!/usr/bin/env python3
"""Per-pixel cost across sizes, from the Google Benchmark programs.

Runs every bench_<family> program in BUILD/bench on the grey sizes
512 x 512, 2048 x 2048 and 4096 x 4096 (the slowest routines have no 4096
run) and prints a markdown table of ns/px with the ratio of the largest to
the smallest per-pixel cost over those sizes (target: within 1.5).

    python3 bench/linearity.py BUILD [--min-time SECONDS]
"""
import json
import os
import re
import subprocess
import sys

FAMILIES = ["core", "io", "filters", "geometry", "edges", "clustering"]
SIZES = ["512", "2048", "4096"]


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    build = args[0]
    min_time = "0.2"
    if "--min-time" in args:
        min_time = args[args.index("--min-time") + 1]
    rows = {}
    order = []
    for fam in FAMILIES:
        exe = os.path.join(build, "bench", "bench_" + fam)
        if not os.access(exe, os.X_OK):
            continue
        print("  bench_" + fam, file=sys.stderr)
        out = subprocess.run(
            [exe, "--benchmark_format=json", "--benchmark_min_time=" + min_time,
             "--benchmark_filter=/W:(512/H:512|2048/H:2048|4096/H:4096)/D:1/"],
            check=False, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            data = json.loads(out.stdout)
        except json.JSONDecodeError:
            print("    no results from " + exe, file=sys.stderr)
            continue
        for b in data.get("benchmarks", []):
            if b.get("error_occurred") or "ns/px" not in b:
                continue
            m = re.match(r"(.*)/W:(\d+)/H:\d+/D:1", b["name"])
            if not m:
                continue
            name, w = m.group(1), m.group(2)
            if name not in rows:
                rows[name] = {}
                order.append((fam, name))
            rows[name][w] = b["ns/px"]
    print("| family | routine | " + " | ".join("ns/px %s^2" % s for s in SIZES)
          + " | max / min | within 1.5 |")
    print("|---|---|" + "---:|" * len(SIZES) + "---:|:---:|")
    for fam, name in order:
        r = rows[name]
        vals = [r[s] for s in SIZES if s in r]
        cells = ["%.2f" % r[s] if s in r else "-" for s in SIZES]
        ratio = max(vals) / min(vals) if len(vals) > 1 and min(vals) > 0 else float("nan")
        ok = "yes" if ratio <= 1.5 else "no"
        print("| %s | %s | %s | %.2f | %s |" % (fam, name, " | ".join(cells), ratio, ok))
    return 0


if __name__ == "__main__":
    sys.exit(main())
