// Workbook rows read cell by cell answer what rows expanded to the range's width answer: the texts,
// the scan's counts and samples, the preview's rows and the failures.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pipeline/internal.hpp"
#include "pipeline/workbook_fake.hpp"

namespace corvane {
namespace {

using Kind = PipelineError::Kind;
using pipeline_test::FakeWorkbook;

// Every row made whole first, each position its text, as a step that needs all of them sees it.
Result<Ok> for_each_expanded_row(const SheetRange& range, const RowStep& step) {
    // Without even a header row, the walk fails with no_headers instead of calling the step.
    if (range.empty()) return unexpected(PipelineError::no_headers());
    // One cells buffer is refilled by each range.row call. Row 0 becomes the header texts, held in
    // headers for as long as header_views points into them.
    std::vector<WorkbookCell> cells;
    range.row(0, cells);
    const std::vector<std::string> headers = row_to_texts(cells);
    const std::vector<std::string_view> header_views(headers.begin(), headers.end());
    // texts is reused across rows, and views is rebuilt after each assign_row_texts because the
    // strings it points at may have been replaced.
    std::vector<std::string> texts;
    // Data rows start at 1, the row after the headers; row_count includes the header row.
    for (std::uint64_t index = 1; index < range.row_count(); ++index) {
        range.row(index, cells);
        assign_row_texts(cells, texts);
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        // A failed step ends the walk with its error; a Stop ends it early with success.
        CORVANE_TRY_INTO(const RowFlow flow, step(header_views, DataRow(views)));
        if (flow == RowFlow::Stop) break;
    }
    return Ok{};
}

// One test sheet: what labels it in traces, build fills a range, and columns are tried in turn.
struct Sheet {
    const char* what;
    std::function<void(SheetRange&)> build;
    std::vector<std::string> columns;  // looked up in turn; the last may be absent
};

std::vector<Sheet> sheets() {
    return {
        {"every kind under one header, empty rows, range from C3",
         [](SheetRange& r) {
             // Headers sit in row 2 at columns 2, 3 and 5, so the range starts at C3 and column
             // 4's header is empty.
             r.add_cell(2, 2, WorkbookCell::make_text("id"));
             r.add_cell(2, 3, WorkbookCell::make_text("mail"));
             // The integer header is looked up by the text "12" listed below, so its text must
             // read as 12.
             r.add_cell(2, 5, WorkbookCell::make_integer(12));  // a number as header
             // Past the sample's 80 bytes, with a character across the cut.
             const std::string long_text = std::string(79, 'z') + "\xC3\xA9" + std::string(10, 'z');
             const std::vector<WorkbookCell> values = {
                 WorkbookCell::make_text(" Ann@X.org "),
                 WorkbookCell::make_text("not an address"),
                 WorkbookCell::make_integer(-7),
                 WorkbookCell::make_float(2.5),
                 WorkbookCell::make_float(1e20),
                 WorkbookCell::make_bool(false),
                 WorkbookCell::make_error(CellErrorKind::Ref),
                 WorkbookCell::make_date_time(45123.5),
                 WorkbookCell::make_iso_date_time("2024-01-02T03:04:05"),
                 WorkbookCell::make_iso_duration("PT2H"),
                 WorkbookCell::make_text("+1 (555) 010-9999"),
                 WorkbookCell::make_text(long_text),
             };
             // Rows advance by 1, or by 2 after a multiple of 4, placing the 12 values in rows 3,
             // 4, 6, 7, 8, 10, 11, 12, 14, 15, 16 and 18 and leaving 5, 9, 13 and 17 empty.
             std::uint32_t row = 3;
             for (const auto& v : values) {
                 r.add_cell(row, 2, WorkbookCell::make_integer(row));
                 r.add_cell(row, 3, v);
                 // Column 5 repeats the value only on rows 3, 6, 12, 15 and 18.
                 if (row % 3 == 0) r.add_cell(row, 5, v);
                 row += row % 4 == 0 ? 2 : 1;  // some rows inside the range hold nothing
             }
             // The loop leaves row at 19, so this cell goes in row 22, with rows 19 to 21 holding
             // nothing.
             r.add_cell(row + 3, 4, WorkbookCell::make_text("past the others"));
         },
         {"mail", "12", "id", "absent"}},
        {"wide and sparse, the column last",
         [](SheetRange& r) {
             // There are 1000 headers, h0 to h999; the data goes only to rows 1, 38, 75 and so on
             // up to 667, plus row 800.
             for (std::uint32_t c = 0; c < 1000; ++c)
                 r.add_cell(0, c, WorkbookCell::make_text("h" + std::to_string(c)));
             for (std::uint32_t row = 1; row < 700; row += 37) {
                 r.add_cell(row, 999,
                            WorkbookCell::make_text(row % 2 ? "a" + std::to_string(row) + "@x.org" : "x"));
                 // Each data row also gets a cell at column row % 999, which for these rows is the
                 // row itself. No such row equals 0 or 500, so h0 and h500 get no data cell at
                 // all.
                 r.add_cell(row, row % 999, WorkbookCell::make_integer(row));
             }
             // Row 800 lies far past the last loop row, so many empty rows come before it.
             r.add_cell(800, 999, WorkbookCell::make_text("bad@@x"));
         },
         {"h999", "h0", "h500", "nope"}},
        {"cells added out of order",
         [](SheetRange& r) {
             // Cells arrive unordered and (5, 1) is set twice; both readers must agree on
             // whichever of the two values the range keeps.
             r.add_cell(5, 1, WorkbookCell::make_text("e@x.org"));
             r.add_cell(0, 1, WorkbookCell::make_text("mail"));
             r.add_cell(3, 0, WorkbookCell::make_integer(3));
             r.add_cell(0, 0, WorkbookCell::make_text("n"));
             r.add_cell(5, 1, WorkbookCell::make_text("later@x.org"));
             r.add_cell(2, 1, WorkbookCell::make_text("@"));
         },
         {"mail", "n"}},
        {"a header row only",
         [](SheetRange& r) { r.add_cell(0, 0, WorkbookCell::make_text("mail")); },
         {"mail", "absent"}},
    };
}

TEST(SheetRows, EachTextIsTheExpandedRowsText) {
    // Each sheet is first read through the reference walk to record its rows, then through
    // for_each_range_row.
    for (const auto& sheet : sheets()) {
        SCOPED_TRACE(sheet.what);
        SheetRange range;
        sheet.build(range);
        // finish() is called after building and before any reading, in every test here.
        range.finish();
        std::vector<std::vector<std::string>> expanded;
        ASSERT_TRUE(for_each_expanded_row(range, [&](RowTexts, const DataRow& row) {
                        const RowTexts texts = row.texts();
                        expanded.emplace_back(texts.begin(), texts.end());
                        return Result<RowFlow>(RowFlow::Continue);
                    }).has_value());
        std::size_t at = 0;
        ASSERT_TRUE(for_each_range_row(range, [&](RowTexts headers, const DataRow& row) -> Result<RowFlow> {
                        // Headers come at the range's full width, empty positions included.
                        EXPECT_EQ(headers.size(), range.width());
                        const auto& want = expanded.at(at++);
                        // One at a time, before and after the whole row was asked for.
                        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(row.text(i), want[i]) << i;
                        const RowTexts texts = row.texts();
                        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end()), want);
                        // Positions are asked again in reverse after texts(), so asking for the
                        // whole row must not change what single positions answer.
                        for (std::size_t i = want.size(); i-- > 0;) EXPECT_EQ(row.text(i), want[i]) << i;
                        // A position past the row's end reads as empty text.
                        EXPECT_EQ(row.text(want.size()), "");
                        // comma_joined is expected to be false for every range row.
                        EXPECT_FALSE(row.comma_joined());
                        return RowFlow::Continue;
                    }).has_value());
        // Both walks must see the same number of data rows.
        EXPECT_EQ(at, expanded.size());
    }
}

TEST(SheetRows, ScanAndPreviewAnswerAsOverExpandedRows) {
    for (const auto& sheet : sheets()) {
        for (const auto& column : sheet.columns) {
            // Every sheet, column and format is tried, and each reading path gets a freshly built
            // range and fresh state.
            for (const DataFormat format : {DataFormat::email, DataFormat::phone, DataFormat::generic}) {
                SCOPED_TRACE(std::string(sheet.what) + ", column " + column + ", format " +
                             std::to_string(static_cast<int>(format)));
                SheetRange range;
                sheet.build(range);
                range.finish();

                ScanState whole{column, format, {}};
                const auto whole_read = for_each_expanded_row(
                    range, [&](RowTexts h, RowTexts r) { return scan_row(whole, h, r); });
                ScanState sparse{column, format, {}};
                const auto sparse_read = for_each_range_row(
                    range, [&](RowTexts h, const DataRow& r) { return scan_row(sparse, h, r); });
                ASSERT_EQ(sparse_read.has_value(), whole_read.has_value());
                // Only a missing column makes the scan fail here, and both paths must say so in
                // the same words.
                if (!whole_read) {
                    EXPECT_EQ(sparse_read.error().kind, Kind::ColumnNotFound);
                    EXPECT_EQ(error_to_message(sparse_read.error()), error_to_message(whole_read.error()));
                } else {
                    EXPECT_EQ(sparse.scan.hashed, whole.scan.hashed);
                    EXPECT_EQ(sparse.scan.blank, whole.scan.blank);
                    EXPECT_EQ(sparse.scan.invalid, whole.scan.invalid);
                    EXPECT_EQ(sparse.scan.invalid_samples, whole.scan.invalid_samples);
                    // Every data row, empty ones included, lands in exactly one of the three
                    // counts.
                    EXPECT_EQ(sparse.scan.hashed + sparse.scan.blank + sparse.scan.invalid,
                              range.row_count() - 1);
                }

                // Both previews use sha256, so the hashes can be compared alongside the texts and
                // status.
                PreviewState whole_preview{column, format, HashAlgorithm::sha256, 5, {}};
                const auto whole_previewed = for_each_expanded_row(
                    range, [&](RowTexts h, RowTexts r) { return add_preview_row(whole_preview, h, r); });
                PreviewState preview{column, format, HashAlgorithm::sha256, 5, {}};
                const auto previewed = for_each_range_row(
                    range, [&](RowTexts h, const DataRow& r) { return add_preview_row(preview, h, r); });
                ASSERT_EQ(previewed.has_value(), whole_previewed.has_value());
                // When both previews fail, the messages must match and the row comparison is
                // skipped.
                if (!whole_previewed) {
                    EXPECT_EQ(error_to_message(previewed.error()), error_to_message(whole_previewed.error()));
                    continue;
                }
                ASSERT_EQ(preview.rows.size(), whole_preview.rows.size());
                for (std::size_t i = 0; i < preview.rows.size(); ++i) {
                    EXPECT_EQ(preview.rows[i].original, whole_preview.rows[i].original) << i;
                    EXPECT_EQ(preview.rows[i].normalized, whole_preview.rows[i].normalized) << i;
                    EXPECT_EQ(preview.rows[i].status, whole_preview.rows[i].status) << i;
                    EXPECT_EQ(preview.rows[i].hash, whole_preview.rows[i].hash) << i;
                }
            }
        }
    }
}

// The column is looked up once, at the first data row: a sheet without data rows never looks, and
// a step handed other headers later keeps the column it found.
TEST(SheetRows, TheColumnIsFoundOnceAPass) {
    FakeWorkbook book;
    book.add_sheet("Headers only", {{"a", "b"}});
    book.add_sheet("Data", {{"a", "mail"}, {"1", "x@y.org"}, {"2", "bad"}});
    ScanState none{"absent", DataFormat::email, {}};
    ASSERT_TRUE(for_each_workbook_row(book, std::string("Headers only"), [&](RowTexts h, const DataRow& r) {
                    return scan_row(none, h, r);
                }).has_value());
    // The sheet has no data row, so no lookup happens: index stays empty and the absent column
    // raises nothing.
    EXPECT_FALSE(none.index.has_value());

    ScanState state{"mail", DataFormat::email, {}};
    ASSERT_TRUE(for_each_workbook_row(book, std::string("Data"), [&](RowTexts h, const DataRow& r) {
                    return scan_row(state, h, r);
                }).has_value());
    // mail is at position 1 among the Data headers.
    EXPECT_EQ(state.index, std::optional<std::size_t>(1));
    const std::string_view other_headers[] = {"mail", "a"};
    const std::string_view row[] = {"ignored", "z@y.org"};
    ASSERT_TRUE(scan_row(state, other_headers, RowTexts(row)).has_value());
    EXPECT_EQ(state.scan.hashed, 2u);
    EXPECT_EQ(state.scan.invalid, 1u);
}

}  // namespace
}  // namespace corvane
