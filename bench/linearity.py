#!/usr/bin/env python3
"""Per-pixel cost across sizes, from the Google Benchmark programs.

Runs every bench_<family> program in BUILD/bench on the grey sizes
512 x 512, 2048 x 2048 and 4096 x 4096 (the slowest routines have no 4096
run) and prints a markdown table of ns/px with the ratio of the largest to
the smallest per-pixel cost over those sizes (target: within 1.5).

Every call starts with cold caches (VELLUMAR_BENCH_COLD=1), so that a
512 x 512 picture, which fits in the cache, is not measured against larger
ones that do not; --warm measures with whatever the caches hold.

    python3 bench/linearity.py BUILD [--min-time SECONDS] [--warm]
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
    min_time = "0.05"
    if "--min-time" in args:
        min_time = args[args.index("--min-time") + 1]
    env = dict(os.environ)
    if "--warm" not in args:
        env["VELLUMAR_BENCH_COLD"] = "1"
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
            check=False, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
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
          + " | max / min | within 1.5 | 4096^2 / 2048^2 |")
    print("|---|---|" + "---:|" * len(SIZES) + "---:|:---:|---:|")
    for fam, name in order:
        r = rows[name]
        vals = [r[s] for s in SIZES if s in r]
        cells = ["%.2f" % r[s] if s in r else "-" for s in SIZES]
        ratio = max(vals) / min(vals) if len(vals) > 1 and min(vals) > 0 else float("nan")
        ok = "yes" if ratio <= 1.5 else "no"
        big = "%.2f" % (r["4096"] / r["2048"]) if "4096" in r and "2048" in r and r["2048"] > 0 else "-"
        print("| %s | %s | %s | %.2f | %s | %s |" % (fam, name, " | ".join(cells), ratio, ok, big))
    return 0


if __name__ == "__main__":
    sys.exit(main())
