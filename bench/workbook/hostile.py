"""Writes small workbooks that ask a reader for a great deal of memory or time, for the memory and
speed checks in hostile.sh. Every part is deflated as a stream, so making them needs little memory;
the padding that keeps each part's inflation ratio under the zip reader's 1000:1 limit comes from a
fixed seed, so the files are the same every time.

usage: python3 hostile.py DIR [NAME ...]   (names: see WRITERS; none: all of them)
"""

import os
import random
import struct
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
RELTYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
MIB = 1 << 20


def rels(items):
    body = "".join(f'<Relationship Id="{i}" Type="{RELTYPE}{t}" Target="{target}"/>' for i, t, target in items)
    return f'<Relationships xmlns="{PKG}">{body}</Relationships>'


def streamed(z, name, pieces):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w", force_zip64=True) as out:
        for piece in pieces:
            out.write(piece if isinstance(piece, bytes) else piece.encode())


def noisy_run(total, every, rng, fill=b"a"):
    """`total` bytes of `fill` with a random letter every `every` bytes, in 1 MiB pieces."""
    block = bytearray(fill * MIB)
    done = 0
    while done < total:
        n = min(MIB, total - done)
        for i in range(0, n, every):
            block[i] = rng.randrange(97, 123)
        yield bytes(block[:n])
        done += n


def xlsx_package(path, sheet_pieces, shared_pieces=None, sheets=1):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
        sheet_list = "".join(f'<sheet name="S{i}" sheetId="{i + 1}" r:id="rId{i + 10}"/>' for i in range(sheets))
        z.writestr(
            "xl/workbook.xml",
            f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>{sheet_list}</sheets></workbook>',
        )
        items = [(f"rId{i + 10}", "worksheet", "worksheets/sheet1.xml") for i in range(sheets)]
        if shared_pieces is not None:
            items.append(("rId2", "sharedStrings", "sharedStrings.xml"))
        z.writestr("xl/_rels/workbook.xml.rels", rels(items))
        streamed(z, "xl/worksheets/sheet1.xml", sheet_pieces)
        if shared_pieces is not None:
            streamed(z, "xl/sharedStrings.xml", shared_pieces)


def sheet_around(rows_xml):
    yield f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>email</t></is></c></row>'
    yield from rows_xml
    yield "</sheetData></worksheet>"


def inline_string(path):
    """One inline string of 1.5 GiB in row 2."""
    rng = random.Random(1)

    def rows():
        yield '<row r="2"><c r="A2" t="inlineStr"><is><t>'
        yield from noisy_run(1536 * MIB, 997, rng)
        yield "</t></is></c></row>"

    xlsx_package(path, sheet_around(rows()))


def shared_strings(path):
    """60 million empty shared strings, none of them used."""
    rng = random.Random(2)
    forms = [b"<si/>", b"<si />", b"<si><t/></si>", b"<si><t></t></si>"]

    def table():
        yield f'<sst xmlns="{MAIN}">'
        left = 60_000_000
        while left:
            n = min(200_000, left)
            yield b"".join(forms[0] if rng.random() < 0.97 else rng.choice(forms) for _ in range(n))
            left -= n
        yield "</sst>"

    xlsx_package(path, sheet_around([]), table())


def many_sheets(path, count=200_000):
    """`count` sheets, all of them one small part."""
    xlsx_package(path, sheet_around(['<row r="2"><c r="A2"><v>1</v></c></row>']), sheets=count)


def b12(rtype, data):
    def varint(v):
        out = bytearray()
        while True:
            b = v & 0x7F
            v >>= 7
            out.append(b | (0x80 if v else 0))
            if not v:
                return bytes(out)

    return varint(rtype) + varint(len(data)) + data


def xlsb_big_part(path, target=1900 * MIB):
    """A sheet part of about 1.9 GiB of short string cells, inflating about 230:1."""
    rng = random.Random(3)
    wide = lambda s: struct.pack("<I", len(s)) + s.encode("utf-16-le")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.bin")]))
        z.writestr("xl/_rels/workbook.bin.rels", rels([("rId1", "worksheet", "worksheets/sheet1.bin")]))
        z.writestr("xl/workbook.bin", b12(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("S")))

        def part():
            header = b12(0, struct.pack("<I", 0) + bytes(13)) + b12(6, struct.pack("<II", 0, 0) + wide("email"))
            yield header
            done = len(header)
            row = 1
            while done < target:
                chunk = bytearray()
                for _ in range(4096):
                    chunk += b12(0, struct.pack("<I", row) + bytes(13))
                    text = "x" * 60 if rng.random() < 0.995 else "y" * rng.randrange(1, 60)
                    chunk += b12(6, struct.pack("<II", 0, 0) + wide(text))
                    row += 1
                    if row >= 1_048_576:
                        row = 1
                yield bytes(chunk)
                done += len(chunk)

        streamed(z, "xl/worksheets/sheet1.bin", part())


WRITERS = {
    "inline-1.5g.xlsx": inline_string,
    "sst-60m.xlsx": shared_strings,
    "sheets-200k.xlsx": many_sheets,
    "xlsb-1.9g.xlsb": xlsb_big_part,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name in sys.argv[2:] or WRITERS:
        path = os.path.join(out, name)
        if not os.path.exists(path):
            WRITERS[name](path)
        print(f"{path}\t{os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
