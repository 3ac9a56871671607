"""Pipeline benchmarks: our processing run against Miller, Python and DuckDB on the same file, the
inspection against a memchr line count, and peak memory on large inputs.

usage: /usr/bin/python3 bench/pipeline/compare.py --bin BUILD_DIR --data DATA_DIR --out OUT_DIR [--runs N]
"""

import argparse
import csv
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure as m  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
MIB = 1024 * 1024


def parse_answer(text):
    """bench_pipeline's key=value line as a dict."""
    fields = {}
    for item in text.split():
        key, _, value = item.partition("=")
        fields[key] = value
    return fields


def email_column(path, index=3):
    csv.field_size_limit(1 << 30)
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        next(reader)
        return [row[index] if index < len(row) else "" for row in reader]


def agreement(ours_path, peers):
    """How many output cells of each peer equal ours: shows the peers do the same work."""
    m.header("same digests as ours (email column of the output)")
    ours = email_column(ours_path)
    for name, path in peers:
        theirs = email_column(path)
        same = sum(1 for a, b in zip(ours, theirs) if a == b)
        print("  %-10s %d of %d rows agree (%.3f%%), %d rows written" %
              (name, same, len(ours), 100.0 * same / max(1, len(ours)), len(theirs)), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--skip-10m", action="store_true")
    args = parser.parse_args()
    args.bin, args.data, args.out = (os.path.abspath(p) for p in (args.bin, args.data, args.out))

    bench = os.path.join(args.bin, "bench_pipeline")
    line_count = os.path.join(args.bin, "bench_line_count")
    m.require(bench, "build target bench_pipeline")
    one_m = os.path.join(args.data, "contacts-1m.csv")
    ten_m = os.path.join(args.data, "contacts-10m.csv")
    big = os.path.join(args.data, "contacts-1m-bigfield.csv")
    big_email = os.path.join(args.data, "contacts-1m-bigemail.csv")
    m.require(one_m, "generated data")
    os.makedirs(args.out, exist_ok=True)
    out = lambda name: os.path.join(args.out, name)  # noqa: E731
    runs = args.runs
    # Ours is quick, so it gets more runs for a steadier median.
    our_runs = max(runs, 5) if runs > 1 else runs

    size_mib = os.path.getsize(one_m) / MIB
    m.header("processing run, 1M rows (%.1f MiB), column email, sha256" % size_mib)
    ours = m.measure("corvane process_file", [bench, "process", one_m, "--column", "email", "--format", "email",
                                              "--algorithm", "sha256", "--out", out("corvane-1m.csv")], our_runs,
                      fresh=[out("corvane-1m.csv")])
    answer = parse_answer(ours.outputs[-1])
    print("    answered: total_rows=%s hashed=%s blank=%s invalid=%s events=%s" %
          (answer["total_rows"], answer["hashed"], answer["blank"], answer["invalid"], answer["events"]))
    duck = m.measure("DuckDB (node, 8 threads)",
                     ["node", os.path.join(HERE, "peer_duckdb.mjs"), one_m, out("duckdb-1m.csv"), "email"], runs,
                     fresh=[out("duckdb-1m.csv")])
    py = m.measure("Python csv + hashlib",
                   [PYTHON, os.path.join(HERE, "peer_python.py"), one_m, out("python-1m.csv"), "email"], runs,
                   fresh=[out("python-1m.csv")])
    mlr = m.measure("Miller 6", ["mlr", "--icsv", "--ocsv", "put", "-f", os.path.join(HERE, "peer_miller.mlr"),
                                 one_m], 1, stdout_path=out("miller-1m.csv"), fresh=[out("miller-1m.csv")])
    m.header("ratios (peer time / our time)")
    m.ratio_line("vs DuckDB", ours, duck, 2)
    m.ratio_line("vs Python", ours, py, 10)
    m.ratio_line("vs Miller", ours, mlr, 25)
    print("  peak memory: ours %.1f MiB, DuckDB %.1f, Python %.1f, Miller %.1f; target ours < 32 MiB: %s" %
          (ours.peak_mib, duck.peak_mib, py.peak_mib, mlr.peak_mib, m.verdict(ours.peak_mib < 32)))
    agreement(out("corvane-1m.csv"), [("Python", out("python-1m.csv")), ("DuckDB", out("duckdb-1m.csv")),
                                      ("Miller", out("miller-1m.csv"))])

    m.header("inspection, 1M rows, against a memchr line count")
    base = m.measure("memchr line count", [line_count, one_m], our_runs)
    inspect = m.measure("corvane inspect_file", [bench, "inspect", one_m], our_runs)
    print("    answered: %s; lines counted by memchr: %s" %
          (inspect.outputs[-1].split(" ", 3)[-1].strip(), base.outputs[-1].strip()))
    slower = inspect.wall / base.wall
    print("  inspect_file / memchr: %.2fx   target <= 3x: %s" % (slower, m.verdict(slower <= 3)), flush=True)

    m.header("other operations, 1M rows")
    m.measure("corvane scan_file (email)", [bench, "scan", one_m, "--column", "email"], runs)
    m.measure("corvane preview_file (email, 5)", [bench, "preview", one_m, "--column", "email"], runs)
    m.measure("corvane process (md5)", [bench, "process", one_m, "--column", "email", "--algorithm", "md5",
                                        "--out", out("corvane-1m-md5.csv")], runs, fresh=[out("corvane-1m-md5.csv")])
    m.measure("corvane process (only the column)",
              [bench, "process", one_m, "--column", "email", "--remove-other-columns", "--out",
               out("corvane-1m-only.csv")], runs, fresh=[out("corvane-1m-only.csv")])

    if not args.skip_10m:
        m.require(ten_m, "generated data")
        m.header("peak memory, 10M rows (%.1f MiB)" % (os.path.getsize(ten_m) / MIB))
        ten = m.measure("corvane process_file", [bench, "process", ten_m, "--column", "email",
                                                 "--out", out("corvane-10m.csv")], 1, fresh=[out("corvane-10m.csv")])
        ten_inspect = m.measure("corvane inspect_file", [bench, "inspect", ten_m], 1)
        ten_base = m.measure("memchr line count", [line_count, ten_m], 1)
        os.unlink(out("corvane-10m.csv"))
        print("  peak memory process 10M: %.1f MiB (1M: %.1f MiB); target < 32 MiB: %s" %
              (ten.peak_mib, ours.peak_mib, m.verdict(ten.peak_mib < 32)))
        print("  inspect_file / memchr at 10M: %.2fx" % (ten_inspect.wall / ten_base.wall), flush=True)

    for path, what in ((big, "notes"), (big_email, "email")):
        if not os.path.exists(path):
            continue
        extra_mib = (os.path.getsize(path) - os.path.getsize(one_m)) / MIB
        m.header("one huge field (%.0f MiB) in the %s column, 1M rows" % (extra_mib, what))
        huge = m.measure("corvane process_file", [bench, "process", path, "--column", "email",
                                                  "--out", out("corvane-big.csv")], 1, fresh=[out("corvane-big.csv")])
        os.unlink(out("corvane-big.csv"))
        cost = huge.peak_mib - ours.peak_mib
        print("  peak %.1f MiB = %.1f MiB more than without it, %.2f times the field; target about 1x"
              " (<= 1.5x): %s" % (huge.peak_mib, cost, cost / extra_mib, m.verdict(cost / extra_mib <= 1.5)),
              flush=True)

    every_command_with_a_huge_field(args, out)


def every_command_with_a_huge_field(args, out):
    """Peak memory of every command that reads the file, through corvane-dispatch, on a small file
    whose one e-mail field is 200 MiB: the answer of a preview quotes that field twice."""
    path = os.path.join(args.data, "contacts-3-200mib-email.csv")
    dispatch = os.path.join(args.bin, "corvane-dispatch")
    if not os.path.exists(path) or not os.path.exists(dispatch):
        return
    field_mib = 200.0  # as bench/run.sh generates it
    m.header("every command through corvane-dispatch, one %.0f MiB e-mail field in the second of 3 rows" % field_mib)
    target = os.path.join(args.out, "dispatch-huge-field.csv")
    calls = {
        "inspect_spreadsheet": {"path": path, "sheet": None},
        "scan_column": {"path": path, "column": "email", "format": "email", "sheet": None},
        "preview_hashes": {"path": path, "column": "email", "format": "email", "algorithm": "sha256",
                           "sheet": None},
        "run_process": {"request": {"input_path": path, "output_path": target, "column": "email",
                                    "format": "email", "algorithm": "sha256", "remove_other_columns": False,
                                    "sheet": None}},
    }
    idle_line = os.path.join(args.out, "dispatch-idle.jsonl")
    with open(idle_line, "w") as f:
        f.write(json.dumps({"id": 1, "cmd": "app_version", "args": {}}) + "\n")
    idle = m.measure("corvane-dispatch app_version", [dispatch], 1, stdin_path=idle_line)
    worst = 0.0
    for name, arguments in calls.items():
        line = os.path.join(args.out, "dispatch-%s.jsonl" % name)
        with open(line, "w") as f:
            f.write(json.dumps({"id": 1, "cmd": name, "args": arguments}) + "\n")
        answers = os.path.join(args.out, "dispatch-%s.out" % name)
        run = m.measure("corvane-dispatch %s" % name, [dispatch], 1, stdin_path=line, stdout_path=answers,
                        fresh=[target])
        with open(answers, "rb") as f:
            start = f.read(64)
            f.seek(max(0, os.path.getsize(answers) - 300))
            tail = f.read()
        if b'{"id":1,"ok":' not in start + tail:
            raise m.Failed("%s did not succeed: %s" % (name, tail.decode(errors="replace")))
        os.unlink(answers)
        worst = max(worst, (run.peak_mib - idle.peak_mib) / field_mib)
        print("    peak %.1f MiB = %.2f times the field (%.2f above the %.1f MiB of an idle driver)" %
              (run.peak_mib, run.peak_mib / field_mib, (run.peak_mib - idle.peak_mib) / field_mib, idle.peak_mib),
              flush=True)
    if os.path.exists(target):
        os.unlink(target)
    print("  largest cost of the field (peak above the idle driver): %.3f times the field; target <= 3x: %s" %
          (worst, m.verdict(worst <= 3)), flush=True)


if __name__ == "__main__":
    try:
        main()
    except m.Failed as failure:
        sys.exit("bench: %s" % failure)
