// The .xlsb reader on hand-built BIFF12 parts.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "workbook/biff.hpp"
#include "workbook/biff_fixture.hpp"
#include "workbook/formats.hpp"
#include "workbook/package.hpp"
#include "workbook/zip_fixture.hpp"

namespace corvane::wb {
namespace {

using namespace corvane::testing;

// Record type numbers the tests write into hand-built BIFF12 parts, under the names the tests give
// them. b12_record takes them as they stand; the reader under test decides what each one means.
enum : std::uint32_t {
    kCellBlank = 1,
    kCellRk = 2,
    kCellError = 3,
    kCellBool = 4,
    kCellReal = 5,
    kCellSt = 6,
    kCellIsst = 7,
    kFmlaString = 8,
    kFmlaNum = 9,
    kFmlaBool = 10,
    kFmlaError = 11,
    kShortBlank = 12,
    kShortRk = 13,
    kShortError = 14,
    kShortBool = 15,
    kShortReal = 16,
    kShortSt = 17,
    kShortIsst = 18,
    kSstItem = 19,
    kFmt = 44,
    kXf = 47,
    kCellRString = 62,
    kWbProp = 153,
    kBundleSh = 156,
    kBeginSst = 159,
    kBeginCellXfs = 617,
    kEndCellXfs = 618,
    kBeginStyleXfs = 626,
    kEndStyleXfs = 627,
};

// Prefix joined to each short relationship type in rels_xml, so a test can write "worksheet"
// instead of the full type URI.
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds a relationships part from (id, type, target) triples, one Relationship element per triple
// and in the given order. Values are pasted in without escaping, so ids and targets must not
// contain quotes, '<' or '&'.
std::string rels_xml(const std::vector<std::tuple<std::string, std::string, std::string>>& rels) {
    std::string x =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& [id, type, target] : rels) {
        x += "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + type + "\" Target=\"" + target + "\"/>";
    }
    return x + "</Relationships>";
}

// A sheet record: two 32-bit words (0, then 1), then the relationship id and the sheet name as
// wide strings. With four_more_bytes set, a third zero word comes before the strings; this gives
// the second layout the reader has to accept.
std::string bundle_sh(std::u16string_view rel_id, std::u16string_view name, bool four_more_bytes = false) {
    std::string d =
        le32(0) + le32(1) + (four_more_bytes ? le32(0) : "") + wide_string(rel_id) + wide_string(name);
    return b12_record(kBundleSh, d);
}

// A 16-byte XF record whose second 16-bit field holds the number format id. Dates and durations
// are read from that id, e.g. xf(14) or xf(164) once a Fmt record defines 164.
std::string xf(std::uint16_t fmt) {
    return b12_record(kXf, le16(0) + le16(fmt) + std::string(12, '\0'));
}

// A package: _rels/.rels, the workbook part with its rels, and whatever parts a test adds.
struct Package {
    // Part name to exact bytes; a name's presence here is what Parts::has reports.
    std::map<std::string, std::string> parts;
    // Checked before the map in Parts::read, so a part listed here fails even when it exists in
    // the map.
    std::vector<std::string> failing;  // parts whose read fails

    // The default package: the root rels point at xl/workbook.bin, whose rels name two sheets, the
    // shared strings and the styles. The workbook lists only Sheet1 (rId1), so most tests just
    // fill in xl/worksheets/sheet1.bin and, when needed, sharedStrings.bin or styles.bin.
    Package() {
        parts["_rels/.rels"] = rels_xml({{"rId1", "officeDocument", "xl/workbook.bin"}});
        parts["xl/_rels/workbook.bin.rels"] = rels_xml({{"rId1", "worksheet", "worksheets/sheet1.bin"},
                                                        {"rId2", "worksheet", "worksheets/sheet2.bin"},
                                                        {"rId8", "sharedStrings", "sharedStrings.bin"},
                                                        {"rId9", "styles", "styles.bin"}});
        parts["xl/workbook.bin"] = bundle_sh(u"rId1", u"Sheet1");
    }
    // Opens through a fresh Parts and no cancel flag; see open_xlsb_parts for a flag.
    WorkbookResult<std::unique_ptr<Workbook>> open() const;
};

// A package's parts as the reader reaches them, as a zip would hand them out.
class Parts final : public PartSource {
public:
    // Keeps a reference, so the Package must outlive this source and any workbook opened over it.
    explicit Parts(const Package& package) : package_(package) {}
    bool has(std::string_view name) const override { return package_.parts.contains(std::string(name)); }
    // Failures come in a fixed order: a forced read failure (Damaged, CRC text), then a missing
    // part (Damaged), then a part larger than max_size (Limit). Otherwise it returns a copy of the
    // bytes.
    WorkbookResult<std::string> read(std::string_view name, std::uint64_t max_size) const override {
        for (const auto& f : package_.failing) {
            if (f == name)
                return unexpected(
                    WorkbookError{WorkbookErrorKind::Damaged, "cannot read zip entry " + f + ": CRC error"});
        }
        auto it = package_.parts.find(std::string(name));
        if (it == package_.parts.end())
            return unexpected(
                WorkbookError{WorkbookErrorKind::Damaged, "missing zip entry " + std::string(name)});
        // Only the length is compared, so a part exactly max_size bytes long is still returned.
        if (it->second.size() > max_size)
            return unexpected(WorkbookError{WorkbookErrorKind::Limit, "too large"});
        return it->second;
    }
    // Reads the whole part with no size cap and gives it to the sink in a single call. The sink's
    // return value is ignored because there are no further pieces to stop.
    WorkbookResult<Ok> stream(std::string_view name,
                              const std::function<bool(std::string_view)>& sink) const override {
        // A max_size of all ones means the Limit branch in read can never fire for streamed parts.
        CORVANE_TRY_INTO(const auto data, read(name, ~std::uint64_t{0}));
        sink(data);
        return Ok{};
    }

private:
    const Package& package_;
};

// Wraps this package in a Parts source; the unique_ptr passes ownership of the source to the
// reader.
WorkbookResult<std::unique_ptr<Workbook>> Package::open() const {
    return open_xlsb_parts(std::make_unique<Parts>(*this));
}

// Returns the cell at absolute sheet position (row, col), or a default WorkbookCell when the
// position lies before the range start or past the cells the row holds. For example, with the
// range starting at (4, 0), cell_at(range, 4, 3) reads range row 0 and takes element 3.
WorkbookCell cell_at(const SheetRange& range, std::uint32_t row, std::uint32_t col) {
    std::vector<WorkbookCell> cells;
    // Guards the unsigned subtractions below; without it a position before the start would wrap
    // around to a huge offset.
    if (row < range.start().row || col < range.start().col) return {};
    range.row(row - range.start().row, cells);
    return col - range.start().col < cells.size() ? cells[col - range.start().col] : WorkbookCell{};
}

// Opens the package and reads its first sheet. Failures become non-fatal expectations that carry
// the reader's text, and an empty SheetRange is returned so the test's later checks fail rather
// than crash.
SheetRange read_first(const Package& p) {
    auto wb = p.open();
    EXPECT_TRUE(wb) << (wb ? "" : wb.error().text);
    if (!wb) return {};
    // at(0) throws if the workbook lists no sheets, which aborts the test with an exception.
    auto r = (*wb)->read_sheet((*wb)->sheet_names().at(0));
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? std::move(*r) : SheetRange();
}

// A shared-string part: the begin record, then one item record per string in order, so item i
// becomes index i.
std::string sst_part(const std::vector<std::string>& items) {
    std::string s = b12_record(kBeginSst, le32(0xFFFFFFFF) + le32(0xFFFFFFFF));  // counts not trusted
    for (const auto& item : items) s += b12_record(kSstItem, item);
    return s;
}
// An item with flag byte 0: plain text and no trailing run or phonetic data.
std::string plain_item(std::u16string_view text) {
    return std::string(1, '\0') + wide_string(text);
}

// Covers one of every long cell record and every formula-result record across rows 0 to 3, plus a
// blank, an empty string, a lone row header and an unknown record. The bounds and the count of 13
// show which of these count as stored values.
TEST(XlsbCells, EveryCellRecordGivesItsTypedValue) {
    Package p;
    p.parts["xl/sharedStrings.bin"] = sst_part({plain_item(u"zero"), plain_item(u"one")});
    std::string& s = p.parts["xl/worksheets/sheet1.bin"];
    s += b12_record(kCellIsst, b12_cell(0) + le32(1));  // before any row header: row 0
    s += b12_record(kCellSt, b12_cell(1) + wide_string(u"st\u00e4"));
    // Flag byte 1 marks rich text; the trailing zero word must be stepped over, and the text stays
    // "rich".
    s += b12_record(kCellRString, b12_cell(2) + std::string(1, '\1') + wide_string(u"rich") + le32(0));
    s += b12_row(1);
    s += b12_record(kCellRk, b12_cell(0) + rk_int(-5));
    // RK with both low bits set: 1234 is the integer and it is divided by 100, so the test expects
    // 12.34 rather than an Integer cell.
    s += b12_record(kCellRk, b12_cell(1) + le32(1234u << 2 | 3));
    s += b12_record(kCellReal, b12_cell(2) + le64f(6.5));
    s += b12_row(2);
    s += b12_record(kCellBool, b12_cell(0) + "\x01");
    // The test expects error byte 0x17 to be read as Ref and, further down, 0x07 as Div0.
    s += b12_record(kCellError, b12_cell(1) + "\x17");
    // A blank at column 7 neither widens the range (the end column stays 3) nor counts as stored.
    s += b12_record(kCellBlank, b12_cell(7));
    // An empty string is still a stored Text cell, unlike the blank above.
    s += b12_record(kCellSt, b12_cell(3) + wide_string(u""));
    s += b12_row(3);
    s += b12_record(kFmlaString, b12_cell(0) + wide_string(u"calc") + le16(0) + le32(0));
    s += b12_record(kFmlaNum, b12_cell(1) + le64f(-0.5) + le16(0) + le32(0));
    s += b12_record(kFmlaBool, b12_cell(2) + std::string(1, '\0') + le16(0) + le32(0));
    s += b12_record(kFmlaError, b12_cell(3) + "\x07" + le16(0) + le32(0));
    // Row 9 gets a header and no cells, so the end row stays 3.
    s += b12_row(9);  // a row header alone holds no value
    // Type 1000 is not in the enum; reading must go on past it, so the count and bounds stay as
    // they were.
    s += b12_record(1000, "unknown records are skipped");

    SheetRange range = read_first(p);
    EXPECT_EQ(range.start(), (CellPos{0, 0}));
    EXPECT_EQ(range.end(), (CellPos{3, 3}));
    // Count per row: 3 in row 0, 3 in row 1, 3 in row 2 (bool, error and empty text; the blank is
    // left out), 4 in row 3, giving 13.
    EXPECT_EQ(range.stored_cells(), 13u);
    EXPECT_EQ(cell_at(range, 0, 0).text, "one");
    EXPECT_EQ(cell_at(range, 0, 1).text, "st\xC3\xA4");
    EXPECT_EQ(cell_at(range, 0, 2).text, "rich");
    EXPECT_EQ(cell_at(range, 1, 0).kind, CellKind::Integer);
    EXPECT_EQ(cell_at(range, 1, 0).integer, -5);
    // Dividing by 100 is not exact in binary, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(cell_at(range, 1, 1).number, 12.34);
    EXPECT_EQ(cell_at(range, 1, 2).number, 6.5);
    EXPECT_TRUE(cell_at(range, 2, 0).boolean);
    EXPECT_EQ(cell_at(range, 2, 1).error, CellErrorKind::Ref);
    EXPECT_EQ(cell_at(range, 2, 3).kind, CellKind::Text);
    EXPECT_EQ(cell_at(range, 3, 0).text, "calc");
    EXPECT_EQ(cell_at(range, 3, 1).number, -0.5);
    EXPECT_EQ(cell_at(range, 3, 2).kind, CellKind::Boolean);
    EXPECT_FALSE(cell_at(range, 3, 2).boolean);
    EXPECT_EQ(cell_at(range, 3, 3).error, CellErrorKind::Div0);
}

// Short cells carry no column: each stands right after the previous cell of its row, blanks too.
TEST(XlsbCells, ShortCellsFollowThePreviousCellOfTheRow) {
    // The styles give cell XF 1 format 14, so a short record whose first word is 1 holds a date.
    // In short records the first word is the style index, not a column.
    Package p;
    p.parts["xl/sharedStrings.bin"] = sst_part({plain_item(u"shared")});
    p.parts["xl/styles.bin"] =
        b12_record(kBeginCellXfs, le32(2)) + xf(0) + xf(14) + b12_record(kEndCellXfs, "");
    std::string& s = p.parts["xl/worksheets/sheet1.bin"];
    s += b12_row(4);
    s += b12_record(kCellReal, b12_cell(2) + le64f(1));  // C5
    s += b12_record(kShortRk, le32(0) + rk_int(-42));    // D5
    s += b12_record(kShortBlank, le32(0));               // E5
    // F5.
    s += b12_record(kShortSt, le32(0) + wide_string(u"F"));
    s += b12_record(kShortIsst, le32(0) + le32(0));       // G5
    s += b12_record(kShortBool, le32(0) + "\x01");        // H5
    s += b12_record(kShortError, le32(0) + "\x2A");       // I5
    s += b12_record(kShortReal, le32(1) + le64f(44269));  // J5, a date
    s += b12_row(5);
    // The new row header resets the position, so this short cell lands in column A.
    s += b12_record(kShortReal, le32(0) + le64f(2));  // A6: a row starts at column A
    // A long cell sets the position to G6, so the following short cell goes to H6.
    s += b12_record(kCellBlank, b12_cell(6));
    s += b12_record(kShortReal, le32(0) + le64f(3));  // H6

    SheetRange range = read_first(p);
    EXPECT_EQ(range.start(), (CellPos{4, 0}));
    EXPECT_EQ(range.end(), (CellPos{5, 9}));
    EXPECT_EQ(cell_at(range, 4, 2).number, 1);
    EXPECT_EQ(cell_at(range, 4, 3).integer, -42);
    EXPECT_EQ(cell_at(range, 4, 4).kind, CellKind::Empty);
    EXPECT_EQ(cell_at(range, 4, 5).text, "F");
    EXPECT_EQ(cell_at(range, 4, 6).text, "shared");
    EXPECT_TRUE(cell_at(range, 4, 7).boolean);
    EXPECT_EQ(cell_at(range, 4, 8).error, CellErrorKind::NA);
    EXPECT_EQ(cell_at(range, 4, 9).kind, CellKind::DateTime);
    EXPECT_EQ(cell_at(range, 5, 0).number, 2);
    EXPECT_EQ(cell_at(range, 5, 7).number, 3);
    EXPECT_EQ(range.stored_cells(), 9u);
}

// Rows arrive out of order, the last possible row first. The start must be the smallest position
// seen and the end the largest, while only 2 cells are stored.
TEST(XlsbCells, SparseCellsFarFromTheOrigin) {
    Package p;
    std::string& s = p.parts["xl/worksheets/sheet1.bin"];
    s += b12_row(1048575) + b12_record(kCellReal, b12_cell(16383) + le64f(1));
    s += b12_row(500) + b12_record(kCellReal, b12_cell(200) + le64f(2));
    SheetRange range = read_first(p);
    EXPECT_EQ(range.start(), (CellPos{500, 200}));
    EXPECT_EQ(range.end(), (CellPos{1048575, 16383}));
    EXPECT_EQ(range.stored_cells(), 2u);
}

// Flag bytes 1, 2 and 3 each follow the text with extra data; the reader has to step over it and
// keep it out of the text. The third item has 20 zero bytes after its word.
TEST(XlsbSharedStrings, RichAndPhoneticDataAreNotText) {
    Package p;
    p.parts["xl/sharedStrings.bin"] = sst_part({
        std::string(1, '\1') + wide_string(u"rich") + le32(1) + le16(0) + le16(1),
        std::string(1, '\2') + wide_string(u"\u65e5\u672c") + le32(0) + le16(0) + le16(0) +
            wide_string(u"\u30cb\u30db\u30f3"),
        std::string(1, '\3') + wide_string(u"both") + le32(0) + std::string(20, '\0'),
    });
    std::string& s = p.parts["xl/worksheets/sheet1.bin"];
    // Row i holds shared index i, so each row shows one item of the table.
    for (std::uint32_t i = 0; i < 3; ++i) s += b12_row(i) + b12_record(kCellIsst, b12_cell(0) + le32(i));
    SheetRange range = read_first(p);
    EXPECT_EQ(cell_at(range, 0, 0).text, "rich");
    EXPECT_EQ(cell_at(range, 1, 0).text, "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(cell_at(range, 2, 0).text, "both");
}

// WbProp with first word 1 is what the test expects to set date1904 on every date. Cell style
// indices count only the cell XFs: style 0 is format 0 (Float), 1 is 164 (date), 2 is 165
// ("[h]:mm", a duration) and 3 is 22 (a date with no duration flag).
TEST(XlsbStyles, CellFormatsDecideDatesAndDate1904IsKept) {
    Package p;
    p.parts["xl/workbook.bin"] =
        b12_record(kWbProp, le32(1) + le32(0) + wide_string(u"")) + bundle_sh(u"rId1", u"S");
    // The cell-style XFs come first and are not what a cell's style index counts.
    p.parts["xl/styles.bin"] = b12_record(kFmt, le16(164) + wide_string(u"yyyy\\-mm\\-dd")) +
                               b12_record(kFmt, le16(165) + wide_string(u"[h]:mm")) +
                               b12_record(kBeginStyleXfs, le32(1)) + xf(14) + b12_record(kEndStyleXfs, "") +
                               b12_record(kBeginCellXfs, le32(4)) + xf(0) + xf(164) + xf(165) + xf(22) +
                               b12_record(kEndCellXfs, "");
    std::string& s = p.parts["xl/worksheets/sheet1.bin"];
    s += b12_row(0);
    // b12_cell(col, style). Style 0 stays Float; if the style XF (format 14) were counted, index 0
    // would turn into a date.
    s += b12_record(kCellReal, b12_cell(0, 0) + le64f(41286));
    s += b12_record(kCellRk, b12_cell(1, 1) + rk_int(41286));
    s += b12_record(kCellReal, b12_cell(2, 2) + le64f(1.25));
    s += b12_record(kFmlaNum, b12_cell(3, 3) + le64f(41286.5) + le16(0) + le32(0));
    // 0x01000001 keeps only its low 24 bits, style 1, so this cell is a date.
    s += b12_record(kCellReal, b12_cell(4, 0x01000000 | 1) + le64f(7));  // flags above the 24-bit style
    // Style 99 lies past the four cell XFs and leaves the number a Float.
    s += b12_record(kCellReal, b12_cell(5, 99) + le64f(8));

    SheetRange range = read_first(p);
    EXPECT_EQ(cell_at(range, 0, 0).kind, CellKind::Float);
    const WorkbookCell d = cell_at(range, 0, 1);
    EXPECT_EQ(d.kind, CellKind::DateTime);
    EXPECT_EQ(d.number, 41286);
    EXPECT_TRUE(d.date1904);
    EXPECT_TRUE(cell_at(range, 0, 2).is_duration);
    EXPECT_EQ(cell_at(range, 0, 3).kind, CellKind::DateTime);
    EXPECT_FALSE(cell_at(range, 0, 3).is_duration);
    EXPECT_EQ(cell_at(range, 0, 4).kind, CellKind::DateTime);
    EXPECT_EQ(cell_at(range, 0, 5).kind, CellKind::Float);
}

// The rels and workbook parts are found by relationship rather than by fixed name. Targets resolve
// in three ways: relative to the workbook's folder (bin/sheets/one.bin), from the package root
// when they start with '/' (other/two.bin), and upward through ".." (three.bin). Two sheet records
// use the second layout.
TEST(XlsbWorkbook, SheetRecordsInBothLayoutsAndPartsFoundThroughRelationships) {
    Package p;
    p.parts.clear();
    p.parts["_rels/.rels"] = rels_xml({{"rId1", "officeDocument", "/bin/book.bin"}});
    p.parts["bin/_rels/book.bin.rels"] = rels_xml({{"a", "worksheet", "sheets/one.bin"},
                                                   {"b", "worksheet", "/other/two.bin"},
                                                   {"c", "worksheet", "../three.bin"},
                                                   {"s", "sharedStrings", "strings.bin"}});
    // "zz" has no relationship, yet the sheet is still listed; only reading it fails.
    p.parts["bin/book.bin"] = bundle_sh(u"a", u"One") + bundle_sh(u"b", u"Two", true) +
                              bundle_sh(u"c", u"Three") + bundle_sh(u"zz", u"Lost");
    p.parts["bin/strings.bin"] = sst_part({plain_item(u"s")});
    p.parts["bin/sheets/one.bin"] = b12_record(kCellIsst, b12_cell(0) + le32(0));
    p.parts["other/two.bin"] = b12_record(kCellReal, b12_cell(0) + le64f(2));
    p.parts["three.bin"] = b12_record(kCellReal, b12_cell(0) + le64f(3));
    auto wb = p.open();
    ASSERT_TRUE(wb) << wb.error().text;
    EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"One", "Two", "Three", "Lost"}));
    EXPECT_EQ(cell_at(*(*wb)->read_sheet("One"), 0, 0).text, "s");
    EXPECT_EQ(cell_at(*(*wb)->read_sheet("Two"), 0, 0).number, 2);
    EXPECT_EQ(cell_at(*(*wb)->read_sheet("Three"), 0, 0).number, 3);
    auto lost = (*wb)->read_sheet("Lost");
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().text, "Xlsb error: sheet \"Lost\" has no part in the package");
}

// With no rels at all, the reader falls back to xl/workbook.bin for the workbook and still lists
// both sheets.
TEST(XlsbWorkbook, WithoutRelationshipsTheWorkbookPartHasItsUsualName) {
    Package p;
    p.parts.erase("_rels/.rels");
    p.parts.erase("xl/_rels/workbook.bin.rels");
    p.parts["xl/workbook.bin"] += bundle_sh(u"rId2", u"Sheet2");
    auto wb = p.open();
    ASSERT_TRUE(wb) << wb.error().text;
    EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"Sheet1", "Sheet2"}));
    // No relationships name the sheets' parts, so reading one says so.
    auto r = (*wb)->read_sheet("Sheet1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Xlsb error: sheet \"Sheet1\" has no part in the package");
}

// Each case damages a fresh default package whose Sheet1 holds one valid cell. The expected text
// may come from opening or from reading Sheet1, and only its beginning is compared.
TEST(XlsbErrors, DamagedPartsFailWithTheirReason) {
    struct Case {
        const char* what;
        std::function<void(Package&)> damage;
        std::string text;  // expected error text; opening fails, or reading Sheet1 does
        WorkbookErrorKind kind = WorkbookErrorKind::Damaged;
    };
    const std::vector<Case> cases = {
        {"cut record",
         [](Package& p) {
             // The 9 bytes keep the header and only part of the payload.
             p.parts["xl/worksheets/sheet1.bin"] = b12_record(kCellReal, b12_cell(0) + le64f(1)).substr(0, 9);
         },
         "Xlsb error: record at offset 0 of xl/worksheets/sheet1.bin is cut off or runs past the end of the "
         "part"},
        {"five size bytes",
         [](Package& p) { p.parts["xl/worksheets/sheet1.bin"] = "\x05\x80\x80\x80\x80\x01"; },
         "Xlsb error: record at offset 0 of xl/worksheets/sheet1.bin is cut off or runs past the end of the "
         "part"},
        {"three type bytes", [](Package& p) { p.parts["xl/workbook.bin"] = "\x80\x80\x01\x00"; },
         "Xlsb error: record at offset 0 of xl/workbook.bin is cut off or runs past the end of the part"},
        {"string index",
         [](Package& p) {
             p.parts["xl/sharedStrings.bin"] = sst_part({plain_item(u"a")});
             // The table holds one string, so index 1 is one past the end.
             p.parts["xl/worksheets/sheet1.bin"] = b12_record(kCellIsst, b12_cell(0) + le32(1));
         },
         "Xlsb error: shared string index 1 is out of range (1 strings)"},
        {"column",
         [](Package& p) {
             p.parts["xl/worksheets/sheet1.bin"] = b12_record(kCellReal, b12_cell(0xFFFFFFFF) + le64f(1));
         },
         "Xlsb error: a cell of sheet \"Sheet1\" lies beyond row 1048576 or column 16384",
         WorkbookErrorKind::Limit},
        {"first column past the sheet",
         [](Package& p) {
             // Columns count from 0, so 16384 is the first column beyond the last one.
             p.parts["xl/worksheets/sheet1.bin"] = b12_record(kCellReal, b12_cell(16384) + le64f(1));
         },
         "Xlsb error: a cell of sheet \"Sheet1\" lies beyond row 1048576 or column 16384",
         WorkbookErrorKind::Limit},
        {"first row past the sheet",
         [](Package& p) {
             // Row 1048576 is the first row beyond the sheet in 0-based rows.
             p.parts["xl/worksheets/sheet1.bin"] =
                 b12_row(1048576) + b12_record(kCellReal, b12_cell(0) + le64f(1));
         },
         "Xlsb error: a cell of sheet \"Sheet1\" lies beyond row 1048576 or column 16384",
         WorkbookErrorKind::Limit},
        {"xml workbook", [](Package& p) { p.parts["xl/workbook.bin"] = "<workbook/>"; },
         "Xlsb error: the workbook part xl/workbook.bin is XML, not BIFF12"},
        {"no workbook", [](Package& p) { p.parts.erase("xl/workbook.bin"); },
         "Xlsb error: the package has no part xl/workbook.bin"},
        {"bad sheet record",
         [](Package& p) { p.parts["xl/workbook.bin"] = b12_record(kBundleSh, le32(0) + le32(1) + le32(50)); },
         "Xlsb error: the sheet record at offset 0 of xl/workbook.bin cannot be read"},
        {"cell text past the limit",
         [](Package& p) {
             // 16 MiB plus one 'a', each one UTF-8 byte, gives 16777217 bytes: one over the limit.
             p.parts["xl/worksheets/sheet1.bin"] = b12_record(
                 kCellSt, b12_cell(0) + wide_string(std::u16string((std::size_t{16} << 20) + 1, u'a')));
         },
         "Xlsb error: sheet \"Sheet1\": a cell's text is longer than 16777216 bytes",
         WorkbookErrorKind::Limit},
        {"shared string past the limit",
         [](Package& p) {
             p.parts["xl/sharedStrings.bin"] =
                 b12_record(kSstItem, std::string(1, '\0') +
                                          wide_string(std::u16string((std::size_t{16} << 20) + 1, u'a')));
         },
         "Xlsb error: shared string 0 of xl/sharedStrings.bin: a cell's text is longer than 16777216 bytes",
         WorkbookErrorKind::Limit},
        {"bad string item",
         [](Package& p) {
             // The item claims a 10-character string but only two bytes follow.
             p.parts["xl/sharedStrings.bin"] = b12_record(kSstItem, std::string(1, '\0') + le32(10) + "ab");
         },
         "Xlsb error: shared string 0 of xl/sharedStrings.bin cannot be read"},
        {"zip failure",
         [](Package& p) {
             // The part is also put in the map so has() reports it and the reader attempts the
             // read that fails.
             p.failing.push_back("xl/styles.bin");
             p.parts["xl/styles.bin"] = "";
         },
         "Xlsb error: cannot read zip entry xl/styles.bin: CRC error"},
        {"rels not xml", [](Package& p) { p.parts["_rels/.rels"] = "CORRUPTED"; },
         "Xlsb error: _rels/.rels: "},
        {"missing sheet part", [](Package& p) { p.parts.erase("xl/worksheets/sheet1.bin"); },
         "Xlsb error: the package has no part xl/worksheets/sheet1.bin"},
    };
    for (const auto& c : cases) {
        Package p;
        // A valid Sheet1 for every case, so the only failure is the damage the case applies.
        p.parts["xl/worksheets/sheet1.bin"] = b12_record(kCellReal, b12_cell(0) + le64f(1));
        c.damage(p);
        auto wb = p.open();
        // Filled from opening if that fails, otherwise from reading Sheet1, which must then fail.
        WorkbookError error;
        if (!wb) {
            error = wb.error();
        } else {
            auto r = (*wb)->read_sheet("Sheet1");
            ASSERT_FALSE(r) << c.what;
            error = r.error();
        }
        // Prefix match, so expected texts can leave off a parser's variable tail.
        EXPECT_EQ(error.text.substr(0, c.text.size()), c.text) << c.what << ": " << error.text;
        EXPECT_EQ(error.kind, c.kind) << c.what;
    }
}

// The flag is set after opening succeeds, so only the sheet read sees it and stops with Cancelled.
TEST(XlsbErrors, TheCancelFlagStopsASheetAsCancelled) {
    Package p;
    std::string& sheet = p.parts["xl/worksheets/sheet1.bin"];
    for (std::uint32_t row = 0; row < 70000; ++row)
        sheet += b12_row(row) + b12_record(kCellReal, b12_cell(0) + le64f(row));
    std::atomic<bool> cancel{false};
    // The flag is passed by pointer and must outlive the workbook.
    auto wb = open_xlsb_parts(std::make_unique<Parts>(p), &cancel);
    ASSERT_TRUE(wb) << wb.error().text;
    cancel = true;
    auto r = (*wb)->read_sheet("Sheet1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WorkbookErrorKind::Cancelled);
    EXPECT_EQ(r.error().text, "Xlsb error: sheet \"Sheet1\": the loading was cancelled");
}

// Sheet names are matched exactly: "sheet1" does not find "Sheet1".
TEST(XlsbErrors, UnknownSheetName) {
    Package p;
    auto wb = p.open();
    ASSERT_TRUE(wb);
    auto r = (*wb)->read_sheet("sheet1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Xlsb error: no sheet named \"sheet1\"");
}

// The default package is written to a real zip and opened by path. Then come three non-zip files:
// a compound file with encryption streams (Encrypted), a compound file without them (the OLE2
// text), plain bytes (Damaged), and a path that does not exist (Io).
TEST(XlsbFile, OpensZipPackagesAndRefusesCompoundFiles) {
    TempDir dir;
    Package p;
    p.parts["xl/worksheets/sheet1.bin"] = b12_record(kCellSt, b12_cell(2) + wide_string(u"on disk"));
    std::vector<ZipEntry> entries;
    for (const auto& [name, content] : p.parts) entries.push_back({name, content});
    const std::string path = dir.file("book.xlsb");
    ASSERT_TRUE(write_zip(path, entries));
    auto wb = open_xlsb(path);
    ASSERT_TRUE(wb) << wb.error().text;
    auto r = (*wb)->read_sheet("Sheet1");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(cell_at(*r, 0, 2).text, "on disk");

    const std::string enc = dir.file("enc.xlsb");
    // The EncryptedPackage and EncryptionInfo streams are what set this file apart from the plain
    // compound file below.
    std::ofstream(enc, std::ios::binary) << build_cfb({{"EncryptedPackage", "p"}, {"EncryptionInfo", "i"}});
    auto e = open_xlsb(enc);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, WorkbookErrorKind::Encrypted);
    EXPECT_EQ(e.error().text, "Xlsb error: Workbook is password protected");

    const std::string ole = dir.file("ole.xlsb");
    std::ofstream(ole, std::ios::binary) << build_cfb({{"Workbook", "x"}});
    auto o = open_xlsb(ole);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().text, "Xlsb error: the file is an OLE2 compound file, not a zip package");

    const std::string junk = dir.file("junk.xlsb");
    std::ofstream(junk, std::ios::binary) << "no zip here";
    auto j = open_xlsb(junk);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().kind, WorkbookErrorKind::Damaged);
    // Only the "Xlsb error: " prefix is fixed; the zip library's message follows it.
    EXPECT_EQ(j.error().text.rfind("Xlsb error: ", 0), 0u) << j.error().text;

    // The system's failure keeps its kind under the format's text.
    auto missing = open_xlsb(dir.file("none.xlsb"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, WorkbookErrorKind::Io);
    EXPECT_EQ(missing.error().text, "Xlsb error: cannot open zip archive: No such file");
}

}  // namespace
}  // namespace corvane::wb
