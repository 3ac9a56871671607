#!/usr/bin/python3
"""The window's figures, each beside its baseline, in one run:
  - start to first paint: our program against a bare GTK + WebKitGTK window loading a one-line page from
    memory (median of alternating runs);
  - a run through the page's bridge: its time and the main loop's largest gap while events flowed, against
    the same run through corvane-dispatch;
  - resident memory of the idle window (the program and its web processes) beside the bare window's.
Needs a display and a session bus:
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 bench/shell/measure.py build
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def time_to_line(command, expect, timeout=60):
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = ""
    try:
        while True:
            line = process.stdout.readline()
            if not line or line.startswith(expect) or time.monotonic() - started > timeout:
                break
        return time.monotonic() - started, line, process
    except Exception:
        process.kill()
        raise


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def tree_memory(pid):
    """(RSS, PSS) in MiB over the process and everything it started."""
    rss = pss = 0
    for member in descendants(pid):
        try:
            with open(f"/proc/{member}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, pss / 1024


def stop(process):
    process.kill()
    process.wait()


def first_paint(build, runs):
    results = {"bare": [], "corvane": []}
    for _ in range(runs):
        for name, binary in (("bare", "bench_shell_bare"), ("corvane", "bench_shell_app")):
            seconds, line, process = time_to_line([os.path.join(build, binary), "paint"], "painted")
            stop(process)
            if line.startswith("painted"):
                results[name].append(seconds * 1000)
    bare = statistics.median(results["bare"])
    ours = statistics.median(results["corvane"])
    print(f"start to first paint (median of {runs}): bare {bare:.0f} ms, corvane {ours:.0f} ms, "
          f"ratio {ours / bare:.2f} (target <= 1.5)")
    print(f"  all runs: bare {[round(x) for x in results['bare']]}, corvane {[round(x) for x in results['corvane']]}")


def idle_memory(build):
    for name, binary in (("bare", "bench_shell_bare"), ("corvane", "bench_shell_app")):
        _, line, process = time_to_line([os.path.join(build, binary), "idle"], "ready")
        rss, pss = tree_memory(process.pid)
        print(f"idle window memory, {name}: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB "
              f"({len(descendants(process.pid))} processes)")
        stop(process)


def dispatch_run(build, source, target):
    request = {"input_path": source, "output_path": target, "column": "email", "format": "email",
               "algorithm": "sha256", "remove_other_columns": False, "sheet": None}
    process = subprocess.Popen([os.path.join(build, "corvane-dispatch")], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    started = time.monotonic()
    process.stdin.write(json.dumps({"id": 1, "cmd": "run_process", "args": {"request": request}}) + "\n")
    process.stdin.flush()
    events = 0
    for line in process.stdout:
        answer = json.loads(line)
        if answer.get("id") == 1:
            break
        events += 1
    elapsed = time.monotonic() - started
    process.stdin.close()
    process.wait()
    return elapsed * 1000, answer, events


def window_run(build, source, target):
    _, line, process = time_to_line([os.path.join(build, "bench_shell_app"), "run", source, target], "{", 600)
    stop(process)
    return json.loads(line)


def runs_in_window(build, rows, runs):
    data = tempfile.mkdtemp(prefix="corvane-bench-")
    source = os.path.join(data, "contacts.csv")
    subprocess.run([os.path.join(build, "bench_gen_contacts"), "--rows", str(rows), "--out", source],
                   check=True, stdout=subprocess.DEVNULL)
    window, dispatch = [], []
    gaps = []
    for i in range(runs):
        result = window_run(build, source, os.path.join(data, f"window-{i}.csv"))
        window.append(result["page"]["run_ms"])
        gaps.append(result["largest_gap_ms"])
        summary = result["page"]["summary"]
        events = result["page"]["events"]
        elapsed, answer, dispatch_events = dispatch_run(build, source, os.path.join(data, f"dispatch-{i}.csv"))
        dispatch.append(elapsed)
    print(f"{rows}-row run (median of {runs}): window {statistics.median(window):.0f} ms, corvane-dispatch "
          f"{statistics.median(dispatch):.0f} ms, ratio {statistics.median(window) / statistics.median(dispatch):.3f} "
          f"(target <= 1.10)")
    print(f"  all runs: window {[round(x) for x in window]}, dispatch {[round(x) for x in dispatch]}")
    print(f"  main loop's largest gap during the run: {max(gaps):.1f} ms (runs: {gaps}; target <= 50)")
    print(f"  the page received {events} events, dispatch wrote {dispatch_events}; "
          f"rows {summary['total_rows']}, hashed {summary['hashed']}")
    for name in os.listdir(data):
        os.remove(os.path.join(data, name))
    os.rmdir(data)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    print(f"load average {os.getloadavg()[0]:.2f}")
    first_paint(build, 8)
    idle_memory(build)
    runs_in_window(build, 1_000_000, 3)


if __name__ == "__main__":
    main()
