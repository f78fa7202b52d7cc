#!/usr/bin/env python3
"""Runs the demo's headless session again and again, failing one allocation of each run (the
Nth after main starts, through the preload library tests/support/fail_nth_alloc.c), and checks
that every run ends as a program should: status 0, 1 or 2, and a line on stderr that says why
whenever the status is not 0. A crash, an abort (std::terminate is status 134), a hang or a
silent failure is a fault.

Usage (from the source folder, after an optimised build with the tests, e.g. build/release-test):
  tools/fail_allocations.py --build build/rel                 every allocation of the session
  tools/fail_allocations.py --build build/rel --sample 150    150 of them, spread over the session
  tools/fail_allocations.py --build build/rel --only 812      one run, its stderr printed
  tools/fail_allocations.py --build build/rel --cores /tmp/c  ... keeping each fault's core file there

A first run with nothing failed counts the session's allocations. The figures printed: runs,
how many ended with each status, how many told a line, and every run that is a fault (with the
last lines it wrote). Exit status 0 when no run is a fault.

Not for sanitizer builds: AddressSanitizer replaces the allocator the library stands in for.
"""

import argparse
import collections
import concurrent.futures
import os
import resource
import shutil
import subprocess
import sys
import tempfile

SHOTS = [45, 805]
# A run that ends by itself takes seconds; this only stops one that never would.
HANG_SECONDS = 300
GOOD_STATUSES = (0, 1, 2)


class Session:
    def __init__(self, build, preload, package, input_file, scratch, core_dir=None):
        self.core_dir = core_dir
        self.corvello = os.path.join(build, "corvello")
        self.preload = os.path.abspath(preload)
        self.package = package
        self.input_file = input_file
        self.scratch = scratch

    def run(self, n):
        """Runs the session failing allocation n (0: none). Returns (status, stderr, counted,
        failed): status is negative for a signal, None for a hang."""
        folder = os.path.join(self.scratch, "run-%07d" % n)
        for name in ("data", "sound", "shots"):
            os.makedirs(os.path.join(folder, name), exist_ok=True)
        count_file = os.path.join(folder, "count")
        command = [self.corvello, "--headless", "--virtual-clock", "--data", os.path.join(folder, "data"),
                   "--audio-capture", os.path.join(folder, "sound"), "--input", self.input_file]
        for frame in SHOTS:
            command += ["--screenshot", "%d:%s" % (frame, os.path.join(folder, "shots", "%03d.png" % frame))]
        command.append(self.package)
        env = dict(os.environ)
        env.update({"LD_PRELOAD": self.preload, "CORVELLO_FAIL_ALLOC": str(n),
                    "CORVELLO_FAIL_ALLOC_COUNT": count_file, "TZ": "UTC", "LC_ALL": "C",
                    "SDL_AUDIODRIVER": "dummy"})
        env.pop("CORVELLO_TEST_FACE", None)
        extra = {"cwd": folder}
        if self.core_dir:
            def dump_core():
                resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            extra["preexec_fn"] = dump_core
        try:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, env=env, timeout=HANG_SECONDS, check=False, **extra)
            status, err = result.returncode, result.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as expired:
            status, err = None, (expired.stderr or b"").decode("utf-8", "replace")
        counted, failed = 0, False
        try:
            with open(count_file) as f:
                fields = f.read().split()
                counted, failed = int(fields[0]), fields[1] == "1"
        except (OSError, IndexError, ValueError):
            # No count: the run did not reach exit (a signal, _exit); it passed n if it failed.
            failed = status != 0
        if self.core_dir and fault(status, err) is not None:
            for name in os.listdir(folder):
                if name.startswith("core"):
                    shutil.move(os.path.join(folder, name), os.path.join(self.core_dir, "core.%d" % n))
        shutil.rmtree(folder, ignore_errors=True)
        return status, err, counted, failed


def told(err):
    return any(line.startswith("corvello: ") for line in err.splitlines())


def fault(status, err):
    """Why a run is a fault, or None."""
    if status is None:
        return "did not end within %d s" % HANG_SECONDS
    if status not in GOOD_STATUSES:
        return "status %d" % status
    if status != 0 and not told(err):
        return "status %d with no line" % status
    return None


def describe(status):
    if status is None:
        return "hang"
    if status < 0:
        return "signal %d" % -status
    return "status %d" % status


def chosen(total, sample):
    """The allocations to fail: all of them, or sample of them spread evenly over the session
    (the first twenty always among them: start-up is the densest part)."""
    if sample is None or sample >= total:
        return list(range(1, total + 1))
    picks = set(range(1, min(20, total) + 1))
    rest = max(sample - len(picks), 1)
    for i in range(rest):
        picks.add(21 + (total - 21) * i // rest)
    return sorted(p for p in picks if 1 <= p <= total)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/rel", help="folder with corvello and demo")
    parser.add_argument("--preload", help="the failing library (default BUILD/libcorvello_fail_alloc.so)")
    parser.add_argument("--package", help="package folder (default BUILD/demo)")
    parser.add_argument("--input", default="demo/autoplay.txt", help="the session's input script")
    parser.add_argument("--sample", type=int, help="fail only this many allocations, spread over the session")
    parser.add_argument("--only", type=int, help="fail only this allocation, and print the run's stderr")
    parser.add_argument("--cores", help="a folder to keep the core file of every run that is a fault")
    parser.add_argument("--jobs", type=int, default=4)
    options = parser.parse_args()
    preload = options.preload or os.path.join(options.build, "libcorvello_fail_alloc.so")
    package = options.package or os.path.join(options.build, "demo")
    for path in (preload, package, options.input, os.path.join(options.build, "corvello")):
        if not os.path.exists(path):
            sys.exit("fail_allocations: %s does not exist (build first)" % path)

    with tempfile.TemporaryDirectory(prefix="corvello-failalloc-") as scratch:
        core_dir = os.path.abspath(options.cores) if options.cores else None
        session = Session(os.path.abspath(options.build), preload, os.path.abspath(package),
                          os.path.abspath(options.input), scratch, core_dir)
        if options.only is not None:
            status, err, counted, failed = session.run(options.only)
            sys.stdout.write(err)
            print("allocation %d: %s, %s, %d counted, %s" % (options.only, describe(status),
                  "told" if told(err) else "no line", counted, "failed" if failed else "not reached"))
            return 0 if fault(status, err) is None else 1

        status, err, total, _ = session.run(0)
        if status != 0 or total == 0:
            sys.stdout.write(err)
            sys.exit("fail_allocations: the session with no failed allocation gives %s and %d allocations"
                     % (describe(status), total))
        picks = chosen(total, options.sample)
        print("the session counts %d allocations; failing %d of them, one a run" % (total, len(picks)))
        sys.stdout.flush()

        statuses = collections.Counter()
        lines = collections.Counter()
        not_reached = 0
        faults = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(options.jobs, 1)) as pool:
            for n, (status, err, _, failed) in zip(picks, pool.map(session.run, picks)):
                statuses[describe(status)] += 1
                if told(err):
                    lines[describe(status)] += 1
                if not failed:
                    not_reached += 1
                why = fault(status, err)
                if why is not None:
                    faults.append((n, why, err.splitlines()[-6:]))

    print("runs: %d (%d ended before their allocation came)" % (len(picks), not_reached))
    for key in sorted(statuses):
        print("  %-12s %6d runs, %6d with a line" % (key, statuses[key], lines[key]))
    for n, why, tail in faults:
        print("FAULT allocation %d: %s" % (n, why))
        for line in tail:
            print("    " + line)
    print("%d faults" % len(faults))
    return 0 if not faults else 1


if __name__ == "__main__":
    sys.exit(main())
