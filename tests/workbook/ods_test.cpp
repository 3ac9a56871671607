/*
 * Builds small .ods packages in a temporary directory and checks what the reader makes of them.
 * content() wraps table markup in a document with the needed namespace declarations, table() wraps
 * rows, package() adds the mimetype entry, and open_entries() writes the zip as book.ods and opens
 * it; read_sheet() and read_ok() then read the sheet called "S". Each test feeds raw XML fragments
 * through this chain and compares kinds, texts, positions, stored-cell counts or error messages
 * and kinds.
 */
#include <gtest/gtest.h>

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

using Rows = std::vector<std::vector<std::string>>;

// Declares the office, table, text, calcext and draw prefixes once, so the fragments in the tests
// can use them bare.
std::string content(const std::string& tables) {
    return "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\">"
           "<office:body><office:spreadsheet>" +
           tables + "</office:spreadsheet></office:body></office:document-content>";
}

// The name is inserted into the attribute as given, so it must not contain quotes, ampersands or
// '<'.
std::string table(const std::string& name, const std::string& rows) {
    return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

std::vector<ZipEntry> package(const std::string& tables) {
    return {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
            {"content.xml", content(tables)}};
}

// Every call writes book.ods at the same path in `dir`, so a second call in one directory replaces
// the first package. EXPECT is used rather than ASSERT because an ASSERT cannot return from a
// function that returns a value.
WorkbookResult<std::unique_ptr<Workbook>> open_entries(const TempDir& dir,
                                                       const std::vector<ZipEntry>& entries) {
    const std::string path = dir.file("book.ods");
    EXPECT_TRUE(write_zip(path, entries));
    return open_workbook_file(path);
}

WorkbookResult<SheetRange> read_sheet(const TempDir& dir, const std::string& rows) {
    auto wb = open_entries(dir, package(table("S", rows)));
    // An opening error is passed on unchanged, so a test sees open and read failures through one
    // result.
    if (!wb) return unexpected(wb.error());
    return read_sheet_range(**wb, "S");
}

// On failure the test is marked failed and an empty SheetRange comes back, letting the caller's
// checks run and fail on their own; the ternary keeps error() from being read when the range is
// fine.
SheetRange read_ok(const TempDir& dir, const std::string& rows) {
    auto range = read_sheet(dir, rows);
    EXPECT_TRUE(range) << (range ? "" : range.error().text);
    return range ? std::move(*range) : SheetRange{};
}

// Each case is the rest of a table-cell start tag: its attributes, the closing '>' and the
// content. Value attributes decide the result, not the displayed paragraph, so "3,00" reads as 3
// and a string-value attribute beats the shown text. The two error cells are marked by a 1/0
// formula and by calcext:value-type, while a string formula whose result reads "#N/A" stays text.
TEST(OdsReader, ValueTypes) {
    const struct {
        std::string cell;
        CellKind kind;
        std::string text;
    } cases[] = {
        {R"(office:value-type="float" office:value="3"><text:p>3,00</text:p>)", CellKind::Float, "3"},
        {R"(office:value-type="float" office:value="-0.125"><text:p>x</text:p>)", CellKind::Float, "-0.125"},
        {R"(office:value-type="percentage" office:value="0.25"><text:p>25%</text:p>)", CellKind::Float,
         "0.25"},
        {R"(office:value-type="currency" office:currency="EUR" office:value="12.5"><text:p>€12.50</text:p>)",
         CellKind::Float, "12.5"},
        {R"(office:value-type="date" office:date-value="2014-11-11"><text:p>11.11.14</text:p>)",
         CellKind::IsoDateTime, "2014-11-11"},
        {R"(office:value-type="date" office:date-value="2008-02-18T09:37:57"><text:p>x</text:p>)",
         CellKind::IsoDateTime, "2008-02-18T09:37:57"},
        {R"(office:value-type="time" office:time-value="PT288H00M00S"><text:p>288:00</text:p>)",
         CellKind::IsoDuration, "PT288H00M00S"},
        {R"(office:value-type="boolean" office:boolean-value="true"><text:p>WAHR</text:p>)",
         CellKind::Boolean, "true"},
        {R"(office:value-type="boolean" office:boolean-value="false"><text:p>FALSCH</text:p>)",
         CellKind::Boolean, "false"},
        {R"(office:value-type="string"><text:p>plain</text:p>)", CellKind::Text, "plain"},
        {R"(office:value-type="string" office:string-value="from attribute"><text:p>shown</text:p>)",
         CellKind::Text, "from attribute"},
        {R"(><text:p>no value type</text:p>)", CellKind::Text, "no value type"},
        {R"(table:formula="of:=1/0" office:value-type="float" office:value="0"><text:p>#DIV/0!</text:p>)",
         CellKind::Error, "#ERROR(Div0)"},
        {R"(office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#N/A</text:p>)",
         CellKind::Error, "#ERROR(NA)"},
        {R"(table:formula="of:=&quot;#N/A&quot;" office:value-type="string"><text:p>#N/A</text:p>)",
         CellKind::Text, "#N/A"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The case cell comes second in the second row, after empty cells in both rows, so it must
        // land at {1, 1}, that is B2, with nothing else stored.
        const std::string rows =
            "<table:table-row><table:table-cell/></table:table-row><table:table-row><table:table-cell/>"
            "<table:table-cell " +
            c.cell + "</table:table-cell></table:table-row>";
        SheetRange range = read_ok(dir, rows);
        ASSERT_EQ(range.stored_cells(), 1u) << c.cell;
        EXPECT_EQ(range.start(), (CellPos{1, 1})) << c.cell;
        std::vector<WorkbookCell> cells;
        range.row(0, cells);
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0].kind, c.kind) << c.cell;
        EXPECT_EQ(cell_text(cells[0]), c.text) << c.cell;
    }
}

// Paragraphs join with "\n" and an empty one leaves an empty line; text:s adds text:c spaces or
// one, text:tab a tab and text:line-break a newline; spans and links keep their text; annotation
// and draw:frame text is left out; literal runs of spaces, tabs and newlines shrink to one space
// each, keeping the single spaces at both ends.
TEST(OdsReader, ParagraphsSpacesAndNestedText) {
    TempDir dir;
    SheetRange range = read_ok(
        dir,
        "<table:table-row>"
        R"(<table:table-cell office:value-type="string"><text:p>one</text:p><text:p/><text:p>three</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="3"/>b<text:s/>c<text:tab/>d<text:line-break/>e</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="string"><text:p>x <text:span>bold <text:a>link</text:a></text:span>!</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="string"><office:annotation><text:p>a comment</text:p></office:annotation><text:p>shown</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="string"><text:p>  runs  of
 white	space </text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="string"><draw:frame><text:p>shape text</text:p></draw:frame><text:p>cell</text:p></table:table-cell>)"
        "</table:table-row>");
    EXPECT_EQ(
        range_texts(range),
        (Rows{{"one\n\nthree", "a   b c\td\ne", "x bold link!", "shown", " runs of white space ", "cell"}}));
}

// Empty cells and rows only move the position, so 3 rows of empty cells and then 2 empty cells put
// the one value at {3, 2}, that is C4. The empty repeats after it, up to a count too large for 64
// bits, neither widen the range nor make the read fail.
TEST(OdsReader, EmptyRepeatsCostNothing) {
    TempDir dir;
    // Looping over these repeats would not end in any test's lifetime.
    SheetRange range = read_ok(
        dir,
        R"(<table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="1000000000"/></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="float" office:value="7"/>)"
        R"(<table:table-cell table:number-columns-repeated="4000000000"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="2000000000"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="99999999999999999999999"><table:table-cell/></table:table-row>)");
    EXPECT_EQ(range.stored_cells(), 1u);
    EXPECT_EQ(range.start(), (CellPos{3, 2}));
    EXPECT_EQ(range.end(), (CellPos{3, 2}));
}

// A repeated cell with a value is stored at every position it covers: 3 rows of 2 + 1 + 1 cells
// give 12 stored cells.
TEST(OdsReader, RepeatedCellsWithValuesExpand) {
    TempDir dir;
    SheetRange range = read_ok(
        dir,
        R"(<table:table-row table:number-rows-repeated="3">)"
        R"(<table:table-cell office:value-type="string" table:number-columns-repeated="2"><text:p>same</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="date" office:date-value="2020-01-02"/>)"
        R"(<table:table-cell office:value-type="float" office:value="1.5"/></table:table-row>)");
    EXPECT_EQ(range.stored_cells(), 12u);
    const std::vector<std::string> row = {"same", "same", "2020-01-02", "1.5"};
    EXPECT_EQ(range_texts(range), (Rows{row, row, row}));
}

// Expanding these would store 1,000,000 rows × 1000 columns = 1e9 values, far above the
// 50,000,000-cell budget, and the failure is classed as Limit rather than as damage.
TEST(OdsReader, ExpansionPastTheCellBudgetFails) {
    TempDir dir;
    auto range = read_sheet(
        dir,
        R"(<table:table-row table:number-rows-repeated="1000000">)"
        R"(<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="1000"/></table:table-row>)");
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().text, "Ods error: the sheet holds more than 50000000 cells");
    EXPECT_EQ(range.error().kind, WorkbookErrorKind::Limit);
}

TEST(OdsReader, ValuesBeyondThePositionLimitsFail) {
    // `one` is an unclosed start tag, so a case can add attributes to it; `value` closes it as an
    // empty cell element.
    const std::string one = R"(<table:table-cell office:value-type="float" office:value="1")";
    const std::string value = one + "/>";
    const std::string row = "<table:table-row>" + value + "</table:table-row>";
    const auto empty_rows = [](const char* n) {
        return std::string(R"(<table:table-row table:number-rows-repeated=")") + n +
               R"("><table:table-cell/></table:table-row>)";
    };
    const auto empty_cells = [](const char* n) {
        return std::string(R"(<table:table-cell table:number-columns-repeated=")") + n + R"("/>)";
    };
    // Repeat counts set the position before the value: 16384 empty cells put it at column index
    // 16384, one past the last allowed, while 1048575 empty rows plus 16383 empty cells put it
    // exactly at XFD1048576, which reads. A repeated value fails once any copy passes the edge, a
    // count of 2147483648 gives the same message, and empty rows past the last row do not fail.
    const struct {
        std::string rows;
        std::string error;  // empty: the sheet reads
    } cases[] = {
        {"<table:table-row>" + empty_cells("16384") + value + "</table:table-row>",
         "Ods error: a cell with a value lies beyond column 16384"},
        {"<table:table-row>" + empty_cells("16383") + one +
             R"( table:number-columns-repeated="2"/></table:table-row>)",
         "Ods error: a cell with a value lies beyond column 16384"},
        {empty_rows("1048576") + row, "Ods error: a row with values lies beyond row 1048576"},
        {empty_rows("2147483648") + row, "Ods error: a row with values lies beyond row 1048576"},
        {empty_rows("1048575") + R"(<table:table-row table:number-rows-repeated="2">)" + value +
             "</table:table-row>",
         "Ods error: a row with values lies beyond row 1048576"},
        {empty_rows("1048575") + "<table:table-row>" + empty_cells("16383") + value + "</table:table-row>",
         ""},
        // The empty rows that writers add up to the end of the sheet are no values.
        {row + empty_rows("1048575") + empty_rows("5"), ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto range = read_sheet(dir, c.rows);
        if (c.error.empty()) {
            EXPECT_TRUE(range) << c.rows.substr(0, 120) << ": " << range.error().text;
        } else {
            ASSERT_FALSE(range) << c.rows.substr(0, 120);
            EXPECT_EQ(range.error().text, c.error);
        }
    }
}

// A cell spanning two columns is followed by the covered cell it hides, which keeps column B as an
// empty position, so "after" lands in C. A covered cell with its own value is still read, giving
// "4" in D.
TEST(OdsReader, CoveredCellsTakeTheirPositions) {
    TempDir dir;
    SheetRange range = read_ok(
        dir,
        "<table:table-row>"
        R"(<table:table-cell table:number-columns-spanned="2" office:value-type="string"><text:p>merged</text:p></table:table-cell>)"
        R"(<table:covered-table-cell/><table:table-cell office:value-type="string"><text:p>after</text:p></table:table-cell>)"
        R"(<table:covered-table-cell office:value-type="float" office:value="4"/>)"
        "</table:table-row>");
    EXPECT_EQ(range_texts(range), (Rows{{"merged", "", "after", "4"}}));
}

// A table nested inside a cell is neither a sheet nor part of the cell: its text stays out of
// "outer" and reading "sub" fails. Sheets keep document order, and a table without rows is a sheet
// with an empty range.
TEST(OdsReader, SheetsInOrderWithNestedTablesIgnored) {
    TempDir dir;
    const std::string cell_with_subtable =
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p>outer</text:p>)"
        R"(<table:table table:name="sub"><table:table-row><table:table-cell office:value-type="string"><text:p>inner</text:p></table:table-cell></table:table-row></table:table>)"
        R"(</table:table-cell></table:table-row>)";
    auto wb = open_entries(
        dir,
        package(
            table("Second", cell_with_subtable) + table("Empty", "") +
            table(
                "Third",
                R"(<table:table-row><table:table-cell office:value-type="float" office:value="3"/></table:table-row>)")));
    ASSERT_TRUE(wb) << wb.error().text;
    EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"Second", "Empty", "Third"}));
    auto second = read_sheet_range(**wb, "Second");
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(range_texts(*second), (Rows{{"outer"}}));
    auto empty = read_sheet_range(**wb, "Empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto third = read_sheet_range(**wb, "Third");
    ASSERT_TRUE(third);
    EXPECT_EQ(range_texts(*third), (Rows{{"3"}}));
    auto unknown = read_sheet_range(**wb, "sub");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text.rfind("Ods error: ", 0), 0u);
}

// Cases default to the Damaged kind. A manifest entry marking content.xml as encrypted must give
// the Encrypted kind; a missing content.xml, truncated XML and any DOCTYPE, even one declaring a
// harmless entity, fail as Damaged. Messages are matched as prefixes, and all of them start "Ods
// error" although only one package has a mimetype entry.
TEST(OdsReader, EncryptedAndBrokenPackages) {
    const std::string encrypted_manifest =
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry "
        "manifest:full-path=\"content.xml\"><manifest:encryption-data/></manifest:file-entry>"
        "</manifest:manifest>";
    const struct {
        const char* what;
        std::vector<ZipEntry> entries;
        const char* text;
        WorkbookErrorKind kind = WorkbookErrorKind::Damaged;
    } cases[] = {
        {"encrypted",
         {{"META-INF/manifest.xml", encrypted_manifest}, {"content.xml", "\x01\x02 ciphertext"}},
         "Ods error: Workbook is password protected",
         WorkbookErrorKind::Encrypted},
        {"no content",
         {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}},
         "Ods error: the package has no content.xml"},
        {"bad xml", {{"content.xml", "<office:document-content"}}, "Ods error: malformed XML in content.xml"},
        {"doctype",
         {{"content.xml", "<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>"}},
         "Ods error: malformed XML in content.xml: document type declarations are not allowed"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto wb = open_entries(dir, c.entries);
        ASSERT_FALSE(wb) << c.what;
        EXPECT_EQ(wb.error().text.rfind(c.text, 0), 0u) << c.what << ": " << wb.error().text;
        EXPECT_EQ(wb.error().kind, c.kind) << c.what;
    }
}

// A single text:s asking for 4,000,000,000 spaces must fail as exceeding the cell-text limit, with
// the Limit kind, instead of being read.
TEST(OdsReader, OverlongCellTextFails) {
    TempDir dir;
    auto range = read_sheet(
        dir,
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p><text:s text:c="4000000000"/></text:p></table:table-cell></table:table-row>)");
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().text.rfind("Ods error: a cell's text is longer than", 0), 0u)
        << range.error().text;
    EXPECT_EQ(range.error().kind, WorkbookErrorKind::Limit);
}

}  // namespace
}  // namespace corvane
