"""Shared helpers for the benchmark scripts: run a command under /usr/bin/time, take medians, print tables.

Every program is measured the same way, ours included: wall time around the whole process, and its peak
resident set size (%M, KiB), CPU time (%U + %S) and minor page faults (%R) as /usr/bin/time reports them.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"


class Failed(RuntimeError):
    pass


class Run:
    def __init__(self, wall, peak_kib, cpu, faults, out):
        self.wall = wall
        self.peak_kib = peak_kib
        self.cpu = cpu
        self.faults = faults
        self.out = out


def run_once(cmd, stdin_path=None, stdout_path=None, env=None, fresh=()):
    """Runs cmd once; returns a Run (stdout is captured as text unless it goes to stdout_path).

    The files in `fresh` are deleted first, outside the timing: truncating a large earlier output
    inside the timed run costs tens of milliseconds and varies with the file system's state.
    """
    for path in fresh:
        if os.path.exists(path):
            os.unlink(path)
    with tempfile.NamedTemporaryFile("r", suffix=".time", delete=False) as note:
        note_path = note.name
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.PIPE
    try:
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-f", "%M %U %S %R", "-o", note_path] + list(cmd), stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, env=env)
        wall = time.perf_counter() - start
        with open(note_path) as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
    finally:
        os.unlink(note_path)
        if stdin_path:
            stdin.close()
        if stdout_path:
            stdout.close()
    if proc.returncode != 0:
        raise Failed("%s exited with %d: %s" % (cmd[0], proc.returncode, proc.stderr.decode(errors="replace")[-2000:]))
    peak_kib, user, system, faults = lines[-1].split()
    out = proc.stdout.decode() if stdout_path is None else None
    return Run(wall, int(peak_kib), float(user) + float(system), int(faults), out)


class Measurement:
    def __init__(self, name, runs):
        self.name = name
        self.walls = [r.wall for r in runs]
        self.peaks = [r.peak_kib for r in runs]
        self.cpus = [r.cpu for r in runs]
        self.faults = [r.faults for r in runs]
        self.outputs = [r.out for r in runs]

    @property
    def wall(self):
        return statistics.median(self.walls)

    @property
    def cpu(self):
        return statistics.median(self.cpus)

    @property
    def peak_mib(self):
        return max(self.peaks) / 1024.0

    def show(self):
        print("  %-34s median %8.3f s  (runs: %s)  peak %7.1f MiB  cpu %.2f s  faults %d" %
              (self.name, self.wall, ", ".join("%.3f" % w for w in self.walls), self.peak_mib, self.cpu,
               statistics.median(self.faults)), flush=True)


def measure(name, cmd, runs=3, **kwargs):
    m = Measurement(name, [run_once(cmd, **kwargs) for _ in range(runs)])
    m.show()
    return m


def verdict(ok):
    return "met" if ok else "MISSED"


def ratio_line(label, ours, theirs, target=None):
    """'theirs / ours': how many times faster we are."""
    ratio = theirs.wall / ours.wall
    text = "  %-44s %7.2fx" % (label, ratio)
    if target is not None:
        text += "   target >= %gx: %s" % (target, verdict(ratio >= target))
    print(text, flush=True)
    return ratio


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def header(title):
    print("\n== %s  [load average %s]" % (title, load_average()), flush=True)


def require(path, what):
    if not os.path.exists(path):
        sys.exit("bench: %s is missing (%s); run bench/run.sh" % (path, what))
