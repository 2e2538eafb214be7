"""CPU time of this network namespace's processes, for throughput_bench.sh; usage:
throughput_cpu.py snapshot FILE | throughput_cpu.py diff BEFORE AFTER.

snapshot notes every process's user and system ticks (all its threads, from /proc/PID/stat); diff
prints the CPU seconds spent between two snapshots, summed by role, in the order of ROLES. A
process that ended between the snapshots is lost, which is why the benchmark times curl itself."""

import os, sys

ROLES = ["launcher", "plink", "wineserver", "sshd", "nas", "xvfb", "wine-other", "other"]
TICKS = os.sysconf("SC_CLK_TCK")


def role(comm, cmdline):
    # Wine names a Windows process's thread group after its executable.
    if comm in ("Kestrune.exe", "bench_driver.ex", "bench_driver.exe"):
        return "launcher"  # the program, or the helper that launches plink as it does
    if comm.startswith("plink"):
        return "plink"
    if comm.startswith("wineserver"):
        return "wineserver"
    if comm == "sshd":
        return "sshd"
    if "http.server" in cmdline:
        return "nas"
    if comm == "Xvfb":
        return "xvfb"
    if comm.endswith((".exe", ".ex")) or "wine" in comm or ".exe" in cmdline:
        return "wine-other"
    return "other"


def snapshot(out):
    own = os.readlink("/proc/self/ns/net")
    lines = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:
            if os.readlink(f"/proc/{pid}/ns/net") != own:
                continue
            stat = open(f"/proc/{pid}/stat").read()
            cmdline = open(f"/proc/{pid}/cmdline", "rb").read().replace(b"\0", b" ").decode(
                "utf-8", "replace")
        except OSError:
            continue  # gone meanwhile
        # The name may hold blanks and parentheses: the fields start after the last ")".
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        start = fields[19]  # tells a process from a later one with the same PID
        lines.append(f"{pid} {start} {ticks} {role(comm, cmdline)}\n")
    with open(out, "w") as f:
        f.writelines(lines)


def read(path):
    return {(p, s): (int(t), r) for p, s, t, r in (line.split() for line in open(path))}


def diff(before, after):
    was, now = read(before), read(after)
    spent = dict.fromkeys(ROLES, 0)
    for key, (ticks, r) in now.items():
        spent[r] += ticks - was.get(key, (0, r))[0]
    print(" ".join(f"{spent[r] / TICKS:.2f}" for r in ROLES))


if __name__ == "__main__":
    if sys.argv[1] == "snapshot":
        snapshot(sys.argv[2])
    else:
        diff(sys.argv[2], sys.argv[3])
