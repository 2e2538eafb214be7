"""Medians and ratios of startup_bench.sh's rounds; usage: startup_summary.py RESULTS_FILE."""

import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
k = statistics.median(r[0] for r in rows)
f = statistics.median(r[1] for r in rows)
w = statistics.median(r[2] for r in rows)
print(f"median Kestrune (start to visible window): {k:.0f} ms")
print(f"median Kestrune with its files in TEMP:     {w:.0f} ms")
print(f"median floor (bare window, same toolchain): {f:.0f} ms")
print(f"Kestrune/floor = {k / f:.2f}, difference {k - f:+.0f} ms (goal: within 1.2)")
print(f"with its files in TEMP/floor = {w / f:.2f}, {w - f:+.0f} ms; writing them: {k - w:+.0f} ms")
