"""Medians and ratios of reconnect_bench.sh's rounds; usage: reconnect_summary.py RESULTS_FILE."""

import statistics, sys

rows = [line.split() for line in open(sys.argv[1])]


def median(i):
    """The median of column i over the rounds that have a figure there, and how many missed."""
    values = [int(r[i]) for r in rows if r[i] != "-"]
    return (statistics.median(values) if values else None), len(rows) - len(values)


def spread(i):
    """The smallest and largest figure of column i, as text."""
    values = [int(r[i]) for r in rows if r[i] != "-"]
    return f" (rounds from {min(values)} to {max(values)} ms)" if len(values) > 1 else ""


def shown(value):
    return "none" if value is None else f"{value:.0f} ms"


(r, r_missed), (noticed, _), (w, w_missed), (f, _), (s, _) = (median(i) for i in range(5))
trusted = {name: sum(row[i] == "yes" for row in rows)
           for name, i in (("R new plink", 5), ("R browser not again", 6), ("W new plink", 7),
                           ("W browser not again", 8), ("S same plink", 9),
                           ("browser once per click", 10))}
n = len(rows)
print(f"{n} rounds; goal: the page within 10 s of the network's return")
print(f"median R (link frozen, network back to page through the tunnel): {shown(r)}"
      + (f", missed in {r_missed} rounds" if r_missed else "") + spread(0))
print(f"  freeze to the program's first new connection:                 {shown(noticed)}"
      + spread(1))
print(f"median W (as R, frozen 3 s, wake-up sent at the network's return): {shown(w)}"
      + (f", missed in {w_missed} rounds" if w_missed else ""))
if r is not None:
    print(f"  R against the goal: {r / 10000:.2f}" + (f"; W: {w / 10000:.2f}" if w else ""))
if r and w:
    print(f"  R/W = {r / w:.2f}, R - W = {r - w:+.0f} ms")
print(f"median F (first Connect, click to page at the browser):        {shown(f)}")
print(f"median S (Connect again while the tunnel is up, click to page): {shown(s)}")
print(f"  S/F = {s / f:.2f}, S - F = {s - f:+.0f} ms")
print("trustworthy in: " + ", ".join(f"{name} {count}/{n}" for name, count in trusted.items()))
