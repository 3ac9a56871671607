"""Writes a contact list as one sheet of an .xlsx file laid out the way spreadsheet programs write it:
every text in the shared-string table (one entry per cell, none repeated), each cell with its
reference and type, the whole in default zip compression.

usage: python3 make_shared_xlsx.py XLSX [ROWS]   (default 1,000,000 data rows, 3 columns)
"""

import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
COLUMNS = ("name", "email", "phone")


def texts(i):
    return (f"Contact Person {i:07d}", f"person.{i:07d}@example{i % 97}.org", f"555 {i:07d}")


def main():
    dst = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    total = (rows + 1) * len(COLUMNS)
    with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/></Types>')
        z.writestr("_rels/.rels",
                   f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="{MAIN}" '
                   f'xmlns:r="{REL}"><sheets><sheet name="Contacts" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
                   f'</Relationships>')
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="{MAIN}" '
                    f'count="{total}" uniqueCount="{total}">'.encode())
            f.write("".join(f"<si><t>{c}</t></si>" for c in COLUMNS).encode())
            batch = []
            for i in range(rows):
                batch.append("".join(f"<si><t>{t}</t></si>" for t in texts(i)))
                if len(batch) == 10000:
                    f.write("".join(batch).encode())
                    batch = []
            f.write("".join(batch).encode())
            f.write(b"</sst>")
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="{MAIN}" '
                    f'xmlns:r="{REL}">'
                    f'<dimension ref="A1:C{rows + 1}"/><sheetData>'.encode())
            batch = []
            for r in range(rows + 1):
                base = r * 3
                batch.append(f'<row r="{r + 1}">'
                             f'<c r="A{r + 1}" t="s"><v>{base}</v></c>'
                             f'<c r="B{r + 1}" t="s"><v>{base + 1}</v></c>'
                             f'<c r="C{r + 1}" t="s"><v>{base + 2}</v></c></row>')
                if len(batch) == 10000:
                    f.write("".join(batch).encode())
                    batch = []
            f.write("".join(batch).encode())
            f.write(b'</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" '
                    b'header="0.3" footer="0.3"/></worksheet>')


main()
