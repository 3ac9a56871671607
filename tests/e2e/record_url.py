#!/usr/bin/python3
"""The fake handler of web, mail and telephone links: appends each address it is started with to RECORD.

Usage: record_url.py RECORD ADDRESS...
"""
import sys

with open(sys.argv[1], "a", encoding="utf-8") as out:
    for address in sys.argv[2:]:
        out.write(address + "\n")
