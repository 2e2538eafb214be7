"""Medians and ratios of startup_bench.sh's rounds; usage: startup_summary.py RESULTS_FILE.

Each line: K, F, W and G in ms, then O and P when another build was timed beside them."""

import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
k = statistics.median(r[0] for r in rows)
f = statistics.median(r[1] for r in rows)
w = statistics.median(r[2] for r in rows)
g = statistics.median(r[3] for r in rows)
print(f"median Kestrune (start to visible window): {k:.0f} ms")
print(f"median Kestrune with its files in TEMP:     {w:.0f} ms")
print(f"median window floor (its window, no work):  {g:.0f} ms")
print(f"median bare floor (an empty window):        {f:.0f} ms")
print(f"Kestrune/window floor = {k / g:.2f}, difference {k - g:+.0f} ms (goal: within 1.1)")
print(f"with its files in TEMP/window floor = {w / g:.2f}, {w - g:+.0f} ms; writing them: {k - w:+.0f} ms")
print(f"Kestrune/bare floor = {k / f:.2f}, {k - f:+.0f} ms; window floor/bare floor = {g / f:.2f}, {g - f:+.0f} ms")
if all(len(r) == 6 for r in rows):
    # The other build, timed in the same rounds.
    o = statistics.median(r[4] for r in rows)
    p = statistics.median(r[5] for r in rows)
    d = statistics.median(r[4] - r[0] for r in rows)
    print(f"median other build:                         {o:.0f} ms")
    print(f"median other build with its files in TEMP:  {p:.0f} ms")
    print(f"other/window floor = {o / g:.2f}, other/bare floor = {o / f:.2f}, with its files {p / g:.2f}")
    print(f"other/Kestrune = {o / k:.2f}, {o - k:+.0f} ms; median of the rounds' differences {d:+.0f} ms")
