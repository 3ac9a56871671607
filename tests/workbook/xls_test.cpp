// The .xls reader on hand-built BIFF streams and compound files.

#include <gtest/gtest.h>

#include <fstream>

#include "workbook/biff.hpp"
#include "workbook/biff_fixture.hpp"
#include "workbook/formats.hpp"
#include "workbook/zip_fixture.hpp"

namespace corvane::wb {
namespace {

using namespace corvane::testing;

// Record type identifiers used to build the BIFF streams by hand; each goes into biff_record as
// the record id, and tests that patch raw bytes search for the little-endian form of one of them.
constexpr std::uint16_t kSst = 0x00FC, kContinue = 0x003C, kLabelSst = 0x00FD, kLabel = 0x0204,
                        kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kBoolErr = 0x0205, kFormula = 0x0006,
                        kString = 0x0207, kBlank = 0x0201, kMulBlank = 0x00BE, kXf = 0x00E0, kFormat = 0x041E,
                        kDatemode = 0x0022, kCodepage = 0x0042, kFilepass = 0x002F, kRstring = 0x00D6,
                        kShrFmla = 0x04BC;

// Opens an in-memory BIFF stream under the given container name ("Workbook", or "Book" in the
// BIFF5 tests). On failure it records a non-fatal expectation failure carrying the reader's error
// text and returns nullptr, so callers still need ASSERT_TRUE before they dereference.
std::unique_ptr<Workbook> open_stream(const std::string& stream, std::string_view container = "Workbook") {
    auto wb = open_xls_stream(stream, container);
    EXPECT_TRUE(wb) << (wb ? "" : wb.error().text);
    return wb ? std::move(*wb) : nullptr;
}

// Reads one sheet by name; a failed read logs its error text and yields a default SheetRange, so
// later cell checks see empty cells rather than crashing.
SheetRange read(Workbook& wb, std::string_view sheet) {
    auto r = wb.read_sheet(sheet);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? std::move(*r) : SheetRange();
}

// Looks up a cell by absolute sheet position: the row and column are made relative to
// range.start() before indexing. A position above or left of the start, or past the end of the
// fetched row, returns a default WorkbookCell, so a missing cell shows up as a failed comparison
// rather than an out-of-range access.
WorkbookCell cell_at(const SheetRange& range, std::uint32_t row, std::uint32_t col) {
    std::vector<WorkbookCell> cells;
    if (row < range.start().row || col < range.start().col) return {};
    range.row(row - range.start().row, cells);
    return col - range.start().col < cells.size() ? cells[col - range.start().col] : WorkbookCell{};
}

// Builds a FORMULA record whose eight result bytes come from the caller, followed by zero-filled
// trailing fields; only the cached result and the XF index vary between tests.
std::string formula(std::uint16_t row, std::uint16_t col, const std::string& result, std::uint16_t xf = 0) {
    return biff_record(kFormula, cell_head(row, col, xf) + result + le16(0) + le32(0) + le16(0));
}
// Builds an eight-byte formula result: the first byte is the type, the third holds the value, and
// the last two bytes are 0xFF. As the tests below show, type 0 takes its text from the following
// STRING record, type 1 with value 1 reads as true, type 2 with value 0x07 reads as a division
// error, and type 3 reads as empty text.
std::string special_result(std::uint8_t type, std::uint8_t value = 0) {
    std::string r(8, '\0');
    r[0] = static_cast<char>(type);
    r[2] = static_cast<char>(value);
    r[6] = r[7] = '\xFF';
    return r;
}
// Writes one SST record holding every string with both header counts set to the item count;
// strings are indexed from 0 in the order given, so sst({"shared", "other"}) puts "other" at index
// 1.
std::string sst(const std::vector<std::string>& items) {
    std::string d =
        le32(static_cast<std::uint32_t>(items.size())) + le32(static_cast<std::uint32_t>(items.size()));
    for (const auto& s : items) d += xl_string8(s);
    return biff_record(kSst, d);
}

// Writes one record of each cell kind. The expected count of 17 is three values in each of rows 0
// to 3 plus five formulas in row 4; the BLANK at (9,9) and the MULBLANK on row 8 add none.
TEST(XlsCells, EveryCellRecordGivesItsTypedValue) {
    BiffBook book;
    book.late_globals = sst({"shared", "other"});
    std::string& r = book.sheets.emplace_back(BiffBook::Sheet{"Data"}).records;
    // Shared-string index 1 picks "other", not "shared", which shows the index is honoured rather
    // than read in order.
    r += biff_record(kLabelSst, cell_head(0, 0) + le32(1));
    r += biff_record(kLabel, cell_head(0, 1) + xl_string16(u"l\u00e4bel"));
    r += biff_record(kRstring, cell_head(0, 2) + xl_string8("rich") + le16(0));
    r += biff_record(kNumber, cell_head(1, 0) + le64f(-2.25));
    r += biff_record(kRk, cell_head(1, 1) + rk_int(-12));
    // An RK holding 1234 shifted left two with both low bits set is expected back as 12.34, that
    // is, 1234 divided by 100.
    r += biff_record(kRk, cell_head(1, 2) + le32(1234u << 2 | 3));
    // MULRK layout: row 2, first column 0, then three (XF, RK) pairs, then the last column 2,
    // filling cells (2,0) to (2,2).
    r += biff_record(kMulRk, le16(2) + le16(0) + le16(0) + rk_int(7) + le16(0) + rk_int(8) + le16(0) +
                                 le32(0x3FF80000u) + le16(2));
    r += biff_record(kBoolErr, cell_head(3, 0) + std::string("\x01\x00", 2));
    r += biff_record(kBoolErr, cell_head(3, 1) + std::string("\x00\x00", 2));
    r += biff_record(kBoolErr, cell_head(3, 2) + "\x2A\x01");
    r += formula(4, 0, le64f(99.5));
    r += formula(4, 1, special_result(0));
    r += biff_record(kShrFmla, std::string(10, '\0'));  // may stand between FORMULA and STRING
    r += biff_record(kString, xl_string8("from formula"));
    // A boolean formula result right after the STRING record; its cell must not pick up that
    // string.
    r += formula(4, 2, special_result(1, 1));
    r += formula(4, 3, special_result(2, 0x07));
    r += formula(4, 4, special_result(3));
    // Formula (4,4) has type-3 result, so this STRING has no pending string formula to attach to
    // and must be dropped without error.
    r += biff_record(kString, xl_string8("orphan"));  // no string formula before it: ignored
    r += biff_record(kBlank, cell_head(9, 9));
    // MULBLANK on row 8 covering columns 0 to 1 with two XF indexes.
    r += biff_record(kMulBlank, le16(8) + le16(0) + le16(0) + le16(0) + le16(1));

    auto wb = open_stream(book.build());
    ASSERT_TRUE(wb);
    ASSERT_EQ(wb->sheet_names(), std::vector<std::string>{"Data"});
    SheetRange range = read(*wb, "Data");
    // Blank cells hold no value, so they do not widen the range.
    EXPECT_EQ(range.start(), (CellPos{0, 0}));
    // The end stays at (4,4) although blanks sit at (8,1) and (9,9), which confirms the comment
    // above.
    EXPECT_EQ(range.end(), (CellPos{4, 4}));

    EXPECT_EQ(cell_at(range, 0, 0).text, "other");
    EXPECT_EQ(cell_at(range, 0, 1).text,
              "l\xC3\xA4"
              "bel");
    EXPECT_EQ(cell_at(range, 0, 2).text, "rich");
    EXPECT_EQ(cell_at(range, 1, 0).kind, CellKind::Float);
    EXPECT_EQ(cell_at(range, 1, 0).number, -2.25);
    EXPECT_EQ(cell_at(range, 1, 1).kind, CellKind::Integer);
    EXPECT_EQ(cell_at(range, 1, 1).integer, -12);
    EXPECT_DOUBLE_EQ(cell_at(range, 1, 2).number, 12.34);
    EXPECT_EQ(cell_at(range, 2, 0).integer, 7);
    EXPECT_EQ(cell_at(range, 2, 1).integer, 8);
    EXPECT_EQ(cell_at(range, 2, 2).number, 1.5);
    EXPECT_EQ(cell_at(range, 3, 0).kind, CellKind::Boolean);
    EXPECT_TRUE(cell_at(range, 3, 0).boolean);
    EXPECT_FALSE(cell_at(range, 3, 1).boolean);
    EXPECT_EQ(cell_at(range, 3, 2).kind, CellKind::Error);
    EXPECT_EQ(cell_at(range, 3, 2).error, CellErrorKind::NA);
    EXPECT_EQ(cell_at(range, 4, 0).number, 99.5);
    // The string formula takes the text of the STRING record even with the SHRFMLA record between
    // them.
    EXPECT_EQ(cell_at(range, 4, 1).text, "from formula");
    EXPECT_TRUE(cell_at(range, 4, 2).boolean);
    EXPECT_EQ(cell_at(range, 4, 3).error, CellErrorKind::Div0);
    EXPECT_EQ(cell_at(range, 4, 4).kind, CellKind::Text);
    EXPECT_EQ(cell_at(range, 4, 4).text, "");
    EXPECT_EQ(range.stored_cells(), 17u);
}

// A blank at the origin must not pull the start back to (0,0); the range begins at the first
// valued cell, (2,1), and reaches the largest row a 16-bit row field holds.
TEST(XlsCells, RangeStartsAtTheFirstValueAndBlanksDoNotCount) {
    BiffBook book;
    std::string& r = book.sheets.emplace_back(BiffBook::Sheet{"S"}).records;
    r += biff_record(kBlank, cell_head(0, 0));
    r += biff_record(kNumber, cell_head(2, 1) + le64f(1));
    r += biff_record(kNumber, cell_head(65535, 255) + le64f(2));
    auto wb = open_stream(book.build());
    ASSERT_TRUE(wb);
    SheetRange range = read(*wb, "S");
    EXPECT_EQ(range.start(), (CellPos{2, 1}));
    EXPECT_EQ(range.end(), (CellPos{65535, 255}));
    EXPECT_EQ(range.stored_cells(), 2u);
}

TEST(XlsSharedStrings, StringsSplitAcrossContinueRecords) {
    // 1: six characters, the first three compressed in SST, the rest as UTF-16 after a fresh option
    //    byte in the first CONTINUE; 2: rich text whose run bytes straddle the next CONTINUE;
    //    3: phonetic data skipped; 4: a header that ends its record, characters in the next one.
    std::string sst1 = le32(10) + le32(0xFFFFFFFF);  // counts are not trusted
    sst1 += le16(6) + std::string(1, '\0') + "abc";
    // Fresh option byte 1: the remaining three of the six characters are read as UTF-16.
    std::string cont1 = std::string(1, '\1') + utf16le(u"d\u00e9f");
    // String 2: length 2, rich-text flag, run count 2, then eight run bytes of which six end this
    // record and two open the next.
    cont1 += le16(2) + std::string(1, '\x08') + le16(2) + "xy" + std::string(6, 'R');
    std::string cont2 = std::string(2, 'R');
    // String 3: length 3, phonetic flag, a four-byte phonetic size of 5, the text, then the five
    // phonetic bytes that must be skipped.
    cont2 += le16(3) + std::string(1, '\x04') + le32(5) + "jkl" + std::string(5, 'P');
    // String 4's length and option byte close this CONTINUE; its four characters follow in the
    // next one after their own option byte.
    cont2 += le16(4) + std::string(1, '\0');
    std::string cont3 = std::string(1, '\0') + "tail";

    BiffBook book;
    book.late_globals = biff_record(kSst, sst1) + biff_record(kContinue, cont1) +
                        biff_record(kContinue, cont2) + biff_record(kContinue, cont3);
    std::string& r = book.sheets.emplace_back(BiffBook::Sheet{"S"}).records;
    for (std::uint16_t i = 0; i < 4; ++i) r += biff_record(kLabelSst, cell_head(i, 0) + le32(i));
    // Index 0 used twice must give the same text both times.
    r += biff_record(kLabelSst, cell_head(4, 0) + le32(0));  // the same string again

    auto wb = open_stream(book.build());
    ASSERT_TRUE(wb);
    SheetRange range = read(*wb, "S");
    EXPECT_EQ(cell_at(range, 0, 0).text,
              "abcd\xC3\xA9"
              "f");
    EXPECT_EQ(cell_at(range, 1, 0).text, "xy");
    EXPECT_EQ(cell_at(range, 2, 0).text, "jkl");
    EXPECT_EQ(cell_at(range, 3, 0).text, "tail");
    EXPECT_EQ(cell_at(range, 4, 0).text,
              "abcd\xC3\xA9"
              "f");
}

// With one string in the table, index 1 is the first one past the end; the workbook still opens
// and only reading the sheet fails.
TEST(XlsSharedStrings, IndexBeyondTheTableFailsTheSheet) {
    BiffBook book;
    book.late_globals = sst({"only"});
    book.sheets.push_back({"S", biff_record(kLabelSst, cell_head(0, 0) + le32(1))});
    auto wb = open_stream(book.build());
    ASSERT_TRUE(wb);
    auto r = wb->read_sheet("S");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Xls error: shared string index 1 is out of range (1 strings)");
}

TEST(XlsStyles, NumbersUnderDateFormatsAreDates) {
    BiffBook book;
    // DATEMODE 1 marks the workbook as 1904-based, which shows up as date1904 on the date cell.
    book.globals = biff_record(kDatemode, le16(1));
    book.globals += biff_record(kFormat, le16(164) + xl_string8("dd/mm/yyyy hh:mm"));
    book.globals += biff_record(kFormat, le16(165) + xl_string8("[mm]:ss"));
    book.globals += biff_record(kFormat, le16(166) + xl_string8("0.0\"d\""));
    // XF indexes 0 to 4 map in order to formats 0, 14, 164, 165 and 166; cells below choose a
    // format by naming one of these XF indexes.
    for (int id : {0, 14, 164, 165, 166})
        book.globals += biff_record(kXf, le16(0) + le16(id) + std::string(16, '\0'));
    std::string& r = book.sheets.emplace_back(BiffBook::Sheet{"S"}).records;
    r += biff_record(kNumber, cell_head(0, 0, 0) + le64f(3));
    r += biff_record(kRk, cell_head(0, 1, 1) + rk_int(35064));
    r += biff_record(kNumber, cell_head(0, 2, 2) + le64f(35064.5));
    r += biff_record(kNumber, cell_head(0, 3, 3) + le64f(0.25));
    r += biff_record(kNumber, cell_head(0, 4, 4) + le64f(3));
    r += formula(0, 5, le64f(40000), 1);
    // XF 77 does not exist; the number must fall back to a plain float instead of failing the
    // sheet.
    r += biff_record(kNumber, cell_head(0, 6, 77) + le64f(5));  // no such XF

    auto wb = open_stream(book.build());
    ASSERT_TRUE(wb);
    SheetRange range = read(*wb, "S");
    EXPECT_EQ(cell_at(range, 0, 0).kind, CellKind::Float);
    const WorkbookCell d = cell_at(range, 0, 1);
    EXPECT_EQ(d.kind, CellKind::DateTime);
    EXPECT_EQ(d.number, 35064);
    EXPECT_TRUE(d.date1904);
    EXPECT_FALSE(d.is_duration);
    EXPECT_EQ(cell_at(range, 0, 2).number, 35064.5);
    EXPECT_EQ(cell_at(range, 0, 2).kind, CellKind::DateTime);
    // Format 165 puts minutes in brackets, which the test expects to mark an elapsed duration
    // rather than a clock time.
    EXPECT_TRUE(cell_at(range, 0, 3).is_duration);
    EXPECT_EQ(cell_at(range, 0, 4).kind, CellKind::Float);  // "d" is quoted text, not a day
    // A formula's numeric result is typed by its XF just like a NUMBER cell.
    EXPECT_EQ(cell_at(range, 0, 5).kind, CellKind::DateTime);
    EXPECT_EQ(cell_at(range, 0, 6).kind, CellKind::Float);
}

// BIFF5 text is 8-bit and the workbook code page 1251 decides how those bytes become UTF-8, for
// the sheet name, cell text and formula strings alike.
TEST(XlsBiff5, TextIsDecodedInTheWorkbookCodePage) {
    BiffBook book;
    book.biff = 5;
    book.globals = biff_record(kCodepage, le16(1251));
    // BIFF5 FORMAT strings carry a one-byte length (10, the length of "yyyy-mm-dd") and no option
    // byte.
    book.globals += biff_record(kFormat, le16(164) + std::string(1, '\x0A') + "yyyy-mm-dd");
    book.globals += biff_record(kXf, le16(0) + le16(164) + std::string(12, '\0'));
    std::string& r = book.sheets.emplace_back(BiffBook::Sheet{"\xCB\xE8\xF1\xF2"}).records;  // Лист
    r += biff_record(kLabel, cell_head(0, 0) + le16(3) + "\xC4\xE0\xED");                    // Дан
    // BIFF5 RSTRING: two-byte length, two 8-bit characters, then a one-byte run count of zero.
    r += biff_record(kRstring, cell_head(0, 1) + le16(2) + "\xFF\xE9" + std::string(1, '\0'));
    // XF 0 points at format 164, so this RK integer is expected as a date.
    r += biff_record(kRk, cell_head(1, 0, 0) + rk_int(40000));
    r += formula(1, 1, special_result(0));
    r += biff_record(kString, le16(2) + "\xC0\xC1");

    auto wb = open_stream(book.build(), "Book");
    ASSERT_TRUE(wb);
    ASSERT_EQ(wb->sheet_names(), std::vector<std::string>{"\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82"});
    SheetRange range = read(*wb, wb->sheet_names()[0]);
    EXPECT_EQ(cell_at(range, 0, 0).text, "\xD0\x94\xD0\xB0\xD0\xBD");
    EXPECT_EQ(cell_at(range, 0, 1).text, "\xD1\x8F\xD0\xB9");
    EXPECT_EQ(cell_at(range, 1, 0).kind, CellKind::DateTime);
    EXPECT_EQ(cell_at(range, 1, 1).text, "\xD0\x90\xD0\x91");
}

// With no CODEPAGE record a BIFF5 stream is decoded as cp1252, including bytes in the 0x80 to 0x9F
// range and the sheet name.
TEST(XlsBiff5, WithoutCodepageTheTextIsCp1252) {
    BiffBook book;
    book.biff = 5;
    book.sheets.push_back({"Caf\xE9", biff_record(kLabel, cell_head(0, 0) + le16(2) + "\x80\x9C")});
    auto wb = open_stream(book.build(), "Book");
    ASSERT_TRUE(wb);
    ASSERT_EQ(wb->sheet_names(), std::vector<std::string>{"Caf\xC3\xA9"});
    EXPECT_EQ(cell_at(read(*wb, "Caf\xC3\xA9"), 0, 0).text, "\xE2\x82\xAC\xC5\x93");
}

TEST(XlsSheets, NamesInUtf16AndEverySheetTypeAreListed) {
    BiffBook book;
    // An empty ASCII name plus a UTF-16 name tests that a sheet name stored as UTF-16 is turned
    // into UTF-8.
    book.sheets.push_back({"", biff_record(kNumber, cell_head(0, 0) + le64f(1)), u"\u091c\u093e"});
    // The chart, macro and module sheets have no records but must still be listed, in file order;
    // reading the chart yields an empty range.
    book.sheets.push_back({"Chart", "", {}, 2});
    book.sheets.push_back({"Macros", "", {}, 1});
    book.sheets.push_back({"Module", "", {}, 6});
    auto wb = open_stream(book.build());
    ASSERT_TRUE(wb);
    EXPECT_EQ(wb->sheet_names(),
              (std::vector<std::string>{"\xE0\xA4\x9C\xE0\xA4\xBE", "Chart", "Macros", "Module"}));
    EXPECT_EQ(read(*wb, "\xE0\xA4\x9C\xE0\xA4\xBE").stored_cells(), 1u);
    EXPECT_TRUE(read(*wb, "Chart").empty());
}

// offset_error shifts every sheet's recorded stream offset by 3, so no offset lands on a BOF; the
// reader must instead assign substreams to sheets in the order they occur.
TEST(XlsSheets, WrongOffsetsFallBackToTheOrderOfTheSubstreams) {
    BiffBook book;
    book.offset_error = 3;
    book.sheets.push_back({"A", biff_record(kNumber, cell_head(0, 0) + le64f(1))});
    book.sheets.push_back({"B", biff_record(kNumber, cell_head(0, 0) + le64f(2))});
    auto wb = open_stream(book.build());
    ASSERT_TRUE(wb);
    EXPECT_EQ(cell_at(read(*wb, "A"), 0, 0).number, 1);
    EXPECT_EQ(cell_at(read(*wb, "B"), 0, 0).number, 2);
}

TEST(XlsSheets, CellsOfEmbeddedSubstreamsAreNotSheetCells) {
    BiffBook book;
    std::string& r = book.sheets.emplace_back(BiffBook::Sheet{"S"}).records;
    r += biff_record(kNumber, cell_head(0, 0) + le64f(1));
    // A nested BOF/EOF pair inside the sheet; the NUMBER at (50,50) between them belongs to the
    // embedded substream and must not widen the range, while the record after the nested EOF is
    // still read.
    r += biff_bof(8, 0x20) + biff_record(kNumber, cell_head(50, 50) + le64f(9)) + biff_eof();
    r += biff_record(kNumber, cell_head(1, 0) + le64f(2));
    auto wb = open_stream(book.build());
    ASSERT_TRUE(wb);
    SheetRange range = read(*wb, "S");
    EXPECT_EQ(range.end(), (CellPos{1, 0}));
    EXPECT_EQ(cell_at(range, 1, 0).number, 2);
}

TEST(XlsErrors, DamagedOrUnsupportedStreamsFailWithTheirReason) {
    BiffBook encrypted;
    encrypted.globals = biff_record(kFilepass, le16(1) + std::string(52, '\0'));
    encrypted.sheets.push_back({"S", ""});

    // A BOF followed by a record claiming 200 body bytes with only five present; the error quotes
    // offset 20, where that record starts right after the BOF.
    std::string overrun = biff_bof(8, 5) + le16(0x0085) + le16(200) + "short";

    const std::pair<std::string, std::string> cases[] = {
        {encrypted.build(), "Xls error: Workbook is password protected"},  // Encrypted, the rest Damaged
        {overrun, "Xls error: record 0x0085 at offset 20 runs past the end of the workbook stream"},
        {biff_record(0x0409, le16(0) + le16(0x10)), "Xls error: BIFF4 workbooks are not supported"},
        {biff_record(0x0209, le16(0) + le16(0x10)), "Xls error: BIFF3 workbooks are not supported"},
        {"", "Xls error: the workbook stream is empty"},
        {biff_record(0x0042, le16(1252)), "Xls error: the workbook stream does not begin with a BOF record"},
    };
    // Each stream must fail to open with exactly its message; the address comparison picks out the
    // first case, the only one whose kind is Encrypted.
    for (const auto& [stream, text] : cases) {
        auto wb = open_xls_stream(stream);
        ASSERT_FALSE(wb) << text;
        EXPECT_EQ(wb.error().text, text);
        EXPECT_EQ(wb.error().kind,
                  &stream == &cases[0].first ? WorkbookErrorKind::Encrypted : WorkbookErrorKind::Damaged)
            << text;
    }
}

// Columns run from 0 to 16383; any cell at 16384 or beyond fails the sheet with a Limit error,
// while the workbook itself still opens.
TEST(XlsErrors, CellsPastTheLastColumnFail) {
    const struct {
        std::string records;
        bool fails;
    } cases[] = {
        {biff_record(kNumber, cell_head(0, 16384) + le64f(1)), true},
        {biff_record(kLabel, cell_head(3, 0xFFFF) + xl_string16(u"x")), true},
        // A MULRK from column 16382 with three values ends past the last column.
        {biff_record(kMulRk, cell_head(0, 16382).substr(0, 4) + le16(0) + rk_int(1) + le16(0) + rk_int(2) +
                                 le16(0) + rk_int(3) + le16(16384)),
         true},
        {biff_record(kNumber, cell_head(65535, 16383) + le64f(1)), false},
    };
    for (const auto& c : cases) {
        BiffBook book;
        book.sheets.push_back({"S", c.records});
        auto wb = open_stream(book.build());
        ASSERT_TRUE(wb);
        auto r = wb->read_sheet("S");
        if (c.fails) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, WorkbookErrorKind::Limit);
            EXPECT_EQ(r.error().text, "Xls error: a cell of sheet \"S\" lies beyond column 16384");
        } else {
            EXPECT_TRUE(r) << r.error().text;
        }
    }
}

TEST(XlsErrors, SheetsThatCannotBeReadFailWithTheirReason) {
    BiffBook book;
    book.sheets.push_back({"S", biff_record(kNumber, cell_head(0, 0) + le64f(1))});
    std::string stream = book.build();
    // Let the sheet's NUMBER record claim more bytes than the stream has.
    const std::size_t at = stream.rfind(std::string("\x03\x02", 2));
    stream.replace(at + 2, 2, le16(0x4000));
    auto wb = open_stream(stream);
    ASSERT_TRUE(wb);
    auto r = wb->read_sheet("S");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("Xls error: record 0x0203 at offset"), std::string::npos) << r.error().text;
    // An unknown sheet name fails that call only, with the name quoted in the message.
    auto missing = wb->read_sheet("Nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Xls error: no sheet named \"Nope\"");

    BiffBook lost;
    // An offset far past the stream stops the reader from finding the substream through its
    // recorded offset.
    lost.offset_error = 1'000'000;
    lost.sheets.push_back({"S", ""});
    std::string no_sub = lost.build();
    // Searching from byte 4 skips the globals' own BOF, so the cut falls at the sheet's BOF and
    // removes the whole sheet substream while its listing stays.
    no_sub.resize(no_sub.find(std::string("\x09\x08", 2), 4));  // drop the substream
    auto wb2 = open_stream(no_sub);
    ASSERT_TRUE(wb2);
    auto r2 = wb2->read_sheet("S");
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().text.find("has no records"), std::string::npos) << r2.error().text;
}

TEST(XlsContainer, FindsTheWorkbookStreamByNameInAnyCase) {
    BiffBook b8;
    b8.sheets.push_back({"S", biff_record(kNumber, cell_head(0, 0) + le64f(8))});
    BiffBook b5;
    b5.biff = 5;
    b5.sheets.push_back({"S", biff_record(kNumber, cell_head(0, 0) + le64f(5))});

    // The expected number tells which stream was read: 8 from the BIFF8 build, 5 from the BIFF5
    // build. Stream names are matched regardless of case, and when both "Book" and "Workbook"
    // exist the latter must win.
    const std::pair<std::vector<CfbStream>, double> cases[] = {
        {{{"Workbook", b8.build()}}, 8},
        {{{"BOOK", b8.build()}}, 8},
        {{{"book", b5.build()}}, 5},
        {{{"WORKBOOK", b8.build()}, {"SummaryInformation", "x"}}, 8},
        // Files saved for Excel 5 and 97 at once: the BIFF8 stream is the one to read.
        {{{"Book", b5.build()}, {"Workbook", b8.build()}}, 8},
    };
    for (const auto& [streams, value] : cases) {
        const std::string file = build_cfb(streams);
        auto wb = open_xls_memory(file);
        ASSERT_TRUE(wb) << wb.error().text;
        auto r = (*wb)->read_sheet("S");
        ASSERT_TRUE(r);
        EXPECT_EQ(cell_at(*r, 0, 0).number, value) << streams[0].name;
    }
}

TEST(XlsContainer, CompoundFilesWithoutAWorkbookStream) {
    // A valid compound file without any workbook stream is an error, not an empty workbook.
    auto plain = open_xls_memory(build_cfb({{"Data", "x"}}));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text, "Xls error: the compound file holds no Workbook stream");

    // The pair of EncryptionInfo and EncryptedPackage streams is reported as a password-protected
    // workbook with kind Encrypted.
    auto encrypted = open_xls_memory(build_cfb({{"EncryptionInfo", "i"}, {"EncryptedPackage", "p"}}));
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error().kind, WorkbookErrorKind::Encrypted);
    EXPECT_EQ(encrypted.error().text, "Xls error: Workbook is password protected");

    // Bytes that are not a compound file at all must still yield a Damaged error with the usual
    // prefix.
    auto junk = open_xls_memory("not a compound file at all");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind, WorkbookErrorKind::Damaged);
    EXPECT_EQ(junk.error().text.rfind("Xls error: ", 0), 0u) << junk.error().text;
}

TEST(XlsContainer, DamagedSectorChainsFailInsteadOfHanging) {
    BiffBook book;
    book.sheets.push_back({"S", biff_record(kNumber, cell_head(0, 0) + le64f(1))});
    const std::string stream = book.build();
    // Each mutation rewrites one FAT entry of the workbook stream's sector chain, indexed from its
    // first sector, so the chain loops, points outside the file, ends early or runs into a free
    // sector.
    const std::vector<std::function<void(CfbLayout&)>> damage = {
        [](CfbLayout& l) { l.fat[l.first_sector[0] + 3] = l.first_sector[0]; },  // a loop
        [](CfbLayout& l) { l.fat[l.first_sector[0] + 1] = 0x00FFFFFF; },         // beyond the file
        [](CfbLayout& l) { l.fat[l.first_sector[0]] = 0xFFFFFFFE; },             // chain ends too soon
        [](CfbLayout& l) { l.fat[l.first_sector[0] + 2] = 0xFFFFFFFF; },         // a free sector
    };
    // Every damaged layout must fail with the "Xls error: " prefix; a loop must not make the
    // reader walk forever.
    for (std::size_t i = 0; i < damage.size(); ++i) {
        auto wb = open_xls_memory(build_cfb({{"Workbook", stream}}, damage[i]));
        ASSERT_FALSE(wb) << i;
        EXPECT_EQ(wb.error().text.rfind("Xls error: ", 0), 0u) << wb.error().text;
    }
}

TEST(XlsFile, OpensFromDiskAndReportsMissingFiles) {
    TempDir dir;
    BiffBook book;
    book.sheets.push_back({"S", biff_record(kNumber, cell_head(0, 0) + le64f(4))});
    const std::string path = dir.file("book.xls");
    // The compound file is written to a real path so open_xls and both file probes run against
    // disk.
    std::ofstream(path, std::ios::binary) << build_cfb({{"Workbook", book.build()}});
    auto wb = open_xls(path);
    ASSERT_TRUE(wb) << wb.error().text;
    EXPECT_EQ(cell_at(*(*wb)->read_sheet("S"), 0, 0).number, 4);
    EXPECT_TRUE(has_ole2_signature(path));
    EXPECT_FALSE(is_encrypted_ooxml_package(path));

    auto missing = open_xls(dir.file("none.xls"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, WorkbookErrorKind::Io);
    // A missing file is an Io error whose text carries the operating system message and error
    // number.
    EXPECT_EQ(missing.error().text, "I/O error: No such file or directory (os error 2)");

    const std::string biff4 = dir.file("old.xls");
    // A bare BIFF stream, not wrapped in a compound file, is written to disk; open_xls still
    // reaches the version check and reports BIFF4.
    std::ofstream(biff4, std::ios::binary) << biff_record(0x0409, le16(0) + le16(0x10)) << biff_eof();
    auto old = open_xls(biff4);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().text, "Xls error: BIFF4 workbooks are not supported");
}

// Only a compound file holding both EncryptionInfo and EncryptedPackage counts as an encrypted
// OOXML package; one holding EncryptionInfo alone still has the OLE2 signature but is not one.
TEST(XlsFile, EncryptedOoxmlPackagesAreRecognised) {
    TempDir dir;
    const std::string enc = dir.file("enc.xlsx");
    std::ofstream(enc, std::ios::binary) << build_cfb({{"EncryptionInfo", "i"}, {"EncryptedPackage", "p"}});
    const std::string half = dir.file("half.xlsx");
    std::ofstream(half, std::ios::binary) << build_cfb({{"EncryptionInfo", "i"}});
    const std::string text = dir.file("text.xlsx");
    std::ofstream(text, std::ios::binary) << "PK not really";
    EXPECT_TRUE(is_encrypted_ooxml_package(enc));
    EXPECT_FALSE(is_encrypted_ooxml_package(half));
    EXPECT_FALSE(is_encrypted_ooxml_package(text));
    // A missing path answers false from both probes instead of raising an error.
    EXPECT_FALSE(is_encrypted_ooxml_package(dir.file("missing")));
    EXPECT_TRUE(has_ole2_signature(half));
    EXPECT_FALSE(has_ole2_signature(text));
    EXPECT_FALSE(has_ole2_signature(dir.file("missing")));
}

}  // namespace
}  // namespace corvane::wb
