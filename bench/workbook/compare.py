"""Workbook benchmark: our processing run of one column of a 100,000-row .xlsx against openpyxl
(read-only mode, rows iterated once) and the npm xlsx package (dense sheets), and our peak memory
against the size of the sheet's cell data as text.

usage: /usr/bin/python3 bench/workbook/compare.py --bin BUILD_DIR --data DATA_DIR --out OUT_DIR [--runs N]
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pipeline"))
import measure as m  # noqa: E402

PYTHON = "/usr/bin/python3"
MIB = 1024 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    args.bin, args.data, args.out = (os.path.abspath(p) for p in (args.bin, args.data, args.out))

    bench = os.path.join(args.bin, "bench_pipeline")
    book = os.path.join(args.data, "contacts-100k.xlsx")
    m.require(bench, "build target bench_pipeline")
    m.require(book, "generated data")
    with open(book + ".json") as f:
        facts = json.load(f)
    os.makedirs(args.out, exist_ok=True)
    text_mib = facts["cell_text_bytes"] / MIB

    m.header("workbook, %d rows x 7 columns (.xlsx %.1f MiB, cell text %.1f MiB), column email, sha256" %
             (facts["rows"], os.path.getsize(book) / MIB, text_mib))
    ours_out = os.path.join(args.out, "corvane-100k-xlsx.csv")
    ours = m.measure("corvane process_file", [bench, "process", book, "--column", "email", "--out", ours_out],
                     args.runs, fresh=[ours_out])
    print("    answered: %s" % ours.outputs[-1].split(" ", 3)[-1].strip())
    inspect = m.measure("corvane inspect_file", [bench, "inspect", book], args.runs)
    print("    answered: %s" % inspect.outputs[-1].split(" ", 3)[-1].strip())
    opx = m.measure("openpyxl read-only, rows once", [PYTHON, os.path.join(HERE, "read_openpyxl.py"), book],
                    args.runs)
    sheetjs = m.measure("npm xlsx, dense", ["node", os.path.join(HERE, "read_xlsx.js"), book], args.runs)

    m.header("ratios (peer time / our processing run)")
    m.ratio_line("vs openpyxl", ours, opx, 10)
    m.ratio_line("vs npm xlsx", ours, sheetjs, 5)
    times = ours.peak_mib / text_mib
    print("  peak memory: ours %.1f MiB = %.2fx the cell text (%.1f MiB); target <= 3x: %s" %
          (ours.peak_mib, times, text_mib, m.verdict(times <= 3)))
    print("  peak memory of the peers: openpyxl %.1f MiB, npm xlsx %.1f MiB" % (opx.peak_mib, sheetjs.peak_mib),
          flush=True)


if __name__ == "__main__":
    try:
        main()
    except m.Failed as failure:
        sys.exit("bench: %s" % failure)
