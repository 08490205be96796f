#!/usr/bin/env python3
"""Per-frame figures and cost ratios of one ulmos_path_bench run.

Usage: bench/path_ratios.py RESULT.json
with RESULT.json from
    taskset -c N build/bench/ulmos_path_bench --benchmark_repetitions=10 \
        --benchmark_enable_random_interleaving=true --benchmark_format=json > RESULT.json

Each figure is the best of the repetitions (neighbours' load only ever adds
time); the ratios compare contenders of the same run.
"""

import json
import sys
from collections import defaultdict


def best_ns_per_frame(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    best = defaultdict(lambda: float("inf"))
    for run in runs:
        if run.get("run_type") != "iteration":
            continue
        name = run["run_name"]
        best[name] = min(best[name], run["ns_per_frame"] * 1e9)
    return best


def main():
    best = best_ns_per_frame(sys.argv[1])
    for name in sorted(best):
        print(f"{name:28s} {best[name]:7.2f} ns/frame")
    print()

    def ratio(a, b, goal, what):
        if a in best and b in best:
            r = best[a] / best[b]
            print(f"{what:52s} {r:5.2f}  (goal <= {goal})")

    for path in ("Processor/Steady", "Processor/Ramping", "Clap/NoEvents", "Clap/Ramping"):
        ratio(f"{path}/32", f"{path}/4096", 1.25, f"{path}: 32 against 4096 frames")
    ratio("Clap/SixUnchanged/32", "Clap/NoEvents/32", 1.2, "six unchanged events against none, 32 frames")
    ratio("Clap/SixChanging/32", "Clap/NoEvents/32", 2.0, "six changing events against none, 32 frames")


if __name__ == "__main__":
    main()
