// The real-world .xlsx, .xlsm and .ods files of the shared corpus, and the encrypted and corrupt
// ones that claim those formats: what each must give, and that none of them crashes the reader.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../tools/dump/cell_text.hpp"
#include "workbook/workbook.hpp"
#include "workbook/zip_fixture.hpp"

namespace corvane {
namespace {

using corvane::dump::cell_text;

// Corpus paths below are relative, so the directory from CORVANE_CORPUS_DIR gets its trailing
// slash here and every lookup is a plain concatenation.
const std::string kCorpus = std::string(CORVANE_CORPUS_DIR) + "/";

// Turns an A1 reference into a zero-based CellPos, row first. The letters are read as bijective
// base 26, so "XFD" gives (24·26+6)·26+4 = 16384 and column index 16383. The reference must be
// uppercase letters followed by digits, since std::stoul throws when no digits follow.
CellPos pos(std::string_view a1) {
    std::uint32_t col = 0;
    std::size_t i = 0;
    for (; i < a1.size() && a1[i] >= 'A' && a1[i] <= 'Z'; ++i)
        col = col * 26 + static_cast<std::uint32_t>(a1[i] - 'A' + 1);
    // Both parts are one-based in the reference, hence the two subtractions: "B10" gives column 2
    // and row 10, returned as {9, 1}.
    return {static_cast<std::uint32_t>(std::stoul(std::string(a1.substr(i))) - 1), col - 1};
}

// The cell at an absolute position of the range (empty outside it).
WorkbookCell cell_at(const SheetRange& range, CellPos p) {
    // Start and end are inclusive corners in absolute coordinates, so a position equal to either
    // one still lies inside.
    if (range.empty() || p.row < range.start().row || p.row > range.end().row || p.col < range.start().col ||
        p.col > range.end().col) {
        return {};
    }
    // Rows are fetched by index relative to the range start; indexing the filled vector by the
    // column offset relies on row() giving one entry per column of the range.
    std::vector<WorkbookCell> row;
    range.row(p.row - range.start().row, row);
    return row[p.col - range.start().col];
}

// Expected facts for one sheet: `first` and `last` are the A1 corners the range must report, and
// `cells` is a sample compared by cell text, not the sheet's full contents.
struct SheetFacts {
    std::string name;
    std::string first;  // "" for an empty sheet
    std::string last;
    std::map<std::string, std::string> cells;           // A1 reference -> cell text
    std::optional<CellKind> first_kind = std::nullopt;  // kind of the cell at `first`
};

// Expected facts for one corpus file, with `path` relative to the corpus directory and `sheets`
// naming only the sheets worth checking. No entry below sets `sheet_count`, so every name list is
// compared whole.
struct FileFacts {
    std::string path;
    std::vector<std::string> names;  // the whole list, or its beginning when `sheet_count` is set
    std::vector<SheetFacts> sheets;
    std::size_t sheet_count = 0;
};

// Aggregate initialisers fill SheetFacts in field order, so a fifth element such as CellKind::Text
// is the expected kind of the cell at `first`. A sheet with "" corners must read as an empty
// range, and a file with an empty sheet list, like nonstandard_workbook_name.xlsx, is checked for
// its names alone.
std::vector<FileFacts> readable_files() {
    return {
        {"xlsx/SampleSS.xlsx",
         {"First Sheet", "Sheet Number 2", "Sheet3"},
         {{"First Sheet",
           "A1",
           "B4",
           {{"A1", "Test spreadsheet"},
            {"A2", "2nd row"},
            {"B2", "2nd row 2nd column"},
            {"A4", "This one is red"}}},
          {"Sheet Number 2", "A1", "D7", {{"A6", "cb=1"}, {"D6", "cb=sum"}, {"D7", "13"}}},
          {"Sheet3", "", "", {}}}},
        {"xlsx/SampleSS.strict.xlsx",
         {"First Sheet", "Sheet Number 2", "Sheet3"},
         {{"First Sheet", "A1", "B4", {{"A1", "Test spreadsheet"}}}, {"Sheet3", "", "", {}}}},
        {"xlsx/sample.xlsx",
         {"Sheet1", "rich test", "Sheet3"},
         {{"Sheet1", "A1", "B10", {{"A1", "Lorem"}, {"B1", "111"}, {"A10", "at"}, {"B10", "4995"}}},
          {"rich test",
           "A1",
           "D6",
           {{"A1", "The quick brown fox jumps over the lazy dog"}, {"B3", "hello, xssf"}}}}},
        {"xlsx/51519.xlsx",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet1",
           "A1",
           "D18",
           {{"A1", "RecordSpec"}, {"B2", "豊田"}, {"B3", "日本オラクル"}, {"C3", "オラクル日本会社"}}}}},
        {"xlsx/59746_NoRowNums.xlsx",
         {"Features"},
         {{"Features",
           "A1",
           "K71",
           {{"A1", "Checked"}, {"B1", "Ion"}, {"K1", "Study File ID"}, {"B2", "[M+Na]+1"}, {"K2", "F1"}}}}},
        {"xlsx/56278.xlsx",
         {"Market Rates", "Deposit Rates", "Fixed-Rate Advances", "Amortizing Advances",
          "Member Option Fixed-Rate Advanc", "Member Option Variable-Rate Adv", "Prime Rate Indexed Advances",
          "Convertible Advances", "LIBOR Indexed Advances", "Capped LIBOR Indexed Advances"},
         {{"Market Rates",
           "A1",
           "C23",
           {{"A1", "Market Rates"}, {"A3", "Description"}, {"B4", "0.032500"}},
           CellKind::Text}}},
        {"xlsx/MalformedSSTCount.xlsx",
         {"Sheet1"},
         {{"Sheet1", "A1", "D3", {{"A1", "sdgf"}, {"C2", "asdfXZc"}, {"A3", "23"}}}}},
        {"xlsx/53105.xlsx",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet1", "A1", "XFD2", {{"A1", "1"}, {"XFD1", "1"}, {"A2", "16384"}}}, {"Sheet2", "", "", {}}}},
        {"xlsx/62629_toMerge.xlsx", {"5P_CM"}, {{"5P_CM", "GW10", "GY10", {{"GW10", "1/2 CHEST"}}}}},
        // Only formatting below the first rows: the used range holds values only.
        {"xlsx/57893-many-merges.xlsx", {"Sheet1"}, {{"Sheet1", "", "", {}}}},
        {"xlsx/61281.xlsx",
         {"Sheet1"},
         {{"Sheet1", "C9", "E10", {{"C9", "/Test/Test"}, {"D9", "Column1"}, {"C10", "1"}}}}},
        {"xlsx/60384.xlsx",
         {"Tarif"},
         {{"Tarif", "A1", "C9", {{"A1", "Spezifische Parameter"}, {"B3", "0.1"}}}}},
        {"xlsx/50154.xlsx",
         {"First Sheet", "Another Sheet", "ThirdSheet", "Апаче ПОИ", "Sheet1"},
         {{"First Sheet", "E3", "G40", {{"G3", "This is a cell"}}},
          {"Another Sheet", "C10", "C10", {{"C10", "ABCDEFG"}}},
          {"Апаче ПОИ", "", "", {}}}},
        {"xlsx/54084 - Greek - beyond BMP.xlsx",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet1", "A1", "A1", {}}}},
        {"xlsx/FormulaEvalTestData_Copy.xlsx",
         {"EverythingTests", "FinanceLibTests", "StatsLibTests", "misc"},
         {{"EverythingTests", "A6", "AL1504", {{"A6", "DATA SECTION"}, {"B6", "INTEGRAL"}}},
          {"misc", "A1", "F18", {{"A1", "string"}, {"D1", "true"}, {"A2", "TRUE"}}}}},
        {"xlsx/hidden_sheets.xlsx",
         {"Sheet", "Hidden", "VeryHidden"},
         {{"Sheet", "A1", "D5", {{"A1", "LastName"}, {"B1", " Sales"}, {"C1", "Country "}, {"B2", "10"}}},
          {"Hidden", "A1", "C1", {{"A1", "Do"}, {"C1", "Show"}}},
          {"VeryHidden", "A1", "D1", {{"A1", "Very"}}}}},
        {"xlsx/nonstandard_workbook_name.xlsx", {"Sheet1"}, {}},
        {"xlsx/bug-57.xlsx", {"TDSheet"}, {{"TDSheet", "A2", "J3882", {{"A2", "Прайс лист"}}}}},
        {"xlsx/test.xlsx",
         {"extras", "styles", "expressions", "FreezeH", "FreezeV"},
         {{"extras", "F9", "P23", {{"F9", "TopLeft"}}},
          {"expressions", "A1", "B21", {{"A1", "1"}, {"A2", "string"}, {"A3", "true"}, {"A8", "#ERROR(NA)"}}},
          {"FreezeH", "B1", "D49", {{"B1", "top left"}}},
          {"FreezeV", "A3", "G8", {{"A3", "top left"}}}}},
        {"xlsx/test-columnar.xlsx",
         {"testing"},
         {{"testing",
           "A1",
           "H12",
           {{"A1", "Record Number"}, {"C2", "This is row            0 of           10"}, {"F2", "21916"}}}}},
        {"xlsm/SimpleMacro.xlsm",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet1", "A1", "A1", {{"A1", "This is a macro workbook"}}}}},
        {"xlsm/xlmmacro.xlsm", {"Macro1", "Sheet1", "Sheet2"}, {{"Macro1", "", "", {}}}},
        {"xlsm/testNames.xlsm",
         {"Sheet1"},
         {{"Sheet1", "A1", "D10", {{"A1", "25"}, {"B1", "_abc"}, {"C1", "_abc2"}}}}},
        {"xlsm/62629_target.xlsm",
         {"IT", "Report", "Shipment data", "Inspection data", "Points to check data"},
         {{"IT", "", "", {}}, {"Report", "", "", {}}, {"Points to check data", "", "", {}}}},
        {"xlsm/ExcelWithAttachments.xlsm",
         {"Страница 1", "Page 1", "Бетўўў 1"},
         {{"Страница 1", "A1", "E17", {{"A1", "Русский вариант"}, {"A2", "English"}}}}},
        {"xlsm/legacy_drawing.xlsm",
         {"Sheet1", "Sheet2"},
         {{"Sheet1", "B5", "B5", {{"B5", "comment"}}}, {"Sheet2", "", "", {}}}},
        {"encrypted/example.xlsx", {"Sheet1"}, {{"Sheet1", "A1", "B1", {{"A1", "lorem"}, {"B1", "ipsum"}}}}},

        {"ods/SampleSS.ods",
         {"First Sheet", "Sheet Number 2", "Sheet3"},
         {{"First Sheet", "A1", "B4", {{"A1", "Test spreadsheet"}, {"B2", "2nd row 2nd column"}}},
          {"Sheet Number 2", "A1", "D7", {{"D7", "13"}}},
          {"Sheet3", "", "", {}}}},
        {"ods/ods_formats.ods",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet1",
           "A1",
           "J6",
           {{"A2", "2014-11-11"},
            {"B2", "PT11H12M12S"},
            {"C2", "true"},
            {"D2", "11.11"},
            {"E2", "1"},
            {"F2", "2"},
            {"I2", "1.25"},
            {"J2", "abc"},
            {"E3", "-10000"},
            {"B5", "PT27H17M54S"}}},
          {"Sheet2", "", "", {}}}},
        {"ods/12_day_as_time.ods",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet1", "A1", "A1", {{"A1", "PT288H00M00S"}}, CellKind::IsoDuration}}},
        {"ods/file_with_an_empty_sheet.ods",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet1", "A1", "C2", {{"A1", "1"}, {"C2", "6"}}},
          {"Sheet2", "", "", {}},
          {"Sheet3", "A1", "C2", {{"A1", "7"}, {"C2", "12"}}}}},
        {"ods/multilineods.ods",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet1", "A1", "A2", {{"A1", "1\n2\n3\n4"}, {"A2", "Line 1\n\nLine 2"}}}}},
        {"ods/issue_61.ods", {"S-LMC"}, {{"S-LMC", "A1", "A2", {{"A1", "aaa"}}}}},
        {"ods/merged.ods",
         {"Sheet1"},
         {{"Sheet1", "A1", "C11", {{"A1", "merged_cells"}, {"B1", "unmerged_cells"}, {"C2", "a"}}}}},
        {"ods/excel_repeat.ods",
         {"Sheet1"},
         {{"Sheet1", "A1", "B23", {{"A1", "A"}, {"B12", "B"}, {"A13", "C"}, {"B23", "D"}}}}},
        {"ods/empty.ods", {"Sheet1"}, {{"Sheet1", "", "", {}}}},
        {"ods/readODStestfilegoogledocscreated.ods",
         {"Sheet1", "Sheet2", "Sheet3", "Sheet4"},
         {{"Sheet2", "A1", "A4", {{"A1", "1"}, {"A4", "6"}}}, {"Sheet4", "", "", {}}}},
        {"ods/smartSheetTest.ods",
         {"Sheet1", "Sheet2", "Sheet3", "Sheet4", "Sheet6", "Sheet7", "Sheet8", "Sheet9"},
         {{"Sheet1", "B6", "G14", {{"C6", "Test"}, {"B7", "cookies"}}},
          {"Sheet3", "", "", {}},
          {"Sheet6", "B6", "B6", {{"B6", "ABCD"}}},
          {"Sheet7", "C3", "E3", {{"C3", "a"}, {"E3", "c"}}}}},
        // The third name is written decomposed (e + U+0301) and must stay so.
        {"ods/wild_character_encoding.ods",
         {"grille", "\xC3\xA9valuation 2", "e\xCC\x81valuation"},
         {{"e\xCC\x81valuation", "A1", "B24", {{"A1", "Column 1"}, {"B2", "A"}}}}},
        {"ods/layout_test.ods",
         {"Sheet1", "Sheet2", "Sheet3"},
         {{"Sheet2", "A1", "M22", {{"A1", "# 2nd sheet..."}}}, {"Sheet3", "", "", {}}}},
        {"ods/groups-ooo.ods",
         {"Pivot", "Data"},
         {{"Pivot", "A3", "U62", {{"A3", "Count of unshared date"}}},
          {"Data",
           "A1",
           "F61",
           {{"E2", "2008-01-01"}, {"F2", "#ERROR(Div0)"}, {"F3", "#ERROR(NA)"}, {"F4", "#ERROR(Ref)"}}}}},
        {"ods/ods-with-no-styles.ods",
         {"ReLi_7_Report"},
         {{"ReLi_7_Report", "A1", "E3", {{"A1", "PCell"}, {"E3", "VE3"}}}}},
        {"ods/test-columnar.ods",
         {"testing"},
         {{"testing", "A1", "H12", {{"A1", "Record Number"}, {"F2", "1960-01-01"}}}}},
    };
}

// For each entry: open the file, compare the sheet names, then read each listed sheet and compare
// its corners, its sampled texts and, where given, the kind of its first cell. An ASSERT inside
// the loops returns from the test body, so one file that fails to open hides every file after it.
TEST(CorpusOoxmlOds, ReadableFilesGiveTheirSheetsRangesAndCells) {
    for (const auto& f : readable_files()) {
        // The trace adds the file path, and below it the sheet name, to every failure raised in
        // this iteration.
        SCOPED_TRACE(f.path);
        auto wb = open_workbook_file(kCorpus + f.path);
        // The streamed error text is evaluated only when the assertion fails, so error() is not
        // reached after a successful open.
        ASSERT_TRUE(wb) << wb.error().text;
        const auto& names = (*wb)->sheet_names();
        // A non-zero count means `names` is only the leading part of the list: the count is
        // checked, then just that many names.
        if (f.sheet_count != 0) {
            EXPECT_EQ(names.size(), f.sheet_count);
            ASSERT_GE(names.size(), f.names.size());
            EXPECT_EQ(
                std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(f.names.size())),
                f.names);
        } else {
            EXPECT_EQ(names, f.names);
        }
        for (const auto& s : f.sheets) {
            SCOPED_TRACE(s.name);
            auto range = read_sheet_range(**wb, s.name);
            ASSERT_TRUE(range) << range.error().text;
            // No corners expected means the sheet must read as empty, and the corner and cell
            // checks are skipped for it.
            if (s.first.empty()) {
                EXPECT_TRUE(range->empty());
                continue;
            }
            ASSERT_FALSE(range->empty());
            // Corners go through pos(), so "D18" is compared as {17, 3} and "XFD2" as {1, 16383}.
            EXPECT_EQ(range->start(), pos(s.first));
            EXPECT_EQ(range->end(), pos(s.last));
            for (const auto& [ref, text] : s.cells)
                EXPECT_EQ(cell_text(cell_at(*range, pos(ref))), text) << ref;
            if (s.first_kind) {
                EXPECT_EQ(cell_at(*range, pos(s.first)).kind, *s.first_kind);
            }
        }
    }
}

// Reads every entry of the xlsx, xlsm and ods corpus directories with no per-file expectations:
// opening and reading every sheet must succeed, and no range may store more cells than its area.
// The iterator does not descend into subdirectories, and encrypted/ and corrupt/ lie outside these
// three.
TEST(CorpusOoxmlOds, EveryCorpusFileOfTheseFormatsReadsWhole) {
    int files = 0;
    for (const char* dir : {"xlsx", "xlsm", "ods"}) {
        for (const auto& entry : std::filesystem::directory_iterator(kCorpus + dir)) {
            SCOPED_TRACE(entry.path().string());
            ++files;
            auto wb = open_workbook_file(entry.path().string());
            ASSERT_TRUE(wb) << wb.error().text;
            for (const auto& name : (*wb)->sheet_names()) {
                auto range = read_sheet_range(**wb, name);
                ASSERT_TRUE(range) << name << ": " << range.error().text;
                // What is stored lies within the range the reader reports.
                if (!range->empty()) {
                    // Area is rows times width, so a range A1:D3 may store at most 12 cells; fewer
                    // is allowed.
                    EXPECT_LE(range->stored_cells(), range->row_count() * range->width());
                }
            }
        }
    }
    // Guards against a corpus directory with few files letting the loops pass vacuously; a
    // directory that is missing altogether already makes the iterator throw.
    EXPECT_GT(files, 40);
}

// Two text checks: A1 of the Greek file must begin with two code points of four UTF-8 bytes each,
// and no cell of column B in the Japanese file may contain the katakana string searched for, which
// would appear if phonetic reading text were appended to the cell text.
TEST(CorpusOoxmlOds, TextBeyondTheBasicPlaneAndPhoneticReadings) {
    auto wb = open_workbook_file(kCorpus + "xlsx/54084 - Greek - beyond BMP.xlsx");
    ASSERT_TRUE(wb);
    auto range = read_sheet_range(**wb, "Sheet1");
    ASSERT_TRUE(range);
    const std::string text = cell_text(cell_at(*range, pos("A1")));
    // rfind from position 0 can only match at the start, so comparing its result with 0 is a
    // starts-with test.
    EXPECT_EQ(text.rfind("\xF0\x9D\x9D\x8A\xF0\x9D\x9D\x8B", 0), 0u);  // U+1D74A U+1D74B

    auto japanese = open_workbook_file(kCorpus + "xlsx/51519.xlsx");
    ASSERT_TRUE(japanese);
    auto sheet = read_sheet_range(**japanese, "Sheet1");
    ASSERT_TRUE(sheet);
    // r counts rows from the range start while cell_at wants absolute positions; they agree
    // because this sheet's range starts at A1, as its readable_files entry expects. Column index 1
    // is B, where B2 and B3 hold Japanese text.
    for (std::uint32_t r = 0; r < sheet->row_count(); ++r) {
        EXPECT_EQ(cell_text(cell_at(*sheet, {r, 1})).find("ニホン"), std::string::npos) << r;
    }
}

// 1024 sheets that declare a dimension of A1 but hold no cells.
TEST(CorpusOoxmlOds, BigfootListsAllItsSheets) {
    auto wb = open_workbook_file(kCorpus + "xlsx/bigfoot.xlsx");
    ASSERT_TRUE(wb);
    const auto& names = (*wb)->sheet_names();
    ASSERT_EQ(names.size(), 1024u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The names must run "sheet #0" to "sheet #1023" in order; ASSERT stops at the first
        // mismatch instead of reporting every later one.
        ASSERT_EQ(names[i], "sheet #" + std::to_string(i));
        auto range = read_sheet_range(**wb, names[i]);
        ASSERT_TRUE(range) << names[i];
        // A declared dimension alone does not make a range: with no cells held, each sheet must
        // read as empty.
        EXPECT_TRUE(range->empty()) << names[i];
    }
}

// Each file must already fail in open_workbook_file, before any sheet is read. A message written
// with a trailing "..." is matched as a prefix, so "Xlsx error: ..." only requires the message to
// begin with "Xlsx error: ".
TEST(CorpusOoxmlOds, ProtectedAndBrokenFilesFailWithTheirKindOfMessage) {
    const struct {
        std::string path;
        std::string text;  // the whole message, or its beginning when it ends in "..."
    } cases[] = {
        {"encrypted/protected_passtika.xlsx", "Xlsx error: Workbook is password protected"},
        {"encrypted/protect.xlsx", "Xlsx error: Workbook is password protected"},
        {"encrypted/60320-protected.xlsx", "Xlsx error: Workbook is password protected"},
        {"encrypted/protected_sha512.xlsx", "Xlsx error: Workbook is password protected"},
        {"encrypted/example_password.xlsx", "Xlsx error: Workbook is password protected"},
        {"encrypted/encrypted.xlsm", "Xlsx error: Workbook is password protected"},
        {"encrypted/libre_office_spreadsheet_pw_hello.ods", "Ods error: Workbook is password protected"},
        {"corrupt/invalid.xlsx", "Xlsx error: the package has no workbook part"},
        {"corrupt/null_file.xlsx", "Xlsx error: cannot open zip archive: ..."},
        {"corrupt/xlsx-corrupted.xlsx", "Xlsx error: malformed XML in _rels/.rels: ..."},
        {"corrupt/clusterfuzz-testcase-minimized-XLSX2CSVFuzzer-5636439151607808.xlsx", "Xlsx error: ..."},
        {"corrupt/clusterfuzz-testcase-minimized-POIXSSFFuzzer-6123461607817216.xlsx", "Xlsx error: ..."},
        {"corrupt/poc-xmlbomb.xlsx",
         "Xlsx error: malformed XML in xl/sharedStrings.xml: document type declarations are not allowed"},
    };
    for (const auto& c : cases) {
        auto wb = open_workbook_file(kCorpus + c.path);
        ASSERT_FALSE(wb) << c.path;
        if (c.text.ends_with("...")) {
            EXPECT_EQ(wb.error().text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u)
                << c.path << ": " << wb.error().text;
        } else {
            EXPECT_EQ(wb.error().text, c.text) << c.path;
        }
    }

    // An encrypted OOXML package named .ods is still recognised as protected.
    corvane::testing::TempDir dir;
    const std::string ods = dir.file("locked.ods");
    // copy_file with default options throws if the target exists, so this relies on the temporary
    // directory starting without locked.ods.
    std::filesystem::copy_file(kCorpus + "encrypted/protected_passtika.xlsx", ods);
    auto wb = open_workbook_file(ods);
    ASSERT_FALSE(wb);
    // The prefix follows the .ods name rather than the package's contents, while the password
    // protection is still detected.
    EXPECT_EQ(wb.error().text, "Ods error: Workbook is password protected");
}

// Damage confined to one sheet must not stop the workbook from opening: only reading the named
// sheet fails, with a message beginning as given, and every other sheet reads.
TEST(CorpusOoxmlOds, DamagedSheetsFailWhenReadAndTheRestStillRead) {
    const struct {
        std::string path;
        std::string bad_sheet;
        std::string text;
    } cases[] = {
        {"corrupt/clusterfuzz-testcase-minimized-POIXSSFFuzzer-5937385319563264.xlsx", "Exp8",
         "Xlsx error: "},
        // Row 0 and a megabyte string used 12000 times: refused, without copying the text each time.
        {"corrupt/poc-shared-strings.xlsx", "Tabelle1", "Xlsx error: invalid row number \"0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto wb = open_workbook_file(kCorpus + c.path);
        ASSERT_TRUE(wb) << wb.error().text;
        for (const auto& name : (*wb)->sheet_names()) {
            auto range = read_sheet_range(**wb, name);
            if (name == c.bad_sheet) {
                ASSERT_FALSE(range);
                // The first case pins only the "Xlsx error: " prefix; the second pins the message
                // refusing row 0.
                EXPECT_EQ(range.error().text.rfind(c.text, 0), 0u) << range.error().text;
            } else {
                // As with the other streamed messages, error() is evaluated only if the EXPECT
                // fails, that is when the read did fail.
                EXPECT_TRUE(range) << name << ": " << range.error().text;
            }
        }
    }
}

// --- the same workbook in several formats -------------------------------------------------------

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Days from 1970-01-01 to a proleptic Gregorian date, counted on a calendar whose year starts
    // in March so the leap day falls at its end. For 1970-01-01: y becomes 1969, era 4, year of
    // era 369, day of year 306, day of era 135080, and 4·146097 + 135080 = 719468, which the last
    // line subtracts to give 0.
    y -= m <= 2;
    // Floor division into 400-year eras of 146097 days; subtracting 399 first makes negative years
    // round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March: March maps to 0, April to (153+2)/5 = 31, and
    // January, month 10 of the shifted year, to 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "YYYY-MM-DD[THH:MM:SS[.fff]]" as a day number of the 1900 date system.
double iso_date_to_serial(const std::string& iso) {
    const int y = std::stoi(iso.substr(0, 4));
    const unsigned m = static_cast<unsigned>(std::stoi(iso.substr(5, 2)));
    const unsigned d = static_cast<unsigned>(std::stoi(iso.substr(8, 2)));
    // Counting from 1899-12-30 gives the 1900-system serial: 1960-01-01 gives 21916, the value
    // test-columnar.xlsx shows in F2 where the .ods copy writes "1960-01-01".
    double serial = static_cast<double>(days_from_civil(y, m, d) - days_from_civil(1899, 12, 30));
    // Anything past the date is read at fixed offsets, so the time must be "THH:MM:SS":
    // "2008-02-18T09:37:57" adds (9·3600 + 37·60 + 57)/86400 ≈ 0.4014 of a day, and std::stod
    // takes the seconds with any fraction.
    if (iso.size() > 10) {
        serial += (std::stoi(iso.substr(11, 2)) * 3600 + std::stoi(iso.substr(14, 2)) * 60 +
                   std::stod(iso.substr(17))) /
                  86400.0;
    }
    return serial;
}

// "PTxxHxxMxx.xxS" in days.
double iso_duration_to_days(const std::string& iso) {
    // Hours, minutes and seconds are the numbers between "PT" and 'H', 'H' and 'M', and 'M' and
    // 'S', so all three letters must be present: "PT288H00M00S" gives 288·3600/86400 = 12 days.
    const std::size_t h = iso.find('H'), m = iso.find('M'), s = iso.find('S');
    return (std::stod(iso.substr(2, h - 2)) * 3600 + std::stod(iso.substr(h + 1, m - h - 1)) * 60 +
            std::stod(iso.substr(m + 1, s - m - 1))) /
           86400.0;
}

// A day number, whichever way the format wrote it; nullopt for cells that are no date or time.
std::optional<double> as_days(const WorkbookCell& c) {
    // An xlsx date arrives as a DateTime serial in `number` and an ods one as ISO text; turning
    // both into days lets the two formats be compared numerically.
    if (c.kind == CellKind::DateTime) return c.number;
    if (c.kind == CellKind::IsoDateTime) return iso_date_to_serial(std::string(c.text));
    if (c.kind == CellKind::IsoDuration) return iso_duration_to_days(std::string(c.text));
    return std::nullopt;
}

// Cells agree as texts; with a tolerance, numbers and dates agree within it (relative for numbers).
void expect_same_sheets(const std::string& a_path, const std::string& b_path, double tolerance) {
    // Compares two corpus files sheet by sheet and cell by cell. Its ASSERTs return only from this
    // helper, so a failed comparison ends this pair while the calling test goes on to the next
    // pair.
    auto a = open_workbook_file(kCorpus + a_path);
    auto b = open_workbook_file(kCorpus + b_path);
    ASSERT_TRUE(a) << a.error().text;
    ASSERT_TRUE(b) << b.error().text;
    ASSERT_EQ((*a)->sheet_names(), (*b)->sheet_names());
    std::vector<WorkbookCell> ra, rb;
    for (const auto& name : (*a)->sheet_names()) {
        SCOPED_TRACE(a_path + " vs " + b_path + ", sheet " + name);
        auto x = read_sheet_range(**a, name);
        auto y = read_sheet_range(**b, name);
        ASSERT_TRUE(x && y);
        ASSERT_EQ(x->empty(), y->empty());
        if (x->empty()) continue;
        // With equal corners asserted, relative row and column indexes name the same cell in both
        // files.
        ASSERT_EQ(x->start(), y->start());
        ASSERT_EQ(x->end(), y->end());
        for (std::uint64_t r = 0; r < x->row_count(); ++r) {
            x->row(r, ra);
            y->row(r, rb);
            for (std::size_t c = 0; c < ra.size(); ++c) {
                const auto da = as_days(ra[c]), db = as_days(rb[c]);
                // If either cell is a date or time, both must be, and they are compared in days
                // with an absolute tolerance; 1e-6 of a day is about 0.086 seconds.
                if (da || db) {
                    ASSERT_TRUE(da && db) << "row " << r << " col " << c;
                    EXPECT_NEAR(*da, *db, tolerance) << "row " << r << " col " << c;
                } else if (tolerance > 0 && ra[c].kind == CellKind::Float && rb[c].kind == CellKind::Float) {
                    EXPECT_NEAR(ra[c].number, rb[c].number, tolerance * std::fabs(ra[c].number))
                        << "row " << r << " col " << c;
                } else {
                    // Text, booleans, errors and cells of differing kinds are compared by their
                    // rendered text.
                    EXPECT_EQ(cell_text(ra[c]), cell_text(rb[c])) << "row " << r << " col " << c;
                }
            }
        }
    }
}

// Tolerance 0 makes each cell compare by text, or exactly in days for dates, so the strict xlsx
// copy and the .ods copy of SampleSS must match it that closely.
TEST(CorpusOoxmlOds, SameWorkbookInSeveralFormatsReadsAlike) {
    expect_same_sheets("xlsx/SampleSS.xlsx", "xlsx/SampleSS.strict.xlsx", 0);
    expect_same_sheets("xlsx/SampleSS.xlsx", "ods/SampleSS.ods", 0);
    // The .ods copy carries its times with a few milliseconds of rounding and its fractions with
    // seven digits.
    expect_same_sheets("xlsx/test-columnar.xlsx", "ods/test-columnar.ods", 1e-6);
}

}  // namespace
}  // namespace corvane
