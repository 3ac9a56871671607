/*
 * Checks scan_file and scan_row, which read one column of a CSV file or workbook sheet and count
 * each data row as hashed, blank or invalid under a DataFormat. They also keep a bounded list of
 * invalid values as samples. scan_file opens the path and picks the reader, while scan_row does
 * the per-row work against a ScanState whose counts build up across calls. The workbook test
 * therefore drives scan_row through for_each_workbook_row with a lambda that captures that state.
 * Failures come back as a PipelineError whose kind tells reading, file type and sheet problems
 * apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/internal.hpp"
#include "pipeline/test_files.hpp"
#include "pipeline/workbook_fake.hpp"

namespace corvane {
namespace {

using Kind = PipelineError::Kind;
using pipeline_test::FakeWorkbook;
using pipeline_test::TempDir;
using Texts = std::vector<std::string>;

// Cut samples end with these three bytes, so a cut sample holds at most 80 bytes plus this suffix,
// which is the 83 checked in SampleCuts.
const std::string kEllipsis = "\xE2\x80\xA6";

TEST(ScanFile, CountsEveryRowAndKeepsSamplesAsRead) {
    TempDir dir;
    const std::string path = dir.write("people.csv",
                                       "name,mail,mail\n"
                                       "ann,  ANN@X.org  ,ignored\n"
                                       "bob,  not an address  \n"
                                       "cid\n"
                                       "dan,\"\"\n"
                                       "eve,two@@x.org,z@z.z\n"
                                       "fay,f@x.org\n");
    const auto scan = scan_file(path, "mail", DataFormat::email, std::string("ignored for CSV"));
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->hashed, 2u);
    EXPECT_EQ(scan->blank, 2u);  // the short row and the empty cell
    EXPECT_EQ(scan->invalid, 2u);
    // Samples keep the cell as read, spaces included, while ann's padded address still counted as
    // hashed.
    EXPECT_EQ(scan->invalid_samples, (Texts{"  not an address  ", "two@@x.org"}));

    // Same file, same answer; other formats judge the same column differently.
    const auto again = scan_file(path, "mail", DataFormat::email, std::nullopt);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->invalid_samples, scan->invalid_samples);
    const auto generic = scan_file(path, "mail", DataFormat::generic, std::nullopt);
    ASSERT_TRUE(generic.has_value());
    // Generic accepts bob's and eve's values too, so ann, bob, eve and fay make 4 hashed and none
    // are invalid; the blanks stay the same.
    EXPECT_EQ(generic->hashed, 4u);
    EXPECT_EQ(generic->blank, 2u);
    EXPECT_TRUE(generic->invalid_samples.empty());
}

TEST(ScanFile, ColumnLookupIsExact) {
    TempDir dir;
    // The headers are " mail" and "Mail": no trimming and no case folding, so only the exact
    // "Mail" matches.
    const std::string path = dir.write("c.csv", " mail,Mail\nx,y\n");
    for (const char* column : {"mail", "MAIL", "Mail "}) {
        const auto scan = scan_file(path, column, DataFormat::generic, std::nullopt);
        ASSERT_FALSE(scan.has_value()) << column;
        EXPECT_EQ(error_to_message(scan.error()), std::string("Column \"") + column + "\" was not found.");
    }
    const auto found = scan_file(path, "Mail", DataFormat::generic, std::nullopt);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->hashed, 1u);
}

TEST(ScanFile, NoDataRowsNoLookup) {
    TempDir dir;
    // None of these contents yields a counted data row, so the missing column is never looked up
    // and the scan succeeds with zero counts.
    for (const char* content : {"name\n", "", "\n\n"}) {
        const auto scan = scan_file(dir.write("e.csv", content), "absent", DataFormat::email, std::nullopt);
        ASSERT_TRUE(scan.has_value()) << content;
        EXPECT_EQ(scan->hashed + scan->blank + scan->invalid, 0u);
        EXPECT_TRUE(scan->invalid_samples.empty());
    }
    // Headers that the inspection would refuse are no concern of the scan.
    const auto scan = scan_file(dir.write("d.csv", ",,\nx,y,z\n"), "", DataFormat::generic, std::nullopt);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->hashed, 1u);
}

TEST(ScanFile, SampleLimits) {
    TempDir dir;
    std::string content = "v\n";
    for (int i = 0; i < 51; ++i) content += "bad" + std::to_string(i) + "\n";
    content += "ok@x.org\n";
    const auto scan = scan_file(dir.write("many.csv", content), "v", DataFormat::email, std::nullopt);
    ASSERT_TRUE(scan.has_value());
    // Counting goes on past the sample cap: all 51 bad rows count, but only the first 50 are kept,
    // in read order, bad0 through bad49.
    EXPECT_EQ(scan->invalid, 51u);
    EXPECT_EQ(scan->hashed, 1u);
    ASSERT_EQ(scan->invalid_samples.size(), 50u);
    EXPECT_EQ(scan->invalid_samples.front(), "bad0");
    EXPECT_EQ(scan->invalid_samples.back(), "bad49");
}

TEST(ScanRow, SampleCuts) {
    const std::string a80(80, 'a');
    const std::string a81(81, 'a');
    const std::string a79(79, 'a');
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    // e_acute is 2 bytes and euro 3, so a79 + e_acute and 78 a's + euro are both 81 bytes, with a
    // character crossing the 80-byte mark; that character is dropped whole rather than split.
    const std::pair<std::string, std::string> cases[] = {
        {a80, a80},
        {a81, a80 + kEllipsis},
        {a79 + e_acute, a79 + kEllipsis},  // 81 bytes: the straddling character goes whole
        {std::string(78, 'a') + euro, std::string(78, 'a') + kEllipsis},
        {a80 + e_acute, a80 + kEllipsis},  // the 81st byte starts a character
        {std::string(200, 'b'), std::string(80, 'b') + kEllipsis},
    };
    for (const auto& [value, sample] : cases) {
        // Each case gets a fresh state, so each run leaves exactly one sample; every value here is
        // invalid as an email.
        ScanState state{"v", DataFormat::email, {}};
        const std::string_view headers[] = {"v"};
        const std::string_view row[] = {value};
        const auto flow = scan_row(state, headers, RowTexts(row));
        ASSERT_TRUE(flow.has_value());
        EXPECT_EQ(*flow, RowFlow::Continue);
        ASSERT_EQ(state.scan.invalid_samples.size(), 1u);
        EXPECT_EQ(state.scan.invalid_samples[0], sample);
        EXPECT_LE(state.scan.invalid_samples[0].size(), 83u);
    }
}

TEST(ScanFile, FailuresEndTheScan) {
    TempDir dir;
    const auto bad =
        scan_file(dir.write("bad.csv", "v\na@b.c\n\xFF\n"), "v", DataFormat::email, std::nullopt);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, Kind::CsvFailure);
    // A .txt path is refused as UnsupportedFileType, and a missing .csv gives FileIo.
    const auto type = scan_file(dir.file("x.txt"), "v", DataFormat::email, std::nullopt);
    ASSERT_FALSE(type.has_value());
    EXPECT_EQ(type.error().kind, Kind::UnsupportedFileType);
    const auto missing = scan_file(dir.file("none.csv"), "v", DataFormat::email, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, Kind::FileIo);
}

TEST(ScanWorkbook, SheetsAndEmptyRows) {
    FakeWorkbook book;
    book.add_sheet("First", {{"mail"}, {"a@x.org"}});
    book.add_sheet("Second", {{"id", "mail"}, {"1", "bad"}, {}, {"3", "c@x.org"}, {"4"}});
    ScanState state{"mail", DataFormat::email, {}};
    const RowStep step = [&state](RowTexts h, RowTexts r) { return scan_row(state, h, r); };
    ASSERT_TRUE(for_each_workbook_row(book, std::string("Second"), step).has_value());
    // The empty row inside the range and the row without a mail cell are blank.
    EXPECT_EQ(state.scan.hashed, 1u);
    EXPECT_EQ(state.scan.blank, 2u);
    EXPECT_EQ(state.scan.invalid_samples, Texts{"bad"});

    // A sheet name the book lacks fails the walk with WorkbookFailure.
    ScanState missing{"mail", DataFormat::email, {}};
    const auto read = for_each_workbook_row(
        book, std::string("Third"), [&missing](RowTexts h, RowTexts r) { return scan_row(missing, h, r); });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::WorkbookFailure);
}

}  // namespace
}  // namespace corvane
