"""The plain-Python peer: csv + hashlib, e-mail rules as close to ours as the standard library gets.

usage: peer_python.py INPUT OUTPUT COLUMN
"""

import csv
import hashlib
import sys


def main():
    src, dst, column = sys.argv[1:4]
    sha256 = hashlib.sha256
    with open(src, newline="", encoding="utf-8") as f, open(dst, "w", newline="", encoding="utf-8") as g:
        reader = csv.reader(f)
        writer = csv.writer(g, lineterminator="\n")
        header = next(reader)
        writer.writerow(header)
        index = header.index(column)
        width = len(header)
        for row in reader:
            if len(row) < width:
                row.extend([""] * (width - len(row)))
            elif len(row) > width:
                del row[width:]
            value = "".join(row[index].split()).lower()
            out = ""
            if value:
                parts = value.split("@")
                if len(parts) == 2 and parts[0] and parts[1] and "." in parts[1]:
                    out = sha256(value.encode("utf-8")).hexdigest()
            row[index] = out
            writer.writerow(row)


main()
