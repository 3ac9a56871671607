// The binary readers on the real-world files of the shared corpus (see its MANIFEST.tsv).

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <set>

#include "workbook/formats.hpp"

namespace corvane::wb {
namespace {

namespace fs = std::filesystem;

// Every corpus path below is resolved against this build-time directory.
const fs::path kCorpus = CORVANE_CORPUS_DIR;

// A cell as the tests compare it: numbers of either kind alike, as the pipeline prints them.
std::string show(const WorkbookCell& c) {
    // Fixed notation with no precision gives the shortest round-trip text, so Integer 303 and
    // Float 303.0 both print "303" and 0.5 prints "0.5". This lets readers that store a number in
    // different kinds compare equal.
    auto number = [](double v) {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return std::string(buf, end);
    };
    switch (c.kind) {
        case CellKind::Empty:
            return "";
        case CellKind::Integer:
            return number(static_cast<double>(c.integer));
        case CellKind::Float:
            return number(c.number);
        // The "date:" prefix keeps a date serial from matching a plain number of the same value,
        // e.g. "date:35064".
        case CellKind::DateTime:
            return "date:" + number(c.number);
        case CellKind::Boolean:
            return c.boolean ? "true" : "false";
        // Errors print as the enum's integer value, so each CellErrorKind has one distinct string.
        case CellKind::Error:
            return "#error" + std::to_string(static_cast<int>(c.error));
        // Every other kind, including text, prints through c.text.
        default:
            return std::string(c.text);
    }
}

// "B3" -> {2, 1}
CellPos ref(std::string_view a1) {
    // Column letters are bijective base 26 with A=1, and only uppercase letters are read. For
    // "AY306", A gives 1 and Y gives 1*26+25=51, so col 50 and row 305 after the shift to
    // zero-based.
    CellPos p;
    std::size_t i = 0;
    std::uint32_t col = 0;
    for (; i < a1.size() && a1[i] >= 'A' && a1[i] <= 'Z'; ++i) col = col * 26 + (a1[i] - 'A' + 1);
    std::uint32_t row = 0;
    std::from_chars(a1.data() + i, a1.data() + a1.size(), row);
    p.row = row - 1;
    p.col = col - 1;
    return p;
}

// Returns "<outside>" for positions outside the used range, so an expected "" means an empty cell
// inside the range, not a missing one.
std::string cell_text(const SheetRange& range, std::string_view a1) {
    const CellPos p = ref(a1);
    if (range.empty() || p.row < range.start().row || p.col < range.start().col || p.row > range.end().row ||
        p.col > range.end().col) {
        return "<outside>";
    }
    std::vector<WorkbookCell> cells;
    // row() takes an offset from the range's first row and fills a vector whose index is also
    // relative to the first column.
    range.row(p.row - range.start().row, cells);
    return show(cells[p.col - range.start().col]);
}

// first and last are the A1 corners of the sheet's used range; an empty first means the range must
// be empty.
struct SheetExpectation {
    std::string name;
    std::string first;  // "" for an empty sheet
    std::string last;
    std::vector<std::pair<std::string, std::string>> cells;
};

// sheet_names lists every sheet in order, while sheets checks only a subset in detail; a non-empty
// error means opening must fail with exactly that text.
struct FileExpectation {
    std::vector<std::string> sheet_names;
    std::vector<SheetExpectation> sheets;
    std::string error = {};  // when set, opening fails with this text
};

// Keys are paths relative to the corpus root with the directory prefix, matching how the test
// builds rel. The static local builds the table once.
const std::map<std::string, FileExpectation>& expectations() {
    static const std::map<std::string, FileExpectation> table = {
        {"xls/SampleSS.xls",
         {{"First Sheet", "Sheet Number 2", "Sheet3"},
          {{"First Sheet",
            "A1",
            "B4",
            {{"A1", "Test spreadsheet"}, {"B2", "2nd row 2nd column"}, {"A3", ""}}},
           {"Sheet Number 2", "A1", "D7", {{"A1", "Start of 2nd sheet"}}},
           {"Sheet3", "", "", {}}}}},
        {"xls/testEXCEL_5.xls",
         {{"Feuil1", "Feuil2", "Feuil3"},
          {{"Feuil1",
            "A1",
            "E22",
            {{"A1", "Sample Excel Worksheet - Numbers and their Squares"}, {"B4", "Number"}}},
           {"Feuil2", "", "", {}}}}},
        {"xls/testEXCEL_95.xls", {{"Foglio1"}, {{"Foglio1", "", "", {}}}}},
        {"xls/59074.xls",
         {{"MISSINGDATA"},
          {{"MISSINGDATA", "A1", "O19", {{"A1", "SYMBOL_RTS"}, {"E2", "303"}, {"D2", ""}}}}}},
        // A chart sheet without a name; its data sheet holds the only cells of the file.
        {"xls/64130.xls", {{""}, {{"", "A1", "E2", {{"B1", "Dawn"}, {"E1", "Dark"}, {"B2", "0.5"}}}}}},
        {"xls/biff4_no_format_no_window2.xls", {{}, {}, "Xls error: BIFF4 workbooks are not supported"}},
        {"xls/1904DateWindowing.xls",
         {{"Sheet1", "Sheet2", "Sheet3"},
          {{"Sheet1", "A1", "B1", {{"A1", "date:35064"}, {"B1", "date:35064"}}}}}},
        {"xls/StringContinueRecords.xls",
         {{"file load sequence", "Param", "SQL init"},
          {{"file load sequence",
            "A1",
            "AY306",
            {{"J1", "MIL"}, {"A1", ""}, {"A2", "Type of process\non AceTP"}}},
           {"SQL init", "A1", "A5", {{"A1", "SQL requests"}}}}}},
        {"xls/51535.xls",
         {{"Sheet1", "Sheet2", "Sheet3"},
          {{"Sheet1", "A1", "IV65536", {{"A1", "Top Left Cell"}, {"B1", ""}}}, {"Sheet2", "", "", {}}}}},
        {"xls/27852.xls",
         {{"Sheet1", "Sheet2", "Sheet3"},
          {{"Sheet1", "C3", "E7", {{"C3", "10"}, {"E6", "john"}, {"E7", "Hello john"}}},
           {"Sheet2", "", "", {}}}}},
        {"xls/45761.xls",
         {{"VisibleSheet", "HiddenSheet", "VeryHiddenSheet"},
          {{"HiddenSheet", "A1", "A1", {{"A1", "Hidden"}}},
           {"VeryHiddenSheet", "A1", "A1", {{"A1", "Very Hidden"}}}}}},
        {"xls/DBCSSheetName.xls",
         {{"\xE0\xA4\x9C\xE0\xA4\xBE", "\xE0\xA4\x8F\xE0\xA4\x95", "Sheet3"},
          {{"\xE0\xA4\x9C\xE0\xA4\xBE", "", "", {}}, {"\xE0\xA4\x8F\xE0\xA4\x95", "", "", {}}}}},
        {"xls/duprich1.xls",
         {{"Control", "Time Spent", "OT"},
          {{"Control", "A1", "B6", {{"A1", "Report Month"}, {"B1", "MAY-2002"}}},
           {"OT", "A1", "AI3", {{"A1", "Proj NO"}}}}}},
        {"xls/BOOK_in_capitals.xls",
         {{"301. exposures by cpty and agreement_301_NTTX_EXCEL.rpt"},
          {{"301. exposures by cpty and agreement_301_NTTX_EXCEL.rpt",
            "A1",
            "AG23",
            {{"A1", "301. Exposures by Counterparty and Agreement Detail"}, {"A3", "Counterparty:"}}}}}},
        {"xls/ragged.xls",
         {{"Sheet1", "Sheet2", "Sheet3"},
          {{"Sheet1", "A1", "D5", {{"A1", "a"}, {"C2", ""}, {"A4", "g"}, {"D4", "j"}}}}}},
        {"xls/FormulaEvalTestData.xls",
         {{"EverythingTests", "FinanceLibTests", "StatsLibTests", "misc"},
          {{"EverythingTests", "A6", "AR1548", {{"A6", "DATA SECTION"}, {"B7", "0"}}},
           {"misc", "A1", "F18", {{"A1", "string"}, {"D1", "true"}, {"D2", "false"}, {"C3", "-12"}}}}}},
        {"xls/test-columnar.xls",
         {{"testing"},
          {{"testing", "A1", "H12", {{"A1", "Record Number"}, {"F2", "date:21916"}, {"B3", "1"}}}}}},

        {"xlsb/Simple.xlsb",
         {{"Sheet1", "Sheet2", "Sheet3"},
          {{"Sheet1",
            "A1",
            "A1",
            {{"A1", "This is an example spreadsheet created with Microsoft Excel 2007 Beta 2."}}},
           {"Sheet3", "", "", {}}}}},
        {"xlsb/sample.xlsb",
         {{"Sheet1", "rich test", "Sheet3"},
          {{"Sheet1", "A1", "B10", {{"A1", "Lorem"}, {"B1", "111"}}},
           {"rich test", "A1", "D6", {{"A1", "The quick brown fox jumps over the lazy dog"}}}}}},
        // The manifest's A1:I66 counts formatted rows; the used range here is the cells with values.
        {"xlsb/testVarious.xlsb",
         {{"mySheet1"},
          {{"mySheet1", "A1", "E35", {{"A1", "String"}, {"B1", "This is a string"}, {"B2", "13"}}}}}},
        {"xlsb/bug66682.xlsb",
         {{"test2"},
          {{"test2", "A1", "C10", {{"A1", "ID"}, {"B2", "true"}, {"C2", "true"}, {"B3", "false"}}}}}},
        {"xlsb/62815.xlsb",
         {{"RkNumber"},
          {{"RkNumber", "A1", "A282", {{"A1", "10000000"}, {"A2", "1200455"}, {"A3", "0.01"}}}}}},
        {"xlsb/51519.xlsb",
         {{"Sheet1", "Sheet2", "Sheet3"},
          {{"Sheet1",
            "A1",
            "D18",
            {{"A1", "RecordSpec"},
             {"B3", "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x82\xAA\xE3\x83\xA9\xE3\x82\xAF\xE3\x83\xAB"}}}}}},
        {"xlsb/date.xlsb", {{"Sheet1"}, {{"Sheet1", "A1", "A1", {{"A1", "date:41286"}}}}}},
        {"xlsb/test-columnar.xlsb",
         {{"testing"}, {{"testing", "A1", "H12", {{"A1", "Record Number"}, {"F2", "date:21916"}}}}}},
    };
    return table;
}

// Inverse of ref. For col 27, c starts at 28: (28-1)%26=1 gives 'B', then c=27/26=1 gives 'A', so
// the result is "AB".
std::string a1(CellPos p) {
    std::string col;
    for (std::uint32_t c = p.col + 1; c > 0; c = (c - 1) / 26)
        col.insert(col.begin(), static_cast<char>('A' + (c - 1) % 26));
    return col + std::to_string(p.row + 1);
}

// Every file in the xls and xlsb directories must have an entry. Because each seen file is
// asserted present, the final size check only passes when no entry names a file that is gone.
TEST(CorpusBiff, EveryFileOpensAsTheManifestDescribes) {
    std::set<std::string> seen;
    for (const char* dir : {"xls", "xlsb"}) {
        for (const auto& entry : fs::directory_iterator(kCorpus / dir)) {
            const std::string rel = std::string(dir) + "/" + entry.path().filename().string();
            seen.insert(rel);
            const auto it = expectations().find(rel);
            ASSERT_NE(it, expectations().end()) << "no expectation for " << rel;
            const FileExpectation& want = it->second;
            // The reader is chosen by directory, not by extension, so a file whose extension does
            // not match its directory still goes to that directory's reader.
            auto wb = std::string(dir) == "xls" ? open_xls(entry.path().string())
                                                : open_xlsb(entry.path().string());
            if (!want.error.empty()) {
                ASSERT_FALSE(wb) << rel;
                EXPECT_EQ(wb.error().text, want.error) << rel;
                continue;
            }
            ASSERT_TRUE(wb) << rel << ": " << wb.error().text;
            EXPECT_EQ((*wb)->sheet_names(), want.sheet_names) << rel;
            // Every sheet reads; the ones the table names hold what it says.
            for (const auto& name : (*wb)->sheet_names()) {
                auto range = (*wb)->read_sheet(name);
                ASSERT_TRUE(range) << rel << " / " << name << ": " << range.error().text;
            }
            for (const auto& sheet : want.sheets) {
                auto range = (*wb)->read_sheet(sheet.name);
                ASSERT_TRUE(range) << rel << " / " << sheet.name;
                if (sheet.first.empty()) {
                    EXPECT_TRUE(range->empty()) << rel << " / " << sheet.name;
                    continue;
                }
                ASSERT_FALSE(range->empty()) << rel << " / " << sheet.name;
                // Comparing the corners as one "A1:B4" string shows both ends in a single failure
                // message.
                EXPECT_EQ(a1(range->start()) + ":" + a1(range->end()), sheet.first + ":" + sheet.last)
                    << rel << " / " << sheet.name;
                for (const auto& [where, text] : sheet.cells) {
                    EXPECT_EQ(cell_text(*range, where), text) << rel << " / " << sheet.name << " " << where;
                }
            }
        }
    }
    // seen counts files on disk; equality with the table size means no expectation is stale.
    EXPECT_EQ(seen.size(), expectations().size());
}

TEST(CorpusBiff, DateSystemOf1904IsReported) {
    auto wb = open_xls((kCorpus / "xls/1904DateWindowing.xls").string());
    ASSERT_TRUE(wb);
    auto range = (*wb)->read_sheet("Sheet1");
    ASSERT_TRUE(range);
    std::vector<WorkbookCell> row;
    range->row(0, row);
    // The file's Sheet1 spans A1:B1, so row 0 holds exactly two cells, and the first must carry
    // the 1904 flag.
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].kind, CellKind::DateTime);
    EXPECT_TRUE(row[0].date1904);

    auto plain = open_xlsb((kCorpus / "xlsb/date.xlsb").string());
    ASSERT_TRUE(plain);
    auto r2 = (*plain)->read_sheet("Sheet1");
    ASSERT_TRUE(r2);
    // The row vector is reused; the xlsb file uses the 1900 system, so its date cell must report
    // false.
    r2->row(0, row);
    EXPECT_FALSE(row[0].date1904);
}

// Each file is checked by extension. Encrypted .xls must fail the same way whether opened directly
// or through open_workbook_file. Encrypted .xlsb must fail as Encrypted and also be seen as an
// encrypted OOXML package. Among .xlsx and .xlsm files, all but example.xlsx are expected to be
// encrypted packages with an OLE2 signature.
TEST(CorpusBiff, EncryptedWorkbooksArePasswordProtected) {
    for (const auto& entry : fs::directory_iterator(kCorpus / "encrypted")) {
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        const std::string name = entry.path().filename().string();
        if (ext == ".xls") {
            auto wb = open_xls(path);
            ASSERT_FALSE(wb) << name;
            EXPECT_EQ(wb.error().text, "Xls error: Workbook is password protected") << name;
            EXPECT_EQ(wb.error().kind, WorkbookErrorKind::Encrypted) << name;
            auto via = open_workbook_file(path);
            ASSERT_FALSE(via) << name;
            EXPECT_EQ(via.error().text, "Xls error: Workbook is password protected") << name;
        } else if (ext == ".xlsb") {
            auto wb = open_xlsb(path);
            ASSERT_FALSE(wb) << name;
            EXPECT_EQ(wb.error().text, "Xlsb error: Workbook is password protected") << name;
            EXPECT_EQ(wb.error().kind, WorkbookErrorKind::Encrypted) << name;
            EXPECT_TRUE(is_encrypted_ooxml_package(path)) << name;
        } else if (ext == ".xlsx" || ext == ".xlsm") {
            // Only the decrypted example is a plain zip package.
            EXPECT_EQ(is_encrypted_ooxml_package(path), name != "example.xlsx") << name;
            EXPECT_EQ(has_ole2_signature(path), name != "example.xlsx") << name;
        } else {
            EXPECT_FALSE(is_encrypted_ooxml_package(path)) << name;
        }
    }
}

TEST(CorpusBiff, DamagedFilesFailCleanlyOrReadWhatIsThere) {
    auto fuzzed = open_xls(
        (kCorpus / "corrupt/clusterfuzz-testcase-minimized-POIHSSFFuzzer-6137883240824832.xls").string());
    ASSERT_FALSE(fuzzed);
    // rfind(prefix, 0) == 0 is a starts-with test; only the prefix is fixed, so any Xls error text
    // passes.
    EXPECT_EQ(fuzzed.error().text.rfind("Xls error: ", 0), 0u) << fuzzed.error().text;

    // A broken FAT chain elsewhere in the file leaves the workbook stream readable.
    auto chain = open_xls((kCorpus / "corrupt/corrupted_error.xls").string());
    // Opening must succeed; each sheet may then either read or fail, but a failure must still be
    // an Xls error.
    ASSERT_TRUE(chain) << chain.error().text;
    ASSERT_FALSE((*chain)->sheet_names().empty());
    for (const auto& name : (*chain)->sheet_names()) {
        auto range = (*chain)->read_sheet(name);
        EXPECT_TRUE(range || range.error().text.rfind("Xls error: ", 0) == 0) << name;
    }

    // Zip-based and empty files are not compound files.
    for (const char* name : {"corrupt/null_file.xlsx", "corrupt/invalid.xlsx", "xlsx/SampleSS.xlsx"}) {
        auto wb = open_xls((kCorpus / name).string());
        ASSERT_FALSE(wb) << name;
        EXPECT_EQ(wb.error().text.rfind("Xls error: ", 0), 0u) << wb.error().text;
        auto b = open_xlsb((kCorpus / name).string());
        if (std::string(name) != "xlsx/SampleSS.xlsx") {
            ASSERT_FALSE(b) << name;
            EXPECT_EQ(b.error().text.rfind("Xlsb error: ", 0), 0u) << b.error().text;
        } else {
            ASSERT_FALSE(b);
            EXPECT_EQ(b.error().text, "Xlsb error: the workbook part xl/workbook.xml is XML, not BIFF12");
        }
    }
}

// The same workbook saved as .xlsx and as a binary format reads the same, cell for cell. The
// fixtures come from other writers than the corpus files (the npm workbook writer's short cells).
TEST(CorpusBiff, BinaryFormatsMatchTheirXlsxTwins) {
    const fs::path fixtures = fs::path(CORVANE_FIXTURES_DIR) / "workbook";
    const std::pair<fs::path, fs::path> twins[] = {
        {kCorpus / "xls/SampleSS.xls", kCorpus / "xlsx/SampleSS.xlsx"},
        {kCorpus / "xls/test-columnar.xls", kCorpus / "xlsx/test-columnar.xlsx"},
        {kCorpus / "xlsb/test-columnar.xlsb", kCorpus / "xlsx/test-columnar.xlsx"},
        {kCorpus / "xlsb/sample.xlsb", kCorpus / "xlsx/sample.xlsx"},
        {kCorpus / "xlsb/51519.xlsb", kCorpus / "xlsx/51519.xlsx"},
        {fixtures / "mixed.xls", fixtures / "mixed.xlsx"},
        {fixtures / "mixed.xlsb", fixtures / "mixed.xlsx"},
    };
    // Each pair must agree on sheet names, emptiness, start and end, and then on every cell as
    // show() prints it, so Integer and Float storing the same value still match.
    for (const auto& [binary, xlsx] : twins) {
        auto a = open_workbook_file(binary.string());
        auto b = open_workbook_file(xlsx.string());
        ASSERT_TRUE(a) << binary << ": " << a.error().text;
        ASSERT_TRUE(b) << xlsx << ": " << b.error().text;
        ASSERT_EQ((*a)->sheet_names(), (*b)->sheet_names()) << binary;
        for (const auto& name : (*a)->sheet_names()) {
            auto ra = (*a)->read_sheet(name);
            auto rb = (*b)->read_sheet(name);
            ASSERT_TRUE(ra && rb) << binary << " / " << name;
            ASSERT_EQ(ra->empty(), rb->empty()) << binary << " / " << name;
            if (ra->empty()) continue;
            EXPECT_EQ(ra->start(), rb->start()) << binary << " / " << name;
            // end is asserted and not just expected, because the row loop below takes its count
            // from ra and indexes rb's rows the same way.
            ASSERT_EQ(ra->end(), rb->end()) << binary << " / " << name;
            std::vector<WorkbookCell> ca, cb;
            for (std::uint64_t i = 0; i < ra->row_count(); ++i) {
                ra->row(i, ca);
                rb->row(i, cb);
                // The column loop runs over ca's width; cb comes from the same row of a range with
                // the same end.
                for (std::size_t c = 0; c < ca.size(); ++c) {
                    EXPECT_EQ(show(ca[c]), show(cb[c]))
                        << binary << " / " << name << " row " << i << " col " << c;
                }
            }
        }
    }
}

}  // namespace
}  // namespace corvane::wb
