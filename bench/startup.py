#!/usr/bin/env python3
"""Start-up time and memory of Kestrelon against a minimal Qt tray program.

Each run starts a program that quits at its first event-loop turn and takes
the wall time from exec to exit and the peak resident memory of that one
process (wait4). Runs alternate between the two programs so that drifts of
the machine hit both alike. Kestrelon gets a fresh settings hive every run.

Called by startup.sh, which provides the display and the tray.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PRODUCT_KEY = "\\Software\\Norvale\\Kestrelon"
PHONEBOOK = os.path.join("kestrelon", "phonebook.ini")
GOAL = 1.2


def run_once(argv, env, timeout):
    """Returns (seconds to the first event-loop turn, seconds to exit, peak
    RSS in KiB) of one run; raises on failure."""
    log = tempfile.TemporaryFile()
    start_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=log)
    # A blocking wait keeps the measuring side off the CPU; a timer thread
    # ends a program that hangs (a modal box nobody answers, say).
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    timed_out = not timer.is_alive()
    timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    log.seek(0)
    err = log.read().decode(errors="replace")
    log.close()
    if timed_out:
        raise RuntimeError(f"{argv[0]} did not quit within {timeout} s:\n{err}")
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} exited with {proc.returncode}:\n{err}")
    # The program prints the monotonic clock at its first loop turn.
    turns = [line.split()[1] for line in err.splitlines()
             if line.startswith("first-turn-ns ")]
    if not turns:
        raise RuntimeError(f"{argv[0]} did not report its first turn:\n{err}")
    first_turn = (int(turns[0]) - start_ns) / 1e9
    return first_turn, elapsed, usage.ru_maxrss


def fresh_hive(base_env, kesreg, phonebook=None):
    """A new XDG_CONFIG_HOME whose hive says the first start is done, with a
    copy of `phonebook` as the line service's phonebook when given."""
    config = tempfile.mkdtemp(prefix="kes-bench-config.")
    env = dict(base_env, XDG_CONFIG_HOME=config)
    subprocess.run([kesreg, "set", PRODUCT_KEY, "FirstRun", "dword", "0"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    if phonebook:
        shutil.copy2(phonebook, os.path.join(config, PHONEBOOK))
    return config, env


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--program", required=True)
    parser.add_argument("--kesreg", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()

    base_env = dict(os.environ)
    base_env.pop("QT_QPA_PLATFORM", None)  # the real tray on the display
    base_env["KESTRELON_QUIT_AFTER_START"] = "1"

    # The line service's phonebook stands for the system's, which exists
    # before the program first starts: the untimed first start seeds it (its
    # demonstration entries) and every timed run starts with a copy of it.
    # The settings hive is new every time, so the program still creates the
    # keys of every entry's profile in each run.
    template = tempfile.mkdtemp(prefix="kes-bench-template.")
    phonebook = os.path.join(template, "phonebook.ini")

    def run_program():
        config, env = fresh_hive(base_env, args.kesreg,
                                 phonebook if os.path.exists(phonebook) else None)
        try:
            result = run_once([args.program], env, args.timeout)
            if not os.path.exists(phonebook):
                shutil.copy2(os.path.join(config, PHONEBOOK), phonebook)
            return result
        finally:
            shutil.rmtree(config, ignore_errors=True)

    def run_floor():
        return run_once([args.floor], base_env, args.timeout)

    # One untimed start of each fills the file cache for both.
    try:
        run_program()
        run_floor()
        return measure(args, run_program, run_floor)
    finally:
        shutil.rmtree(template, ignore_errors=True)


def measure(args, run_program, run_floor):
    results = {"kestrelon": [], "floor": []}
    for i in range(args.runs):
        order = [("kestrelon", run_program), ("floor", run_floor)]
        if i % 2:
            order.reverse()
        for name, fn in order:
            results[name].append(fn())
        print(f"\rrun {i + 1}/{args.runs}", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)

    def med(name, index):
        return statistics.median(r[index] for r in results[name])

    rows = [
        ("exec to first turn (ms)", med("kestrelon", 0) * 1000, med("floor", 0) * 1000, True),
        ("peak resident (MB)", med("kestrelon", 2) / 1024, med("floor", 2) / 1024, True),
        ("exec to exit (ms)", med("kestrelon", 1) * 1000, med("floor", 1) * 1000, False),
    ]
    print(f"\nmedians of {args.runs} runs each\n")
    print(f"| {'':<23} | {'kestrelon':>10} | {'floor':>10} | {'ratio':>6} | goal   |")
    print(f"|{'-' * 25}|{'-' * 12}|{'-' * 12}|{'-' * 8}|--------|")
    over = False
    for label, prog, floor, counts in rows:
        ratio = prog / floor
        verdict = ("ok" if ratio <= GOAL else "over") if counts else "-"
        over |= counts and ratio > GOAL
        print(f"| {label:<23} | {prog:>10.1f} | {floor:>10.1f} | {ratio:>5.2f}x | {verdict:<6} |")
    print(f"\ngoal: within {GOAL}x of the floor in time to the first turn and in memory;")
    print("the time to exit adds both programs' teardown and is shown for comparison")
    return 1 if over and os.environ.get("KES_BENCH_STRICT") == "1" else 0


if __name__ == "__main__":
    sys.exit(main())
