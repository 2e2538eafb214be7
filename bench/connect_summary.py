"""Medians and ratios of connect_bench.sh's rounds; usage: connect_summary.py RESULTS_FILE."""

import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
med = lambda i: statistics.median(r[i] for r in rows)
a, browser, b, tunnel, c, c_browser, c_tunnel, d, d_tunnel = (
    med(i) for i in (0, 1, 2, 4, 5, 6, 7, 8, 9))
print(f"median A (Connect click to page at the browser): {a:.0f} ms")
print(f"  click to tunnel answering:                     {tunnel:.0f} ms")
print(f"  tunnel answering to browser started:           {browser - tunnel:.0f} ms"
      " (the program's check, ShellExecute, Wine's winebrowser)")
print(f"  browser started to page arrived:               {a - browser:.0f} ms")
print(f"median B (bare plink to page):                   {b:.0f} ms")
print(f"median C (plink, port polled, ShellExecute):     {c:.0f} ms")
print(f"  start to tunnel answering:                     {c_tunnel:.0f} ms")
print(f"  tunnel answering to browser started:           {c_browser - c_tunnel:.0f} ms")
print(f"  browser started to page arrived:               {c - c_browser:.0f} ms")
print(f"median D (C, plink started with CreateProcessW): {d:.0f} ms")
print(f"  start to tunnel answering:                     {d_tunnel:.0f} ms")
print(f"A/C = {a / c:.2f}, A - C = {a - c:+.0f} ms (goal: A/C within 1.05)")
print(f"A/D = {a / d:.2f}, A - D = {a - d:+.0f} ms; tunnel alone: {tunnel - d_tunnel:+.0f} ms")
print(f"A/B = {a / b:.2f}, A - B = {a - b:+.0f} ms (B has no browser hand-off)")
print(f"tunnel alone against B: {tunnel / b:.2f}, {tunnel - b:+.0f} ms")
