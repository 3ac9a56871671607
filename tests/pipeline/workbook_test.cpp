// The passes over real workbook files of the shared corpus, through the workbook readers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/internal.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/test_files.hpp"
#include "workbook/zip_fixture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Kind = PipelineError::Kind;
using pipeline_test::NullSink;
using pipeline_test::read_bytes;
using pipeline_test::TempDir;
using Texts = std::vector<std::string>;

// Joins the corpus directory given by the build as CORVANE_CORPUS_DIR with a name that uses
// forward slashes, such as "xlsx/SampleSS.xlsx".
std::string corpus(const char* file) {
    return std::string(CORVANE_CORPUS_DIR) + "/" + file;
}

// Runs the same checks over four encodings of one workbook, so a reader that differs in sheet
// order, header text or row counting fails under a trace that names its file.
TEST(WorkbookPasses, SameWorkbookInEveryFormat) {
    // One workbook saved as .xlsx, strict .xlsx, .xls and .ods: "First Sheet" holds A1, A2, B2 and A4.
    for (const char* file :
         {"xlsx/SampleSS.xlsx", "xlsx/SampleSS.strict.xlsx", "xls/SampleSS.xls", "ods/SampleSS.ods"}) {
        SCOPED_TRACE(file);
        const auto inspection = inspect_file(corpus(file), std::nullopt);
        ASSERT_TRUE(inspection.has_value()) << error_to_message(inspection.error());
        EXPECT_EQ(inspection->kind, FileKind::excel);
        EXPECT_EQ(inspection->sheets, (Texts{"First Sheet", "Sheet Number 2", "Sheet3"}));
        EXPECT_EQ(inspection->selected_sheet, "First Sheet");
        // B1 is empty, but B2 makes column B part of the used range, so the header row is two wide
        // and its second name is the empty text instead of being dropped.
        EXPECT_EQ(inspection->columns, (Texts{"Test spreadsheet", ""}));
        // Data rows are 2, 3 and 4: the used range reaches row 4, and row 3 still counts as a row
        // although it holds no cell.
        EXPECT_EQ(inspection->row_count, 3u);  // the empty third row counts
        EXPECT_EQ(inspection->delimiter, std::nullopt);

        // Its header row is the name and three empty cells.
        const auto second = inspect_file(corpus(file), "Sheet Number 2");
        // Three empty header names are three equal names, so inspection fails with
        // DuplicateHeaders instead of returning columns.
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().kind, Kind::DuplicateHeaders);
        const auto empty = inspect_file(corpus(file), "Sheet3");
        ASSERT_FALSE(empty.has_value());
        // A sheet without any cell has no header row at all.
        EXPECT_EQ(empty.error().kind, Kind::NoHeaders);
        // Sheet lookup is case-sensitive: "sheet3" differs from "Sheet3" only in case and still
        // finds nothing, and inspection words this as a not-found message naming the sheet.
        const auto other_case = inspect_file(corpus(file), "sheet3");
        ASSERT_FALSE(other_case.has_value());
        EXPECT_EQ(error_to_message(other_case.error()), "Sheet \"sheet3\" was not found in this workbook.");
    }
}

// Of the three data rows, row 3 is blank and rows 2 and 4 are hashed; the output keeps every
// column and replaces only the chosen column's cells with hashes.
TEST(WorkbookPasses, RunWritesEmptyRowsAsEmptyRecords) {
    TempDir dir;
    ProcessRequest request;
    request.input_path = corpus("xlsx/SampleSS.xlsx");
    request.output_path = dir.file("out.csv");
    request.column = "Test spreadsheet";
    request.format = DataFormat::generic;
    std::atomic<bool> cancel{false};
    NullSink sink;
    const auto summary = process_file(request, cancel, sink);
    ASSERT_TRUE(summary.has_value()) << error_to_message(summary.error());
    EXPECT_EQ(summary->total_rows, 3u);
    EXPECT_EQ(summary->hashed, 2u);
    EXPECT_EQ(summary->blank, 1u);
    const auto sha = [](std::string_view text) { return hash_value(text, HashAlgorithm::sha256); };
    // The request sets no algorithm, so this expects SHA-256 hashes from the default. Rows are the
    // header with an empty second name, row 2 hashed next to its B2 text, row 3 as a lone comma
    // for two empty fields, and row 4 hashed with an empty B.
    EXPECT_EQ(
        read_bytes(request.output_path),
        "Test spreadsheet,\n" + sha("2nd row") + ",2nd row 2nd column\n,\n" + sha("This one is red") + ",\n");
}

TEST(WorkbookPasses, RunReadsTheRequestedSheet) {
    // mixed.xlsx: Contacts (C3:H8) first, then Notes (A1:A2) with the header "note".
    TempDir dir;
    ProcessRequest request;
    request.input_path = std::string(CORVANE_FIXTURES_DIR) + "/workbook/mixed.xlsx";
    request.output_path = dir.file("notes.csv");
    request.column = "note";
    request.format = DataFormat::generic;
    // Names the second sheet; without it the first sheet is read, as the second half of the test
    // shows.
    request.sheet = "Notes";
    std::atomic<bool> cancel{false};
    NullSink sink;
    const auto summary = process_file(request, cancel, sink);
    ASSERT_TRUE(summary.has_value()) << error_to_message(summary.error());
    // Notes holds A1:A2, so the header "note" in A1 leaves one data row.
    EXPECT_EQ(summary->total_rows, 1u);
    EXPECT_EQ(read_bytes(request.output_path),
              "note\n" + hash_value("second sheet", HashAlgorithm::sha256) + "\n");

    // Without a sheet the first one is read, and it has no such column.
    request.sheet.reset();
    request.output_path = dir.file("first.csv");
    const auto first = process_file(request, cancel, sink);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, Kind::ColumnNotFound);
    // A run that fails on a missing column must leave nothing at the output path, not even an
    // empty or partial file.
    EXPECT_FALSE(fs::exists(request.output_path));
}

TEST(WorkbookPasses, RangeAwayFromA1AndNumbersAsText) {
    // Used range C9:E10.
    const auto inspection = inspect_file(corpus("xlsx/61281.xlsx"), std::nullopt);
    ASSERT_TRUE(inspection.has_value()) << error_to_message(inspection.error());
    // The header comes from row 9, the first row of the used range, and the columns start at C,
    // not A; row 10 is the single data row.
    EXPECT_EQ(inspection->columns, (Texts{"/Test/Test", "Column1", "Column2"}));
    EXPECT_EQ(inspection->row_count, 1u);

    // Header texts keep their spaces; numeric cells become their decimal text.
    const auto preview = preview_file(corpus("xlsx/hidden_sheets.xlsx"), " Sales", DataFormat::generic,
                                      HashAlgorithm::md5, std::nullopt, 5);
    ASSERT_TRUE(preview.has_value()) << error_to_message(preview.error());
    ASSERT_GE(preview->size(), 3u);
    EXPECT_EQ((*preview)[0].original, "10");
    EXPECT_EQ((*preview)[1].original, "15");
    EXPECT_EQ((*preview)[2].original, "12");
    // The hash is taken over the decimal text, so the numeric cell 10 hashes the same as the text
    // "10".
    EXPECT_EQ((*preview)[0].hash, hash_value("10", HashAlgorithm::md5));
    const auto hidden = inspect_file(corpus("xlsx/hidden_sheets.xlsx"), std::nullopt);
    ASSERT_TRUE(hidden.has_value());
    // Hidden sheets are listed in workbook order along with the visible one.
    EXPECT_EQ(hidden->sheets, (Texts{"Sheet", "Hidden", "VeryHidden"}));
    EXPECT_EQ(hidden->columns, (Texts{"LastName", " Sales", "Country ", "Quarter"}));
}

TEST(WorkbookPasses, MissingSheetIsASheetReadFailureOutsideTheInspection) {
    const std::string path = corpus("xlsx/SampleSS.xlsx");
    // Scan and preview report a missing sheet as WorkbookFailure with a "Could not read sheet"
    // message, while inspection words it as not found.
    const auto scan = scan_file(path, "x", DataFormat::email, std::string("Nope"));
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error().kind, Kind::WorkbookFailure);
    // rfind from position 0 can match only at the start, so comparing its result with 0 checks
    // that the message begins with the prefix.
    EXPECT_EQ(error_to_message(scan.error()).rfind("Could not read sheet \"Nope\": ", 0), 0u);
    const auto preview =
        preview_file(path, "x", DataFormat::email, HashAlgorithm::md5, std::string("Nope"), 5);
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error().kind, Kind::WorkbookFailure);
    // With no sheet named, the first one is read; a missing column shows at its first data row.
    const auto first = scan_file(path, "x", DataFormat::email, std::nullopt);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, Kind::ColumnNotFound);
}

// Password-protected files in all three formats give PasswordProtected and the same fixed message,
// whichever reader detected it.
TEST(WorkbookPasses, OpeningFailures) {
    TempDir dir;
    for (const char* file : {"encrypted/password.xls", "encrypted/protected_passtika.xlsx",
                             "encrypted/libre_office_spreadsheet_pw_hello.ods"}) {
        const auto inspection = inspect_file(corpus(file), std::nullopt);
        ASSERT_FALSE(inspection.has_value()) << file;
        EXPECT_EQ(inspection.error().kind, Kind::PasswordProtected) << file;
        EXPECT_EQ(error_to_message(inspection.error()),
                  "This Excel file is password-protected. Remove the password and try again. Need help? "
                  "support@corvane.app");
    }

    // With the extension in capitals every format is tried, and the one that finds the file protected
    // gives the answer.
    for (const auto& [file, name] :
         {std::pair{"encrypted/password.xls", "PASSWORD.XLS"},
          std::pair{"encrypted/protected_passtika.xlsx", "ENC.XLSX"},
          std::pair{"encrypted/encrypted.xlsb", "ENC.XLSB"},
          std::pair{"encrypted/libre_office_spreadsheet_pw_hello.ods", "PW.ODS"}}) {
        const std::string capitals = dir.file(name);
        // Copies each encrypted file under an upper-case name inside the temporary directory, so
        // the corpus file stays as it is and the copy goes when the directory does.
        fs::copy_file(corpus(file), capitals);
        const auto tried = inspect_file(capitals, std::nullopt);
        ASSERT_FALSE(tried.has_value()) << name;
        EXPECT_EQ(tried.error().kind, Kind::PasswordProtected) << name;
    }
    // The content is neither a zip archive nor a compound file, so no reader takes it, and the
    // reader's "Cannot detect file format" text follows the fixed prefix.
    const std::string garbage = dir.file("GARBAGE.XLSX");
    std::ofstream(garbage) << "neither a zip nor a compound file";
    const auto unknown = inspect_file(garbage, std::nullopt);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(error_to_message(unknown.error()), "Could not open the Excel file: Cannot detect file format");

    const auto missing = inspect_file(dir.file("absent.xlsx"), std::nullopt);
    ASSERT_FALSE(missing.has_value());
    // The message carries the operating system's text and code for a missing file, so this
    // expectation depends on that wording.
    EXPECT_EQ(error_to_message(missing.error()),
              "Could not open the Excel file: I/O error: No such file or directory (os error 2)");

    // An empty file already fails at opening; only the prefix is checked because what follows it
    // comes from the reader.
    const auto empty = scan_file(corpus("corrupt/null_file.xlsx"), "x", DataFormat::email, std::nullopt);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, Kind::WorkbookFailure);
    EXPECT_EQ(error_to_message(empty.error()).rfind("Could not open the Excel file: ", 0), 0u);
}

// A set cancel flag stops a workbook's loading itself: a damaged file, which the loading would
// otherwise fail on, answers the cancellation instead, and so does a sound one before its first row.
TEST(WorkbookPasses, LoadingStopsAtACancel) {
    TempDir dir;
    // Passed by address as the optional last argument; a flag that is already set counts as a
    // cancel before loading starts.
    std::atomic<bool> set{true};
    std::atomic<bool> clear{false};
    for (const auto& [file, sound] :
         {std::pair{"corrupt/xlsx-corrupted.xlsx", false}, std::pair{"xlsx/SampleSS.xlsx", true},
          std::pair{"ods/SampleSS.ods", true}}) {
        SCOPED_TRACE(file);
        // With a clear flag the files behave as without one: the sound files inspect and the
        // damaged one fails with WorkbookFailure, so the cancel answer below comes from the flag
        // alone.
        const auto unwatched = inspect_file(corpus(file), std::nullopt, &clear);
        EXPECT_EQ(unwatched.has_value(), sound);
        if (!sound) {
            EXPECT_EQ(unwatched.error().kind, Kind::WorkbookFailure);
        }
        const auto watched = inspect_file(corpus(file), std::nullopt, &set);
        ASSERT_FALSE(watched.has_value());
        EXPECT_EQ(error_to_message(watched.error()), "Processing was cancelled.");

        // Counts callback calls; a cancel before the first row must leave it at zero.
        std::size_t rows = 0;
        const auto read = for_each_data_row(
            corpus(file), std::nullopt,
            [&](RowTexts, RowTexts) -> Result<RowFlow> {
                ++rows;
                return RowFlow::Continue;
            },
            &set);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, Kind::ProcessingCancelled);
        EXPECT_EQ(rows, 0u);
    }

    ProcessRequest request;
    request.input_path = corpus("corrupt/xlsx-corrupted.xlsx");
    request.output_path = dir.file("out.csv");
    request.column = "email";
    NullSink sink;
    // process_file takes the flag by reference; the set flag still wins over the damaged file, and
    // no output file may remain.
    const auto run = process_file(request, set, sink);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(error_to_message(run.error()), "Processing was cancelled.");
    EXPECT_FALSE(fs::exists(request.output_path));
}

// Debug and sanitizer builds run the same passes many times slower.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr double kSparseSeconds = 1.0;
#else
// Each bound covers a whole driver process, its start and exit included, not the pass alone.
constexpr double kSparseSeconds = 30.0;
#endif

// A sheet as wide as a sheet may be: its header row fills A1:XFD1 (c1 .. c16384) and its only other
// cell is XFD`last_row`, holding "last@example.org".
std::string write_widest_sparse_xlsx(const TempDir& dir, std::uint32_t last_row) {
    const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Builds a relationships part with the single relationship rId1 of the given type; the package
    // and the workbook each need one.
    const auto rels = [&](const std::string& type, const std::string& target) {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"" +
               rel_ns + "/" + type + "\" Target=\"" + target + "\"/></Relationships>";
    };
    // Turns a zero-based column index into letters in bijective base 26: 0 becomes 1 and gives
    // "A"; 26 becomes 27, then 26 % 26 = 0 gives 'A' and 1 gives 'A', so "AA"; 16383 becomes
    // 16384, giving 'D', then 630 gives 'F', then 24 gives 'X', so "XFD".
    const auto column_name = [](std::uint32_t index) {
        std::string name;
        for (++index; index > 0; index = (index - 1) / 26)
            name.insert(name.begin(), static_cast<char>('A' + (index - 1) % 26));
        return name;
    };
    std::string sheet = "<worksheet xmlns=\"" + main_ns + "\"><sheetData><row r=\"1\">";
    // Row 1 gets 16,384 inline-string cells holding c1 through c16384.
    for (std::uint32_t c = 0; c < 16384; ++c) {
        sheet += "<c r=\"" + column_name(c) + "1\" t=\"inlineStr\"><is><t>c" + std::to_string(c + 1) +
                 "</t></is></c>";
    }
    const std::string last = std::to_string(last_row);
    // The only other row is last_row with one cell in XFD; rows 2 to last_row − 1 are absent from
    // the XML and must read as empty rows.
    sheet += "</row><row r=\"" + last + "\"><c r=\"XFD" + last +
             "\" t=\"inlineStr\"><is><t>last@example.org</t></is></c></row></sheetData></worksheet>";
    const std::string path = dir.file("sparse.xlsx");
    // EXPECT rather than ASSERT because the function returns a value; the path comes back even if
    // writing failed, and the later checks then fail.
    EXPECT_TRUE(testing::write_zip(
        path, {{"_rels/.rels", rels("officeDocument", "xl/workbook.xml")},
               {"xl/workbook.xml", "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel_ns +
                                       "\"><sheets><sheet name=\"Sparse\" sheetId=\"1\" r:id=\"rId1\"/>"
                                       "</sheets></workbook>"},
               {"xl/_rels/workbook.xml.rels", rels("worksheet", "worksheets/sheet1.xml")},
               {"xl/worksheets/sheet1.xml", sheet}}));
    return path;
}

// The driver's first output line without its newline, and the wall time from starting the process
// to its exit; both stay empty and zero if the process could not start.
struct DriverAnswer {
    std::string line;
    double seconds = 0;
};

// One call through the headless driver, started in `dir`: its first output line and the time the
// whole process took.
DriverAnswer ask_driver(const TempDir& dir, const std::string& call) {
    // The call goes as one line to the driver's standard input, and the driver starts in the
    // temporary directory, so "sparse.xlsx" in each call resolves there. The single quotes hold
    // only while neither the path nor the call contains one.
    const std::string command = "cd '" + dir.path().string() + "' && echo '" + call + "' | '" +
                                CORVANE_BINARY_DIR + "/corvane-dispatch'";
    const auto start = std::chrono::steady_clock::now();
    FILE* out = popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr);
    DriverAnswer answer;
    if (out == nullptr) return answer;
    // The first answer line can be far longer than this buffer (the inspection lists 16,384 column
    // names), so chunks are appended until one ends in a newline.
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        answer.line += buffer;
        if (answer.line.back() == '\n') break;
    }
    // Reads the rest of the output to its end, so the driver is not left writing into a pipe
    // nobody reads while pclose waits for it to exit.
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
    }
    // pclose returns the driver's wait status; zero means it exited normally with status 0.
    EXPECT_EQ(pclose(out), 0);
    answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer.line.empty() && answer.line.back() == '\n') answer.line.pop_back();
    return answer;
}

// 16,385 cells stored, 1,048,575 data rows 16,384 columns wide: the scan and the preview read one
// cell a row, so they cost what the sheet stores and not its width.
TEST(WorkbookPasses, TheWidestSparseSheetThroughTheDriver) {
    TempDir dir;
    // Row 1,048,576 is a sheet's last row: the header plus 1,048,575 data rows, all empty except
    // the last.
    write_widest_sparse_xlsx(dir, 1048576);
    EXPECT_LT(std::filesystem::file_size(dir.file("sparse.xlsx")), 200'000u);

    const auto inspected =
        ask_driver(dir, R"({"id":1,"cmd":"inspect_spreadsheet","args":{"path":"sparse.xlsx","sheet":null}})");
    EXPECT_NE(inspected.line.find(R"("columns":["c1","c2",)"), std::string::npos)
        << inspected.line.substr(0, 300);
    // The row count runs to the last row: 1,048,576 − 1 = 1,048,575.
    EXPECT_NE(inspected.line.find(R"("c16384"],"row_count":1048575)"), std::string::npos);
    EXPECT_LT(inspected.seconds, kSparseSeconds);

    const auto scanned = ask_driver(dir, R"({"id":2,"cmd":"scan_column","args":{"path":"sparse.xlsx",)"
                                         R"("column":"c16384","format":"email","sheet":null}})");
    // c16384 is filled only in the last row: 1 hashed and 1,048,575 − 1 = 1,048,574 blank.
    EXPECT_EQ(scanned.line, R"({"id":2,"ok":{"hashed":1,"blank":1048574,"invalid":0,"invalid_samples":[]}})");
    EXPECT_LT(scanned.seconds, kSparseSeconds);
    const auto first_column = ask_driver(dir, R"({"id":3,"cmd":"scan_column","args":{"path":"sparse.xlsx",)"
                                              R"("column":"c1","format":"generic","sheet":null}})");
    // Column c1 has no data cell, so all 1,048,575 rows are blank.
    EXPECT_EQ(first_column.line,
              R"({"id":3,"ok":{"hashed":0,"blank":1048575,"invalid":0,"invalid_samples":[]}})");
    EXPECT_LT(first_column.seconds, kSparseSeconds);

    const auto previewed =
        ask_driver(dir, R"({"id":4,"cmd":"preview_hashes","args":{"path":"sparse.xlsx",)"
                        R"("column":"c16384","format":"email","algorithm":"sha256","sheet":null}})");
    // The first five data rows are empty, so all five preview entries are blank with a null hash.
    std::string blank_rows;
    for (int i = 0; i < 5; ++i) {
        blank_rows +=
            std::string(i ? "," : "") + R"({"original":"","normalized":"","status":"blank","hash":null})";
    }
    EXPECT_EQ(previewed.line, R"({"id":4,"ok":[)" + blank_rows + "]}");
    EXPECT_LT(previewed.seconds, kSparseSeconds);
}

// A run still writes every column of every row: the same sheet a few rows deep.
TEST(WorkbookPasses, RunOverTheWidestSparseSheetWritesEveryColumn) {
    TempDir dir;
    ProcessRequest request;
    // last_row 4 gives data rows 2, 3 and 4; only row 4 holds a cell.
    request.input_path = write_widest_sparse_xlsx(dir, 4);
    request.output_path = dir.file("out.csv");
    request.column = "c16384";
    request.format = DataFormat::email;
    std::atomic<bool> cancel{false};
    NullSink sink;
    const auto summary = process_file(request, cancel, sink);
    ASSERT_TRUE(summary.has_value()) << error_to_message(summary.error());
    EXPECT_EQ(summary->total_rows, 3u);
    EXPECT_EQ(summary->hashed, 1u);
    EXPECT_EQ(summary->blank, 2u);
    std::string want;
    for (int c = 1; c <= 16384; ++c) want += (c > 1 ? "," : "") + ("c" + std::to_string(c));
    // An empty row still writes 16,384 fields, which takes 16,383 commas.
    const std::string empty_row = std::string(16383, ',') + "\n";
    // The last row is 16,383 empty fields and then the hash in the final column, SHA-256 from the
    // default algorithm.
    want += "\n" + empty_row + empty_row + std::string(16383, ',') +
            hash_value("last@example.org", HashAlgorithm::sha256) + "\n";
    EXPECT_EQ(read_bytes(request.output_path), want);
}

}  // namespace
}  // namespace corvane
