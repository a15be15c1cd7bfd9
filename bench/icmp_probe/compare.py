#!/usr/bin/env python3
"""One echo probe of Kestrelon against `ping -c 1`, side by side.

Each run starts one process that sends one echo request to the target and
ends at the reply. Runs alternate between the contenders, each round
starting with the next one, so that drifts of the machine hit all alike. Two figures per run: the wall time of the whole
process (fork/exec to the blocking wait4), and the round trip the process
reports itself (the probe from Execute to its reply handler, ping its
"time=").

Called by icmp_probe.sh.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

PING_TIME = re.compile(rb"time[=<]([0-9.]+) ms")
PROBE_TIME = re.compile(rb"rtt_us=([0-9]+)")


def run_once(argv, timeout):
    """Returns (wall seconds, reported round trip in ms) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise RuntimeError(f"{argv[0]} did not end within {timeout} s")
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} exited with {proc.returncode}: "
                           f"{err.decode(errors='replace').strip()}")
    m = PROBE_TIME.search(out)
    if m:
        return elapsed, int(m.group(1)) / 1000.0
    m = PING_TIME.search(out)
    if not m:
        raise RuntimeError(f"no round trip in the output of {argv[0]}: {out!r}")
    return elapsed, float(m.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--ping", default="ping")
    parser.add_argument("--target", default="127.0.0.1")
    parser.add_argument("--timeout", type=float, default=10.0)
    args = parser.parse_args()

    contenders = {
        "ping -c 1": [args.ping, "-n", "-c", "1", "-W", "2", args.target],
        "probe, raw way": [args.probe, "--timeout", "2000", args.target],
        "probe, datagram way": [args.probe, "--datagram", "--timeout", "2000", args.target],
    }
    # A way this machine does not offer drops out after one try.
    for name in list(contenders):
        try:
            run_once(contenders[name], args.timeout)  # also warms the file cache
        except RuntimeError as e:
            print(f"-- {name}: skipped ({e})")
            del contenders[name]
    if "ping -c 1" not in contenders:
        sys.exit("ping did not answer; nothing to compare against")

    walls = {name: [] for name in contenders}
    rtts = {name: [] for name in contenders}
    names = list(contenders)
    for run in range(args.runs):
        # Each round starts with another contender: whoever runs right after
        # whom must not decide the figures.
        for i in range(len(names)):
            name = names[(run + i) % len(names)]
            wall, rtt = run_once(contenders[name], args.timeout)
            walls[name].append(wall * 1000.0)
            rtts[name].append(rtt)

    base_wall = statistics.median(walls["ping -c 1"])
    base_rtt = statistics.median(rtts["ping -c 1"])
    print(f"{args.runs} runs each to {args.target}; medians")
    print(f"{'':22} {'process ms':>11} {'x ping':>7} {'round trip ms':>14} {'x ping':>7}")
    for name in contenders:
        wall = statistics.median(walls[name])
        rtt = statistics.median(rtts[name])
        rtt_ratio = f"{rtt / base_rtt:7.2f}" if base_rtt > 0 else "      -"
        print(f"{name:22} {wall:11.2f} {wall / base_wall:7.2f} {rtt:14.3f} {rtt_ratio}")


if __name__ == "__main__":
    main()
