"""The openpyxl peer: opens the workbook in read-only mode and iterates every row of the first sheet
once, touching each value.

usage: /usr/bin/python3 read_openpyxl.py XLSX
"""

import sys

from openpyxl import load_workbook


def main():
    workbook = load_workbook(sys.argv[1], read_only=True)
    sheet = workbook.worksheets[0]
    rows = 0
    cells = 0
    for row in sheet.iter_rows(values_only=True):
        rows += 1
        cells += sum(1 for value in row if value is not None)
    workbook.close()
    print("rows=%d cells=%d" % (rows, cells))


main()
