"""Medians and ratios of startup_bench.sh's rounds; usage: startup_summary.py RESULTS_FILE (3 or 5 columns)."""

import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
k = statistics.median(r[0] for r in rows)
f = statistics.median(r[1] for r in rows)
w = statistics.median(r[2] for r in rows)
print(f"median Kestrune (start to visible window): {k:.0f} ms")
print(f"median Kestrune with its files in TEMP:     {w:.0f} ms")
print(f"median floor (bare window, same toolchain): {f:.0f} ms")
print(f"Kestrune/floor = {k / f:.2f}, difference {k - f:+.0f} ms (goal: within 1.1)")
print(f"with its files in TEMP/floor = {w / f:.2f}, {w - f:+.0f} ms; writing them: {k - w:+.0f} ms")
if all(len(r) == 5 for r in rows):
    # The other build, timed in the same rounds.
    o = statistics.median(r[3] for r in rows)
    p = statistics.median(r[4] for r in rows)
    d = statistics.median(r[3] - r[0] for r in rows)
    print(f"median other build:                         {o:.0f} ms")
    print(f"median other build with its files in TEMP:  {p:.0f} ms")
    print(f"other/floor = {o / f:.2f}, with its files {p / f:.2f}")
    print(f"other/Kestrune = {o / k:.2f}, {o - k:+.0f} ms; median of the rounds' differences {d:+.0f} ms")
