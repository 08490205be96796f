#!/usr/bin/env python3
"""Per-frame figures and cost ratios of Google Benchmark runs of ulmos_bench
and ulmos_path_bench.

Usage: bench/path_ratios.py RESULT.json [MORE.json ...]
with each RESULT.json from, for example,
    taskset -c N build/bench/ulmos_path_bench --benchmark_repetitions=10 \\
        --benchmark_enable_random_interleaving=true --benchmark_format=json > RESULT.json

Each figure is the best repetition over all files given (neighbours' load
only ever adds time); the ratios compare contenders of the same runs.
"""

import json
import sys
from collections import defaultdict


def best_ns_per_frame(paths):
    best = defaultdict(lambda: float("inf"))
    for path in paths:
        with open(path) as f:
            runs = json.load(f)["benchmarks"]
        for run in runs:
            if run.get("run_type") == "iteration" and "ns_per_frame" in run:
                best[run["run_name"]] = min(best[run["run_name"]], run["ns_per_frame"])
    return best


def main():
    best = best_ns_per_frame(sys.argv[1:])
    families = sorted({name.rsplit("/", 1)[0] for name in best})
    print(f"{'':24s} {'32':>7s} {'512':>7s} {'4096':>7s}   32/4096")
    for family in families:
        cells = [best.get(f"{family}/{n}") for n in (32, 512, 4096)]
        ratio = cells[0] / cells[2] if cells[0] and cells[2] else float("nan")
        print(f"{family:24s} " + " ".join(f"{c:7.2f}" if c else "      -" for c in cells) + f"   {ratio:5.2f}")

    def ratio(a, b, goal, what):
        if a in best and b in best:
            print(f"{what:48s} {best[a] / best[b]:5.2f}  (goal <= {goal})")

    print()
    ratio("Clap/SixUnchanged/32", "Clap/NoEvents/32", 1.2, "six unchanged events against none, 32 frames")
    ratio("Clap/SixChanging/32", "Clap/NoEvents/32", 2.0, "six changing events against none, 32 frames")


if __name__ == "__main__":
    main()
