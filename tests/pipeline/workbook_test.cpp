// The passes over real workbook files of the shared corpus, through the workbook readers.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/internal.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/test_files.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Kind = PipelineError::Kind;
using pipeline_test::NullSink;
using pipeline_test::read_bytes;
using pipeline_test::TempDir;
using Texts = std::vector<std::string>;

std::string corpus(const char* file) {
    return std::string(CORVANE_CORPUS_DIR) + "/" + file;
}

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
        EXPECT_EQ(inspection->columns, (Texts{"Test spreadsheet", ""}));
        EXPECT_EQ(inspection->row_count, 3u);  // the empty third row counts
        EXPECT_EQ(inspection->delimiter, std::nullopt);

        // Its header row is the name and three empty cells.
        const auto second = inspect_file(corpus(file), "Sheet Number 2");
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().kind, Kind::DuplicateHeaders);
        const auto empty = inspect_file(corpus(file), "Sheet3");
        ASSERT_FALSE(empty.has_value());
        EXPECT_EQ(empty.error().kind, Kind::NoHeaders);
        const auto other_case = inspect_file(corpus(file), "sheet3");
        ASSERT_FALSE(other_case.has_value());
        EXPECT_EQ(error_to_message(other_case.error()), "Sheet \"sheet3\" was not found in this workbook.");
    }
}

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
    request.sheet = "Notes";
    std::atomic<bool> cancel{false};
    NullSink sink;
    const auto summary = process_file(request, cancel, sink);
    ASSERT_TRUE(summary.has_value()) << error_to_message(summary.error());
    EXPECT_EQ(summary->total_rows, 1u);
    EXPECT_EQ(read_bytes(request.output_path),
              "note\n" + hash_value("second sheet", HashAlgorithm::sha256) + "\n");

    // Without a sheet the first one is read, and it has no such column.
    request.sheet.reset();
    request.output_path = dir.file("first.csv");
    const auto first = process_file(request, cancel, sink);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, Kind::ColumnNotFound);
    EXPECT_FALSE(fs::exists(request.output_path));
}

TEST(WorkbookPasses, RangeAwayFromA1AndNumbersAsText) {
    // Used range C9:E10.
    const auto inspection = inspect_file(corpus("xlsx/61281.xlsx"), std::nullopt);
    ASSERT_TRUE(inspection.has_value()) << error_to_message(inspection.error());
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
    EXPECT_EQ((*preview)[0].hash, hash_value("10", HashAlgorithm::md5));
    const auto hidden = inspect_file(corpus("xlsx/hidden_sheets.xlsx"), std::nullopt);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(hidden->sheets, (Texts{"Sheet", "Hidden", "VeryHidden"}));
    EXPECT_EQ(hidden->columns, (Texts{"LastName", " Sales", "Country ", "Quarter"}));
}

TEST(WorkbookPasses, MissingSheetIsASheetReadFailureOutsideTheInspection) {
    const std::string path = corpus("xlsx/SampleSS.xlsx");
    const auto scan = scan_file(path, "x", DataFormat::email, std::string("Nope"));
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error().kind, Kind::WorkbookFailure);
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
        fs::copy_file(corpus(file), capitals);
        const auto tried = inspect_file(capitals, std::nullopt);
        ASSERT_FALSE(tried.has_value()) << name;
        EXPECT_EQ(tried.error().kind, Kind::PasswordProtected) << name;
    }
    const std::string garbage = dir.file("GARBAGE.XLSX");
    std::ofstream(garbage) << "neither a zip nor a compound file";
    const auto unknown = inspect_file(garbage, std::nullopt);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(error_to_message(unknown.error()), "Could not open the Excel file: Cannot detect file format");

    const auto missing = inspect_file(dir.file("absent.xlsx"), std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(error_to_message(missing.error()),
              "Could not open the Excel file: I/O error: No such file or directory (os error 2)");

    const auto empty = scan_file(corpus("corrupt/null_file.xlsx"), "x", DataFormat::email, std::nullopt);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, Kind::WorkbookFailure);
    EXPECT_EQ(error_to_message(empty.error()).rfind("Could not open the Excel file: ", 0), 0u);
}

// A set cancel flag stops a workbook's loading itself: a damaged file, which the loading would
// otherwise fail on, answers the cancellation instead, and so does a sound one before its first row.
TEST(WorkbookPasses, LoadingStopsAtACancel) {
    TempDir dir;
    std::atomic<bool> set{true};
    std::atomic<bool> clear{false};
    for (const auto& [file, sound] :
         {std::pair{"corrupt/xlsx-corrupted.xlsx", false}, std::pair{"xlsx/SampleSS.xlsx", true},
          std::pair{"ods/SampleSS.ods", true}}) {
        SCOPED_TRACE(file);
        const auto unwatched = inspect_file(corpus(file), std::nullopt, &clear);
        EXPECT_EQ(unwatched.has_value(), sound);
        if (!sound) {
            EXPECT_EQ(unwatched.error().kind, Kind::WorkbookFailure);
        }
        const auto watched = inspect_file(corpus(file), std::nullopt, &set);
        ASSERT_FALSE(watched.has_value());
        EXPECT_EQ(error_to_message(watched.error()), "Processing was cancelled.");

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
    const auto run = process_file(request, set, sink);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(error_to_message(run.error()), "Processing was cancelled.");
    EXPECT_FALSE(fs::exists(request.output_path));
}

}  // namespace
}  // namespace corvane
