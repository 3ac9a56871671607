/*
 * Tests the XLSX reader end to end. Each test builds a package's XML parts as strings, zips them
 * into a temporary directory with write_zip, opens the file and reads a sheet into a SheetRange.
 * It then checks cell kinds, texts, positions, or the text and kind of the error. package_entries
 * lays out a one-sheet workbook named S from a Package, and open_entries, read_ok, read_failure
 * and read_error wrap the open-then-read sequence most tests follow. Errors are mostly matched by
 * the start of their text, and CellPos values are zero-based, row first, then column.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "../../tools/dump/cell_text.hpp"
#include "workbook/formats.hpp"
#include "workbook/workbook.hpp"
#include "workbook/zip_fixture.hpp"

namespace corvane {
namespace {

using corvane::dump::cell_text;
using corvane::dump::range_texts;
using corvane::testing::TempDir;
using corvane::testing::write_zip;
using corvane::testing::ZipEntry;

// Transitional namespace URIs used to build every part; the strict-namespace test defines its own
// URIs instead.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkg = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends with a slash, because rels appends a short type name such as "worksheet" or "sharedStrings"
// to form each relationship Type.
constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Each item is {Id, type suffix, Target}, written in the given order; an empty list gives a
// Relationships element with no children.
std::string rels(const std::vector<std::array<std::string, 3>>& items) {
    std::string x = std::string("<Relationships xmlns=\"") + kPkg + "\">";
    for (const auto& [id, type, target] : items) {
        x += "<Relationship Id=\"" + id + "\" Type=\"" + kRelType + type + "\" Target=\"" + target + "\"/>";
    }
    return x + "</Relationships>";
}

// The argument goes verbatim between the sheetData tags, so it may hold rows, nothing, or
// deliberately broken markup.
std::string sheet_xml(const std::string& data) {
    return std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + data + "</sheetData></worksheet>";
}

// An empty shared_strings or styles member leaves that part and its workbook relationship out of
// the package entirely, so the reader sees a workbook without it.
struct Package {
    std::string sheet_data;      // inside <sheetData>
    std::string shared_strings;  // <si> items; no part when empty
    std::string styles;          // inside <styleSheet>; no part when empty
    // Pasted verbatim into the element, so an empty value yields a workbookPr with no attributes.
    std::string workbook_pr;     // attributes of <workbookPr>
};

// A one-sheet package named "S" in the usual layout.
std::vector<ZipEntry> package_entries(const Package& p) {
    // The worksheet relationship is always rId1; optional parts are appended below before this
    // list is turned into the workbook's rels part.
    std::vector<std::array<std::string, 3>> wb_rels = {{"rId1", "worksheet", "worksheets/sheet1.xml"}};
    // Order matters to callers: index 2 is always the sheet part, which tests replace or erase
    // through entries[2] and entries.begin() + 2.
    std::vector<ZipEntry> entries = {
        {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml",
         std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\"><workbookPr " +
             p.workbook_pr + "/><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/worksheets/sheet1.xml", sheet_xml(p.sheet_data)},
    };
    // Shared strings get rId2 and styles rId3, so both can appear together without clashing ids.
    if (!p.shared_strings.empty()) {
        wb_rels.push_back({"rId2", "sharedStrings", "sharedStrings.xml"});
        entries.push_back({"xl/sharedStrings.xml",
                           std::string("<sst xmlns=\"") + kMain + "\">" + p.shared_strings + "</sst>"});
    }
    if (!p.styles.empty()) {
        wb_rels.push_back({"rId3", "styles", "styles.xml"});
        entries.push_back({"xl/styles.xml",
                           std::string("<styleSheet xmlns=\"") + kMain + "\">" + p.styles + "</styleSheet>"});
    }
    // Built last so that it lists whichever optional relationships were added above.
    entries.push_back({"xl/_rels/workbook.xml.rels", rels(wb_rels)});
    return entries;
}

// A failed write_zip is reported but opening still goes ahead, so the test also shows the open
// failure that follows.
WorkbookResult<std::unique_ptr<Workbook>> open_entries(const TempDir& dir,
                                                       const std::vector<ZipEntry>& entries,
                                                       const std::string& name = "book.xlsx") {
    // Each call writes under the given TempDir; tests that loop over cases make a fresh TempDir
    // per case, so packages never overwrite each other.
    const std::string path = dir.file(name);
    EXPECT_TRUE(write_zip(path, entries));
    return open_workbook_file(path);
}

// Reads sheet `sheet` of the package; fails the test when it cannot.
SheetRange read_ok(const TempDir& dir, const std::vector<ZipEntry>& entries, const std::string& sheet = "S") {
    auto wb = open_entries(dir, entries);
    EXPECT_TRUE(wb) << (wb ? "" : wb.error().text);
    // On any failure a default SheetRange is returned after the expectation records the error
    // text, so the caller's own checks fail instead of dereferencing an error result.
    if (!wb) return {};
    auto range = read_sheet_range(**wb, sheet);
    EXPECT_TRUE(range) << (range ? "" : range.error().text);
    if (!range) return {};
    return std::move(*range);
}

// How opening the package or reading its sheet S fails; none when both work.
std::optional<WorkbookError> read_failure(const TempDir& dir, const std::vector<ZipEntry>& entries) {
    // An open failure wins over a read failure, and only the sheet named S is read.
    auto wb = open_entries(dir, entries);
    if (!wb) return wb.error();
    auto range = read_sheet_range(**wb, "S");
    if (!range) return range.error();
    return std::nullopt;
}

// "(read fine)" is the sentinel text tests compare against when the package is expected to read
// without error.
std::string read_error(const TempDir& dir, const std::vector<ZipEntry>& entries) {
    const auto failure = read_failure(dir, entries);
    return failure ? failure->text : std::string("(read fine)");
}

// row takes an index relative to the range's first row and fills one cell per column of the range;
// an empty result gives a default-constructed cell.
WorkbookCell only_cell(const SheetRange& range) {
    std::vector<WorkbookCell> cells;
    range.row(0, cells);
    return cells.empty() ? WorkbookCell{} : cells[0];
}

// Each case is a single cell at B2 of a package whose two shared strings are "first" and "second".
// For example t="s" with value 1 picks the second item, so indexes are zero-based; -2.5E3 prints
// as "-2500"; spaces around a number are accepted; an untyped cell whose value is not a number
// comes back as Text.
TEST(XlsxReader, CellTypes) {
    const struct {
        std::string cell;
        CellKind kind;
        std::string text;
    } cases[] = {
        {R"(<c r="B2"><v>3</v></c>)", CellKind::Float, "3"},
        {R"(<c r="B2" t="n"><v>-2.5E3</v></c>)", CellKind::Float, "-2500"},
        {R"(<c r="B2"><v> 0.1 </v></c>)", CellKind::Float, "0.1"},
        {R"(<c r="B2" t="s"><v>1</v></c>)", CellKind::Text, "second"},
        {R"(<c r="B2" t="str"><f>A1&amp;"x"</f><v>joined x</v></c>)", CellKind::Text, "joined x"},
        {R"(<c r="B2" t="inlineStr"><is><t>inline</t></is></c>)", CellKind::Text, "inline"},
        {R"(<c r="B2" t="inlineStr"><is><r><t>ru</t></r><r><t>ns</t></r></is></c>)", CellKind::Text, "runs"},
        {R"(<c r="B2" t="b"><v>1</v></c>)", CellKind::Boolean, "true"},
        {R"(<c r="B2" t="b"><v>0</v></c>)", CellKind::Boolean, "false"},
        {R"(<c r="B2" t="e"><v>#DIV/0!</v></c>)", CellKind::Error, "#ERROR(Div0)"},
        {R"(<c r="B2" t="e"><v>#N/A</v></c>)", CellKind::Error, "#ERROR(NA)"},
        {R"(<c r="B2" t="e"><v>#NAME?</v></c>)", CellKind::Error, "#ERROR(Name)"},
        {R"(<c r="B2" t="e"><v>#NULL!</v></c>)", CellKind::Error, "#ERROR(Null)"},
        {R"(<c r="B2" t="e"><v>#NUM!</v></c>)", CellKind::Error, "#ERROR(Num)"},
        {R"(<c r="B2" t="e"><v>#REF!</v></c>)", CellKind::Error, "#ERROR(Ref)"},
        {R"(<c r="B2" t="e"><v>#VALUE!</v></c>)", CellKind::Error, "#ERROR(Value)"},
        {R"(<c r="B2" t="e"><v>#GETTING_DATA</v></c>)", CellKind::Error, "#ERROR(GettingData)"},
        {R"(<c r="B2" t="d"><v>2021-03-14T10:20:30</v></c>)", CellKind::IsoDateTime, "2021-03-14T10:20:30"},
        {R"(<c r="B2"><v>not a number</v></c>)", CellKind::Text, "not a number"},
    };
    const std::string sst = "<si><t>first</t></si><si><t>second</t></si>";
    for (const auto& c : cases) {
        TempDir dir;
        // Package is filled positionally: sheet_data, shared_strings, styles, workbook_pr.
        SheetRange range = read_ok(dir, package_entries({c.cell, sst, "", ""}));
        ASSERT_EQ(range.stored_cells(), 1u) << c.cell;
        // B2 is column 1 of row 1 counting from zero, and the range starts at the only stored cell
        // rather than at A1.
        EXPECT_EQ(range.start(), (CellPos{1, 1})) << c.cell;
        const WorkbookCell cell = only_cell(range);
        EXPECT_EQ(cell.kind, c.kind) << c.cell;
        EXPECT_EQ(cell_text(cell), c.text) << c.cell;
    }
}

// Only B3, C3 and C4 hold values: A1 and Z900 carry only a style, B1 names a string type without a
// value, and D3 is an empty numeric value. The range therefore runs from B3, row 2 column 1, to
// C4, row 3 column 2, whatever the dimension element claims.
TEST(XlsxReader, CellsWithoutAValueDoNotCountAndDimensionIsNotTrusted) {
    TempDir dir;
    Package p;
    p.sheet_data = R"(<row r="1"><c r="A1" s="1"/><c r="B1" t="s"/></row>)"
                   R"(<row r="3"><c r="B3"><v>1</v></c><c r="C3" t="str"><v></v></c><c r="D3"><v/></c></row>)"
                   R"(<row r="4"><c r="C4" t="inlineStr"><is><t>x</t></is></c></row>)"
                   R"(<row r="900"><c r="Z900" s="2"/></row>)";
    auto entries = package_entries(p);
    // Rewrites the sheet part to add a dimension of A1:Z900, which the expected range ignores.
    entries[2].content = std::string("<worksheet xmlns=\"") + kMain +
                         "\"><dimension ref=\"A1:Z900\"/><sheetData>" + p.sheet_data +
                         "</sheetData></worksheet>";
    SheetRange range = read_ok(dir, entries);
    EXPECT_EQ(range.start(), (CellPos{2, 1}));
    EXPECT_EQ(range.end(), (CellPos{3, 2}));
    // A formula's empty-text result is a value; an empty <v/> of a number cell is not.
    EXPECT_EQ(range_texts(range), (std::vector<std::vector<std::string>>{{"1", ""}, {"", "x"}}));
    EXPECT_EQ(range.stored_cells(), 3u);
}

// The first row has no number, so it is row 1, and its unreferenced cells are A1 and B1. After C4
// the next cell is D4, and the following unnumbered row becomes row 5, so the range ends at row 4,
// column 3 counting from zero.
TEST(XlsxReader, RowsAndCellsWithoutReferencesFollowOnFromThePreviousOne) {
    TempDir dir;
    Package p;
    p.sheet_data = R"(<row><c><v>1</v></c><c><v>2</v></c></row>)"
                   R"(<row r="4"><c r="C4"><v>3</v></c><c><v>4</v></c></row>)"
                   R"(<row><c><v>5</v></c></row>)";
    SheetRange range = read_ok(dir, package_entries(p));
    EXPECT_EQ(range.start(), (CellPos{0, 0}));
    EXPECT_EQ(range.end(), (CellPos{4, 3}));
    const auto t = range_texts(range);
    EXPECT_EQ(t[0], (std::vector<std::string>{"1", "2", "", ""}));
    EXPECT_EQ(t[3], (std::vector<std::string>{"", "", "3", "4"}));
    EXPECT_EQ(t[4], (std::vector<std::string>{"5", "", "", ""}));
}

// The first item joins its two runs, keeping the preserved leading space, and drops the rPh
// reading and phoneticPr. In the second, _x000D__x000A_ becomes CR LF, _x005F_ turns into an
// underscore so the _x0041_ after it stays literal, the pair of escapes becomes one four-byte
// UTF-8 sequence, and _x12G4_ is left alone. The empty si yields "".
TEST(XlsxReader, SharedStringsJoinRunsAndLeaveOutPhoneticReadings) {
    TempDir dir;
    Package p;
    p.shared_strings =
        "<si><r><rPr><b/></rPr><t>日本</t></r><r><t xml:space=\"preserve\"> オラクル</t></r>"
        "<rPh sb=\"0\" eb=\"2\"><t>ニホン</t></rPh><phoneticPr fontId=\"1\"/></si>"
        "<si><t>line_x000D__x000A_break _x005F_x0041_ _xD835__xDC00_ _x12G4_</t></si>"
        "<si/>";
    p.sheet_data = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                   R"(<c r="C1" t="s"><v>2</v></c></row>)";
    SheetRange range = read_ok(dir, package_entries(p));
    const auto t = range_texts(range);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0][0], "日本 オラクル");
    EXPECT_EQ(t[0][1], "line\r\nbreak _x0041_ \xF0\x9D\x90\x80 _x12G4_");
    EXPECT_EQ(t[0][2], "");
}

// With two items the valid indexes are 0 and 1, so "2" is one past the end; the others are
// negative, not a number, and too large for any integer type.
TEST(XlsxReader, BadSharedStringIndexesFail) {
    for (const char* index : {"2", "-1", "x", "99999999999999999999"}) {
        TempDir dir;
        Package p;
        p.shared_strings = "<si><t>a</t></si><si><t>b</t></si>";
        p.sheet_data = std::string("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>") + index + "</v></c></row>";
        const std::string error = read_error(dir, package_entries(p));
        // rfind with position 0 can only match at the start, so comparing its result with 0 checks
        // a prefix.
        EXPECT_EQ(error.rfind("Xlsx error: shared string index", 0), 0u) << index << ": " << error;
    }
}

// A0 has row zero, 1A puts digits before letters, ten letters name a column far past the sheet,
// and the fourteen-digit row is far past it too.
TEST(XlsxReader, InvalidReferencesFail) {
    for (const char* cell :
         {R"(<c r="A0"><v>1</v></c>)", R"(<c r="1A"><v>1</v></c>)", R"(<c r="AAAAAAAAAA1"><v>1</v></c>)",
          R"(<c r="A99999999999999"><v>1</v></c>)"}) {
        TempDir dir;
        const std::string error =
            read_error(dir, package_entries({std::string("<row>") + cell + "</row>", "", "", ""}));
        EXPECT_EQ(error.rfind("Xlsx error: invalid cell reference", 0), 0u) << cell << ": " << error;
    }
    TempDir dir;
    const std::string error =
        read_error(dir, package_entries({R"(<row r="0"><c><v>1</v></c></row>)", "", "", ""}));
    // A row attribute of zero gets its own message, distinct from a bad cell reference.
    EXPECT_EQ(error.rfind("Xlsx error: invalid row number", 0), 0u) << error;
}

// 16 << 20 is 16777216 bytes. Text of exactly that length reads, and one byte more fails. Two runs
// that are each within the limit also fail once joined past it. The shared-string case names the
// item index in the message, and every failure is of kind Limit.
TEST(XlsxReader, ACellTextPastSixteenMebibytesFails) {
    const std::string limit(std::size_t{16} << 20, 'a');
    const std::string over = limit + "a";
    const std::string too_long = "Xlsx error: a cell's text is longer than 16777216 bytes";
    const struct {
        Package package;
        std::string error;  // empty: the sheet reads
    } cases[] = {
        {{R"(<row><c t="inlineStr"><is><t>)" + limit + "</t></is></c></row>", "", "", ""}, ""},
        {{R"(<row><c t="inlineStr"><is><t>)" + over + "</t></is></c></row>", "", "", ""}, too_long},
        {{R"(<row><c t="inlineStr"><is><r><t>)" + limit + "</t></r><r><t>a</t></r></is></c></row>", "", "",
          ""},
         too_long},
        {{R"(<row><c t="str"><v>)" + over + "</v></c></row>", "", "", ""}, too_long},
        {{R"(<row><c t="s"><v>0</v></c></row>)", "<si><t>" + over + "</t></si>", "", ""},
         "Xlsx error: shared string 0: a cell's text is longer than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Stored, not deflated: quick to write, and the zip reader's ratio test stays out of it.
        auto entries = package_entries(c.package);
        for (auto& e : entries) e.store = true;
        const auto failure = read_failure(dir, entries);
        // Mapping both sides onto the sentinel lets one comparison cover the cases that must read
        // and those that must fail with an exact message.
        EXPECT_EQ(failure ? failure->text : "(read fine)", c.error.empty() ? "(read fine)" : c.error);
        if (failure) {
            EXPECT_EQ(failure->kind, WorkbookErrorKind::Limit) << failure->text;
        }
    }
}

// The sheet holds 1048576 rows and 16384 columns. full_row fills A through XFD with unreferenced
// cells, so appending one more cell overflows, while XFD1048576, the last cell, and the unextended
// full row both read.
TEST(XlsxReader, PositionsPastTheSheetSizeFail) {
    std::string full_row = "<row>";
    for (int i = 0; i < 16384; ++i) full_row += "<c><v>1</v></c>";
    const struct {
        std::string rows;
        std::string error;  // its beginning; empty: the sheet reads
    } cases[] = {
        {R"(<row><c r="A2147483648"><v>1</v></c></row>)",
         "Xlsx error: invalid cell reference \"A2147483648\""},
        {R"(<row><c r="A1048577"><v>1</v></c></row>)", "Xlsx error: invalid cell reference \"A1048577\""},
        {R"(<row><c r="XFE1"><v>1</v></c></row>)", "Xlsx error: invalid cell reference \"XFE1\""},
        {R"(<row r="1048577"><c><v>1</v></c></row>)", "Xlsx error: invalid row number \"1048577\""},
        {R"(<row r="1048576"/><row><c><v>1</v></c></row>)", "Xlsx error: a row lies beyond row 1048576"},
        {full_row + "<c><v>1</v></c></row>", "Xlsx error: a cell lies beyond column 16384"},
        {R"(<row><c r="XFD1048576"><v>1</v></c></row>)", ""},
        {full_row + "</row>", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string error = read_error(dir, package_entries({c.rows, "", "", ""}));
        if (c.error.empty()) {
            EXPECT_EQ(error, "(read fine)") << c.rows.substr(0, 80);
        } else {
            // Only the start is compared, since the messages may carry more detail after it.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.rows.substr(0, 80) << ": " << error;
        }
    }
}

// s indexes cellXfs: id 14 and the custom yyyy-mm-dd are dates, [Red]0.00 and a quoted "day"
// literal are not, [h]:mm is a date marked as a duration, id 4 is a plain number, and s="99" has
// no entry, so the cell stays Float. Text under a date style stays Text. cellStyleXfs and dxfs do
// not affect cells, since s="0" stays Float, and the count attributes do not match the real item
// counts.
TEST(XlsxReader, StylesMakeDates) {
    TempDir dir;
    Package p;
    p.styles =
        R"(<numFmts count="99"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd"/>)"
        R"(<numFmt numFmtId="165" formatCode="[Red]0.00"/><numFmt numFmtId="166" formatCode="[h]:mm"/>)"
        R"(<numFmt numFmtId="167" formatCode="&quot;day&quot; 0"/></numFmts>)"
        R"(<cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>)"
        R"(<cellXfs count="1000000"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/>)"
        R"(<xf numFmtId="165"/><xf numFmtId="166"/><xf numFmtId="167"/><xf numFmtId="4"/></cellXfs>)"
        R"(<dxfs><dxf><numFmt numFmtId="168" formatCode="yyyy"/></dxf></dxfs>)";
    p.sheet_data =
        R"(<row r="1"><c r="A1" s="0"><v>44269</v></c><c r="B1" s="1"><v>44269</v></c>)"
        R"(<c r="C1" s="2"><v>44269.5</v></c><c r="D1" s="3"><v>44269</v></c>)"
        R"(<c r="E1" s="4"><v>1.25</v></c><c r="F1" s="5"><v>7</v></c><c r="G1" s="6"><v>8</v></c>)"
        R"(<c r="H1" s="99"><v>9</v></c><c r="I1" s="1" t="s"><v>0</v></c></row>)";
    p.shared_strings = "<si><t>text under a date style</t></si>";
    // The workbook's 1904 date system shows up as a flag on each date cell.
    p.workbook_pr = "date1904=\"1\"";
    SheetRange range = read_ok(dir, package_entries(p));
    std::vector<WorkbookCell> cells;
    range.row(0, cells);
    ASSERT_EQ(cells.size(), 9u);
    const CellKind expected[] = {CellKind::Float, CellKind::DateTime, CellKind::DateTime,
                                 CellKind::Float, CellKind::DateTime, CellKind::Float,
                                 CellKind::Float, CellKind::Float,    CellKind::Text};
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cells[i].kind, expected[i]) << i;
    // A date cell still prints as its raw serial number; the date meaning is carried by kind and
    // flags.
    EXPECT_EQ(cell_text(cells[2]), "44269.5");
    EXPECT_TRUE(cells[1].date1904);
    EXPECT_FALSE(cells[1].is_duration);
    EXPECT_TRUE(cells[4].is_duration);
}

// The workbook is found through the officeDocument relationship's absolute target, not a fixed
// path, and the extended-properties relationship is ignored. Sheet targets resolve against the
// workbook's folder custom/dir: ../sheets/a.xml gives custom/sheets/a.xml, ./z.xml gives
// custom/dir/z.xml, and /h.xml is taken from the package root.
TEST(XlsxReader, FindsTheWorkbookThroughRelationshipsAndListsSheetsInWorkbookOrder) {
    TempDir dir;
    const std::vector<ZipEntry> entries = {
        {"_rels/.rels", rels({{"rId9", "extended-properties", "docProps/app.xml"},
                              {"rId1", "officeDocument", "/custom/dir/book.xml"}})},
        {"custom/dir/book.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                                    "\"><sheets><sheet name=\"Zeta\" sheetId=\"2\" r:id=\"rB\"/>"
                                    "<sheet name=\"Hidden\" state=\"hidden\" sheetId=\"3\" r:id=\"rC\"/>"
                                    "<sheet name=\"Alpha\" sheetId=\"1\" r:id=\"rA\"/></sheets></workbook>"},
        {"custom/dir/_rels/book.xml.rels", rels({{"rA", "worksheet", "../sheets/a.xml"},
                                                 {"rB", "worksheet", "./z.xml"},
                                                 {"rC", "worksheet", "/h.xml"}})},
        {"custom/sheets/a.xml", sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")},
        {"custom/dir/z.xml", sheet_xml(R"(<row r="2"><c r="B2"><v>26</v></c></row>)")},
        {"h.xml", sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>hid</t></is></c></row>)")},
    };
    auto wb = open_entries(dir, entries);
    ASSERT_TRUE(wb) << wb.error().text;
    // Names follow the order of sheet elements, not sheetId, and the hidden sheet is listed like
    // any other.
    EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"Zeta", "Hidden", "Alpha"}));
    const struct {
        const char* sheet;
        const char* text;
    } expect[] = {{"Zeta", "26"}, {"Hidden", "hid"}, {"Alpha", "1"}};
    for (const auto& e : expect) {
        auto range = read_sheet_range(**wb, e.sheet);
        ASSERT_TRUE(range) << e.sheet << ": " << range.error().text;
        // Zeta's only cell is B2, yet it reads as a one-by-one range because the range starts at
        // its first stored cell.
        EXPECT_EQ(range_texts(*range), (std::vector<std::vector<std::string>>{{e.text}})) << e.sheet;
    }
    auto missing = read_sheet_range(**wb, "alpha");  // names match exactly
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text.rfind("Xlsx error: ", 0), 0u);
}

// Every element here uses a prefix bound to the strict namespaces, the workbook part begins with a
// byte order mark and has no workbookPr, and the shared strings part has a non-default name found
// only through its relationship.
TEST(XlsxReader, StrictNamespacesAndPrefixedElements) {
    TempDir dir;
    const std::string strict_main = "http://purl.oclc.org/ooxml/spreadsheetml/main";
    const std::string strict_rel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
    const std::vector<ZipEntry> entries = {
        {"_rels/.rels", std::string("<Relationships xmlns=\"") + kPkg + "\"><Relationship Id=\"r\" Type=\"" +
                            strict_rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "\xEF\xBB\xBF<x:workbook xmlns:x=\"" + strict_main + "\" xmlns:q=\"" + strict_rel +
             "\"><x:sheets><x:sheet name=\"P\" sheetId=\"1\" q:id=\"s1\"/></x:sheets></x:workbook>"},
        {"xl/_rels/workbook.xml.rels",
         std::string("<Relationships xmlns=\"") + kPkg + "\"><Relationship Id=\"s1\" Type=\"" + strict_rel +
             "/worksheet\" Target=\"worksheets/sheet.xml\"/><Relationship Id=\"s2\" Type=\"" + strict_rel +
             "/sharedStrings\" Target=\"strings.xml\"/></Relationships>"},
        {"xl/strings.xml", "<x:sst xmlns:x=\"" + strict_main + "\"><x:si><x:t>shared</x:t></x:si></x:sst>"},
        {"xl/worksheets/sheet.xml",
         "<x:worksheet xmlns:x=\"" + strict_main +
             "\"><x:sheetData><x:row><x:c t=\"s\"><x:v>0</x:v></x:c><x:c t=\"inlineStr\">"
             "<x:is><x:t>in</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>"},
    };
    SheetRange range = read_ok(dir, entries, "P");
    EXPECT_EQ(range_texts(range), (std::vector<std::vector<std::string>>{{"shared", "in"}}));
}

// The second row and its cell are in another namespace, so neither counts: one stored cell, and
// the range ends at A1.
TEST(XlsxReader, ElementsOfOtherNamespacesAreNotCells) {
    TempDir dir;
    Package p;
    p.sheet_data = R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
                   R"(<o:row xmlns:o="urn:other" r="5"><o:c r="E5"><o:v>2</o:v></o:c></o:row>)";
    SheetRange range = read_ok(dir, package_entries(p));
    EXPECT_EQ(range.stored_cells(), 1u);
    EXPECT_EQ(range.end(), (CellPos{0, 0}));
}

// Only the two cells at opposite corners are stored, though the range spans the whole sheet.
// Asking for the last row still yields a cell for every one of its 16384 columns, with the value
// in the final one.
TEST(XlsxReader, HugeReferencesAreStoredSparsely) {
    TempDir dir;
    Package p;
    p.sheet_data = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>)"
                   R"(<row r="1048576"><c r="XFD1048576" t="inlineStr"><is><t>z</t></is></c></row>)";
    SheetRange range = read_ok(dir, package_entries(p));
    EXPECT_EQ(range.start(), (CellPos{0, 0}));
    EXPECT_EQ(range.end(), (CellPos{1048575, 16383}));
    EXPECT_EQ(range.stored_cells(), 2u);
    std::vector<WorkbookCell> cells;
    range.row(1048575, cells);
    ASSERT_EQ(cells.size(), 16384u);
    EXPECT_EQ(cell_text(cells.back()), "z");
}

// ru_maxrss is the peak resident size so far, so differences between two calls measure growth of
// that peak, not current use.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One shared string of 1 MiB is used in 1500 rows. Keeping a copy per use would need about 1.5 GB,
// so a peak growth under 200 MiB shows the rows share one stored text, while each cell still
// reports the full length.
TEST(XlsxReader, ASharedStringIsStoredOnceHoweverOftenItIsUsed) {
    TempDir dir;
    Package p;
    const std::string big(1 << 20, 'q');
    p.shared_strings = "<si><t>" + big + "</t></si>";
    std::string data;
    constexpr int kRows = 1500;  // 1.5 GB if every use copied the text
    for (int r = 1; r <= kRows; ++r) {
        data += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
    }
    p.sheet_data = data;
    const auto entries = package_entries(p);
    // Taken after the package strings are built, so their memory is already in the baseline and
    // only the reading is measured.
    const long before = max_rss_kib();
    SheetRange range = read_ok(dir, entries);
    // The reading is divided by 1024 to give the growth in MiB, the unit of the bound checked
    // below.
    const long grown_mib = (max_rss_kib() - before) / 1024;
    EXPECT_EQ(range.stored_cells(), static_cast<std::size_t>(kRows));
    std::vector<WorkbookCell> cells;
    range.row(kRows - 1, cells);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].text.size(), big.size());
    EXPECT_LT(grown_mib, 200);
}

// A DOCTYPE with nested entity definitions is placed before the sheet part's content; opening
// succeeds and reading the sheet is refused outright, not by expanding the entities.
TEST(XlsxReader, RefusesDocumentTypeDeclarations) {
    TempDir dir;
    auto entries = package_entries({R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "", "", ""});
    entries[2].content =
        "<!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
        entries[2].content;
    const std::string error = read_error(dir, entries);
    EXPECT_NE(error.find("document type declarations are not allowed"), std::string::npos) << error;
    EXPECT_EQ(error.rfind("Xlsx error: ", 0), 0u);
}

// Every case must fail at open with an "Xlsx error: " prefix and the given detail. kind defaults
// to Damaged, so only the password-protected entry states Encrypted.
TEST(XlsxReader, BrokenPackagesFailWithXlsxErrors) {
    const struct {
        const char* what;
        std::vector<ZipEntry> entries;
        const char* detail;
        WorkbookErrorKind kind = WorkbookErrorKind::Damaged;
    } cases[] = {
        {"no workbook part",
         {{"_rels/.rels", rels({{"rId1", "officeDocument", "xl/none.xml"}})}},
         "the package has no workbook part"},
        {"malformed workbook",
         {{"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
          {"xl/workbook.xml", "<workbook"}},
         "malformed XML in xl/workbook.xml"},
        {"malformed relationships", {{"_rels/.rels", "<Relationships"}}, "malformed XML in _rels/.rels: "},
        {"encrypted relationships",
         {{"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}}), false, "pw"}},
         "cannot open zip entry _rels/.rels: No password provided",
         WorkbookErrorKind::Encrypted},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto wb = open_entries(dir, c.entries);
        ASSERT_FALSE(wb) << c.what;
        EXPECT_EQ(wb.error().text.rfind("Xlsx error: ", 0), 0u) << c.what;
        EXPECT_NE(wb.error().text.find(c.detail), std::string::npos) << c.what << ": " << wb.error().text;
        EXPECT_EQ(wb.error().kind, c.kind) << c.what;
    }

    // A sheet whose part is missing is listed, and fails only when read.
    TempDir dir;
    // Erasing index 2 drops the sheet part but keeps its relationship, so the sheet is still
    // listed and fails only when read.
    auto entries = package_entries({"", "", "", ""});
    entries.erase(entries.begin() + 2);
    auto wb = open_entries(dir, entries);
    ASSERT_TRUE(wb) << wb.error().text;
    EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{"S"});
    auto range = read_sheet_range(**wb, "S");
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().text.rfind("Xlsx error: ", 0), 0u);
}

// The flag stops the reader wherever it is, and its failure says it was cancelled, not damaged.
TEST(XlsxReader, TheCancelFlagStopsOpeningAndReadingAsCancelled) {
    // The first open already has the flag set, so it stops at the first zip entry it reads, the
    // package relationships, and reports Cancelled rather than Damaged.
    TempDir dir;
    const std::string path = dir.file("book.xlsx");
    ASSERT_TRUE(write_zip(path, package_entries({R"(<row r="1"><c r="A1"><v>5</v></c></row>)", "", "", ""})));
    std::atomic<bool> cancel{true};
    auto stopped = wb::open_xlsx(path, &cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, WorkbookErrorKind::Cancelled);
    EXPECT_EQ(stopped.error().text, "Xlsx error: reading zip entry _rels/.rels was cancelled");

    // The second open runs with the flag clear and succeeds; setting the flag afterwards still
    // stops the sheet read, so the workbook keeps watching the same flag after opening.
    cancel = false;
    auto wb = wb::open_xlsx(path, &cancel);
    ASSERT_TRUE(wb) << wb.error().text;
    cancel = true;
    auto range = (*wb)->read_sheet("S");
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().kind, WorkbookErrorKind::Cancelled);
    EXPECT_EQ(range.error().text.rfind("Xlsx error: reading zip entry ", 0), 0u) << range.error().text;
}

// The file has an .xlsm name and an extra part whose bytes are not a real project; the sheet reads
// normally, so that part is never needed.
TEST(XlsxReader, AMacroPartIsNotNeeded) {
    TempDir dir;
    auto entries = package_entries({R"(<row r="1"><c r="A1"><v>5</v></c></row>)", "", "", ""});
    entries.push_back({"xl/vbaProject.bin", std::string("\xD0\xCF\x11\xE0 not really a project", 26)});
    const std::string path = dir.file("m.xlsm");
    ASSERT_TRUE(write_zip(path, entries));
    auto wb = open_workbook_file(path);
    ASSERT_TRUE(wb) << wb.error().text;
    auto range = read_sheet_range(**wb, "S");
    ASSERT_TRUE(range);
    EXPECT_EQ(range_texts(*range), (std::vector<std::vector<std::string>>{{"5"}}));
}

}  // namespace
}  // namespace corvane
