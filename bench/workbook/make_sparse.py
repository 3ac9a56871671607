"""Writes the sparse-sheet benchmark's input: one .xlsx sheet whose header row fills A1:XFD1 (16,384
inline texts c1 .. c16384) and whose only other cell is XFD1048576, so the used range spans every row
and column a sheet may have while the file stays under 100 KB.

usage: /usr/bin/python3 make_sparse.py XLSX
"""

import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
COLUMNS = 16384
ROWS = 1048576


def column_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def rels(items):
    body = "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % (i, REL, t, target)
                   for i, t, target in items)
    return '<Relationships xmlns="%s">%s</Relationships>' % (PKG_REL, body)


def main():
    header = "".join('<c r="%s1" t="inlineStr"><is><t>c%d</t></is></c>' % (column_name(c), c + 1)
                     for c in range(COLUMNS))
    last = '<c r="%s%d" t="inlineStr"><is><t>last@example.org</t></is></c>' % (column_name(COLUMNS - 1), ROWS)
    sheet = ('<worksheet xmlns="%s"><dimension ref="A1:XFD%d"/><sheetData><row r="1">%s</row>'
             '<row r="%d">%s</row></sheetData></worksheet>' % (MAIN, ROWS, header, ROWS, last))
    workbook = ('<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Sparse" sheetId="1" r:id="rId1"/>'
                '</sheets></workbook>' % (MAIN, REL))
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml")]))
        z.writestr("xl/worksheets/sheet1.xml", sheet)


main()
