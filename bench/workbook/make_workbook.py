"""Writes the workbook benchmark's input: the first N data rows of the generated contact list as one
sheet of an .xlsx file (openpyxl write-only mode), ids as numbers, everything else as text.

Next to it, FILE.json records the size of the sheet's cell data as text (UTF-8 bytes of every cell,
header included), which the benchmark sets peak memory against.

usage: /usr/bin/python3 make_workbook.py CSV XLSX [ROWS]
"""

import csv
import json
import sys

from openpyxl import Workbook


def main():
    src, dst = sys.argv[1], sys.argv[2]
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
    workbook = Workbook(write_only=True)
    sheet = workbook.create_sheet("Contacts")
    text_bytes = 0
    cells = 0
    written = 0
    with open(src, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        header = next(reader)
        sheet.append(header)
        text_bytes += sum(len(h.encode("utf-8")) for h in header)
        cells += len(header)
        for row in reader:
            if written == rows:
                break
            values = [int(row[0])] + row[1:]
            sheet.append(values)
            text_bytes += sum(len(v.encode("utf-8")) for v in row)
            cells += len(row)
            written += 1
    workbook.save(dst)
    with open(dst + ".json", "w") as f:
        json.dump({"rows": written, "cells": cells, "cell_text_bytes": text_bytes}, f)


main()
