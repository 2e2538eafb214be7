"""Medians of throughput_bench.sh's downloads; usage: throughput_summary.py RESULTS_FILE KIND...

Each line of RESULTS_FILE: round, kind, MiB/s, then the CPU seconds spent during the download by
the roles throughput_cpu.py names, in its order, then curl's."""

import statistics, sys

import throughput_cpu

ROLES = throughput_cpu.ROLES + ["curl"]
NAMES = {
    "K": "Kestrune's tunnel",
    "P": "plink by hand, the program's arguments",
    "quiet": "P without -v",
    "one": "P without the check's forward",
    "more": "P with a third forward",
    "nul": "plink from a Win32 launcher, NUL handles",
    "pipe": "launcher, output pipes emptied every 250 ms",
    "busy": "launcher, output pipes emptied every 10 ms",
    "stock": "another plink (THROUGHPUT_STOCK_PLINK), P's arguments",
    "stock-one": "another plink, without the check's forward",
}
rows = [line.split() for line in open(sys.argv[1])]
kinds = sys.argv[2:]
of = {k: [list(map(float, r[2:])) for r in rows if r[1] == k] for k in kinds}
med = {k: [statistics.median(col) for col in zip(*of[k])] for k in kinds if of[k]}
p = med["P"][0]

print("medians: MiB/s, against P, and CPU seconds during the download (same size for all)")
print(f"{'kind':6} {'MiB/s':>6} {'/P':>5}  " + " ".join(f"{r:>10}" for r in ROLES) + f" {'total':>6}")
for k in kinds:
    m = med[k]
    print(f"{k:6} {m[0]:6.2f} {m[0] / p:5.2f}  " + " ".join(f"{c:10.2f}" for c in m[1:])
          + f" {sum(m[1:]):6.2f}   {NAMES[k]}")
# Each round's kind against that round's other, so that a slow round weighs on both alike.
rounds = sorted({r[0] for r in rows}, key=int)
speed = {(r[0], r[1]): float(r[2]) for r in rows}


def against(a, b):
    ratios = [speed[(r, a)] / speed[(r, b)] for r in rounds if (r, a) in speed and (r, b) in speed]
    print(f"{a}/{b} = {med[a][0] / med[b][0]:.2f} (medians); round by round: "
          + ", ".join(f"{x:.2f}" for x in ratios))


for k in kinds:
    if k != "P":
        against(k, "P")
# The program against another plink started by hand, as a user would start it.
for k in ("stock", "stock-one"):
    if k in med and "K" in med:
        against("K", k)
