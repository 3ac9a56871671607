"""Shared helpers for the benchmark scripts: run a command under /usr/bin/time, take medians, print tables.

Every program is measured the same way, ours included: wall time around the whole process and its peak
resident set size as /usr/bin/time reports it (%M, KiB).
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


def run_once(cmd, stdin_path=None, stdout_path=None, env=None):
    """Runs cmd once; returns (wall seconds, peak RSS in KiB, captured stdout text or None)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time", delete=False) as note:
        note_path = note.name
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.PIPE
    try:
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-f", "%M", "-o", note_path] + list(cmd), stdin=stdin, stdout=stdout,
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
    peak_kib = int(lines[-1])
    out = proc.stdout.decode() if stdout_path is None else None
    return wall, peak_kib, out


class Measurement:
    def __init__(self, name, walls, peaks, outputs):
        self.name = name
        self.walls = walls
        self.peaks = peaks
        self.outputs = outputs

    @property
    def wall(self):
        return statistics.median(self.walls)

    @property
    def peak_mib(self):
        return max(self.peaks) / 1024.0


def measure(name, cmd, runs=3, **kwargs):
    walls, peaks, outputs = [], [], []
    for _ in range(runs):
        wall, peak, out = run_once(cmd, **kwargs)
        walls.append(wall)
        peaks.append(peak)
        outputs.append(out)
    m = Measurement(name, walls, peaks, outputs)
    print("  %-34s median %8.3f s  (runs: %s)  peak %8.1f MiB" %
          (name, m.wall, ", ".join("%.3f" % w for w in walls), m.peak_mib), flush=True)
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


def header(title):
    print("\n== %s" % title, flush=True)


def require(path, what):
    if not os.path.exists(path):
        sys.exit("bench: %s is missing (%s); run bench/run.sh" % (path, what))
