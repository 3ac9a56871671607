"""Sparse-sheet benchmark: the scan, the preview and the inspection of a sheet whose used range is
A1:XFD1048576 while it stores 16,385 cells (make_sparse.py), each operation a process of its own, and
the scan once more as the window's call through the headless driver. Target: each within 1 s.

usage: /usr/bin/python3 bench/workbook/sparse.py --bin BUILD_DIR --data DATA_DIR --out OUT_DIR [--runs N]
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pipeline"))
import measure as m  # noqa: E402

TARGET_SECONDS = 1.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    args.bin, args.data, args.out = (os.path.abspath(p) for p in (args.bin, args.data, args.out))

    bench = os.path.join(args.bin, "bench_pipeline")
    driver = os.path.join(args.bin, "corvane-dispatch")
    book = os.path.join(args.data, "sparse-xfd1048576.xlsx")
    m.require(bench, "build target bench_pipeline")
    m.require(driver, "build target corvane-dispatch")
    m.require(book, "generated data")
    os.makedirs(args.out, exist_ok=True)

    m.header("sparse sheet A1:XFD1048576, 16,385 cells stored (.xlsx %.0f KB), column XFD" %
             (os.path.getsize(book) / 1000))
    column = ["--column", "c16384", "--format", "email"]
    results = [
        m.measure("corvane scan_file", [bench, "scan", book] + column, args.runs),
        m.measure("corvane preview_file", [bench, "preview", book] + column, args.runs),
        m.measure("corvane inspect_file", [bench, "inspect", book], args.runs),
    ]
    for r in results:
        print("    %s answered: %s" % (r.name, r.outputs[-1].split(" ", 3)[-1].strip()))
    call = os.path.join(args.out, "sparse-scan-call.json")
    with open(call, "w") as f:
        json.dump({"id": 1, "cmd": "scan_column",
                   "args": {"path": book, "column": "c16384", "format": "email", "sheet": None}}, f)
        f.write("\n")
    through_driver = m.measure("corvane-dispatch scan_column", [driver], args.runs, stdin_path=call)
    print("    answered: %s" % through_driver.outputs[-1].strip()[:120])
    results.append(through_driver)

    m.header("targets")
    for r in results:
        print("  %-34s %6.3f s   target <= %g s: %s" %
              (r.name, r.wall, TARGET_SECONDS, m.verdict(r.wall <= TARGET_SECONDS)), flush=True)


main()
