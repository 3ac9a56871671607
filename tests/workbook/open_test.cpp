/*
 * Checks how open_workbook_file picks a reader from the path's extension. A known lower-case
 * extension sends the file to that one reader. Other spellings, or no extension, make it try the
 * readers in turn, and it fails with "Cannot detect file format" when none accepts the file.
 * Fixtures are copied into a TempDir under new names, so the same bytes can be tried under
 * different extensions. The generated fixtures hold the same data in each format, so one expected
 * table serves every reader, compared through the dump tool's text helpers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../tools/dump/cell_text.hpp"
#include "workbook/workbook.hpp"
#include "workbook/zip_fixture.hpp"

namespace corvane {
namespace {

using corvane::dump::cell_text;
using corvane::dump::range_texts;
using corvane::testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

const std::string kFixtures = std::string(CORVANE_FIXTURES_DIR) + "/workbook/";
const std::string kCorpus = std::string(CORVANE_CORPUS_DIR) + "/";

// Copies a fixture into the temporary directory under a new name and returns its path. copy_file
// with default options throws if the target already exists, so each name within one test must be
// distinct.
std::string copy_as(const TempDir& dir, const std::string& from, const std::string& name) {
    const std::string to = dir.file(name);
    std::filesystem::copy_file(from, to);
    return to;
}

// The error text carries the OS message and error number. Opening a directory is also an I/O
// error, not a format error, even though its .ods name would pick a reader.
TEST(OpenWorkbook, FilesThatCannotBeReadGiveTheSystemError) {
    TempDir dir;
    auto missing = open_workbook_file(dir.file("missing.xlsx"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, WorkbookErrorKind::Io);
    EXPECT_EQ(missing.error().text, "I/O error: No such file or directory (os error 2)");

    std::filesystem::create_directory(dir.file("folder.ods"));
    auto folder = open_workbook_file(dir.file("folder.ods"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, WorkbookErrorKind::Io);
    EXPECT_EQ(folder.error().text, "I/O error: Is a directory (os error 21)");
}

TEST(OpenWorkbook, TheExtensionAsWrittenPicksTheReader) {
    TempDir dir;
    // An .ods under an .xlsx name goes to the xlsx reader only, and fails there.
    auto wrong = open_workbook_file(copy_as(dir, kFixtures + "mixed.ods", "mixed.xlsx"));
    ASSERT_FALSE(wrong);
    // rfind at position 0 checks only that the text starts with the xlsx reader's prefix, whatever
    // detail that reader adds after it.
    EXPECT_EQ(wrong.error().text.rfind("Xlsx error: ", 0), 0u) << wrong.error().text;

    auto xlsm = open_workbook_file(kFixtures + "mixed.xlsm");
    ASSERT_TRUE(xlsm) << xlsm.error().text;
    EXPECT_EQ((*xlsm)->sheet_names(), (std::vector<std::string>{"Contacts", "Notes"}));
}

TEST(OpenWorkbook, OtherSpellingsTryEveryReaderInTurn) {
    TempDir dir;
    const struct {
        std::string from;
        std::string name;
    } readable[] = {
        {kFixtures + "mixed.xlsx", "UPPER.XLSX"},
        {kFixtures + "mixed.ods", "upper.ODS"},
        {kFixtures + "mixed.xlsm", "odd.Xlsm"},
        {kFixtures + "mixed.ods", "no_extension"},
    };
    // Each copy keeps the fixture's bytes, so every spelling must still find Contacts and Notes,
    // including the .ods content under a name with no extension at all.
    for (const auto& r : readable) {
        auto wb = open_workbook_file(copy_as(dir, r.from, r.name));
        ASSERT_TRUE(wb) << r.name << ": " << wb.error().text;
        EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"Contacts", "Notes"})) << r.name;
    }

    // An upper-case .XLS whose content no reader accepts ends in the generic detection error, not
    // in an Xls error.
    const std::string garbage = dir.file("garbage.XLS");
    corvane::testing::write_file(garbage, "neither a zip nor an OLE2 file");
    auto unknown = open_workbook_file(garbage);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text, "Cannot detect file format");

    // A reader that finds the file protected says so, whichever reader it is.
    const struct {
        const char* from;
        const char* name;
        const char* text;
    } locked[] = {
        {"encrypted/protected_passtika.xlsx", "LOCKED.XLSX", "Xls error: Workbook is password protected"},
        {"encrypted/encrypted.xlsb", "LOCKED.XLSB", "Xls error: Workbook is password protected"},
        {"encrypted/password.xls", "LOCKED.Xls", "Xls error: Workbook is password protected"},
        {"encrypted/libre_office_spreadsheet_pw_hello.ods", "LOCKED.ODS",
         "Ods error: Workbook is password protected"},
    };
    // Under these spellings, the encrypted .xlsx and .xlsb contents are reported by the Xls
    // reader, not by the reader their own format names. The protected .ods is still reported by
    // the Ods reader.
    for (const auto& l : locked) {
        auto wb = open_workbook_file(copy_as(dir, kCorpus + l.from, l.name));
        ASSERT_FALSE(wb) << l.name;
        EXPECT_EQ(wb.error().text, l.text) << l.name;
    }
}

// The generated fixtures hold the same data in every format.
TEST(OpenWorkbook, MixedFixtureReadsAlikeInXlsxXlsmAndOds) {
    // Numbers, booleans and the date come back as the texts cell_text gives them. The blank fourth
    // row stays as six empty strings, and the 21-digit score is printed in full.
    const Rows contacts = {
        {"id", "name", "email", "score", "active", "joined"},
        {"1", "Zoë Ångström", "zoe@example.com", "3.5", "true", "44269"},
        {"2", "Łukasz Żółć", "LUKASZ@EXAMPLE.ORG", "-42", "false", ""},
        {"", "", "", "", "", ""},
        {"3", "東京 太郎", "taro@example.jp", "0.1", "true", ""},
        {"1234567890", "emoji 😀 name", "", "100000000000000000000", "", ""},
    };
    for (const char* name : {"mixed.xlsx", "mixed.xlsm", "mixed.ods"}) {
        auto wb = open_workbook_file(kFixtures + name);
        ASSERT_TRUE(wb) << name << ": " << wb.error().text;
        EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"Contacts", "Notes"})) << name;
        auto range = read_sheet_range(**wb, "Contacts");
        ASSERT_TRUE(range) << name << ": " << range.error().text;
        // The table sits at C3, so zero-based it runs from row 2, column 2 to row 7, column 7: six
        // rows of six columns, matching contacts.
        EXPECT_EQ(range->start(), (CellPos{2, 2})) << name;
        EXPECT_EQ(range->end(), (CellPos{7, 7})) << name;
        EXPECT_EQ(range_texts(*range), contacts) << name;

        std::vector<WorkbookCell> row;
        // row takes an offset from the range's first row, so 1 is the first data row under the
        // header. Its id is a Float cell and its active flag a Boolean, not texts.
        range->row(1, row);
        EXPECT_EQ(row[0].kind, CellKind::Float) << name;
        EXPECT_EQ(row[4].kind, CellKind::Boolean) << name;

        auto notes = read_sheet_range(**wb, "Notes");
        ASSERT_TRUE(notes) << name;
        EXPECT_EQ(range_texts(*notes), (Rows{{"note"}, {"second sheet"}})) << name;
    }
    // openpyxl marks the date with a date format, so that reader sees a date cell.
    auto wb = open_workbook_file(kFixtures + "mixed.xlsx");
    ASSERT_TRUE(wb);
    auto range = read_sheet_range(**wb, "Contacts");
    ASSERT_TRUE(range);
    std::vector<WorkbookCell> row;
    range->row(1, row);
    // Column 5 is joined, which the shared table shows as 44269 for every format.
    EXPECT_EQ(row[5].kind, CellKind::DateTime);
}

// The two cells sit at A1 and at the last cell of a sheet of 1048576 rows by 16384 columns. So the
// range spans the whole sheet while storing only two cells.
TEST(OpenWorkbook, SparseFixtureSpansTheWholeSheetWithTwoCells) {
    for (const char* name : {"sparse.xlsx", "sparse.ods"}) {
        auto wb = open_workbook_file(kFixtures + name);
        ASSERT_TRUE(wb) << name << ": " << wb.error().text;
        auto range = read_sheet_range(**wb, "Sparse");
        ASSERT_TRUE(range) << name << ": " << range.error().text;
        EXPECT_EQ(range->start(), (CellPos{0, 0})) << name;
        EXPECT_EQ(range->end(), (CellPos{1048575, 16383})) << name;
        EXPECT_EQ(range->stored_cells(), 2u) << name;
        std::vector<WorkbookCell> row;
        range->row(0, row);
        EXPECT_EQ(cell_text(row.front()), "top left") << name;
        // Offset 1048575 is the last row, and back() is its last column, 16383. The same vector is
        // reused, since row replaces its contents.
        range->row(1048575, row);
        EXPECT_EQ(cell_text(row.back()), "bottom right") << name;
        // A row between the two holds no stored cell, yet it still comes back at the full width of
        // 16384 cells, all Empty.
        range->row(500000, row);
        EXPECT_EQ(row.size(), 16384u);
        EXPECT_EQ(row[100].kind, CellKind::Empty);
    }
}

}  // namespace
}  // namespace corvane
