/*
 * Exercises the input side of the pipeline. It covers choosing a file kind from the extension,
 * naming a file for display, guessing a CSV delimiter from the first line, and turning workbook
 * cells into text. It also walks data rows from a CSV file or a workbook sheet with
 * for_each_data_row, for_each_range_row and for_each_workbook_row. Each walk calls a step with the
 * header texts and one data row, stopping on RowFlow::Stop or on an error the step returns.
 * Collector is the shared step that records what it is handed. The last tests fix which inputs are
 * refused before anything is opened: non-regular files and paths holding a NUL.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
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
using Rows = std::vector<std::vector<std::string>>;

// ---------------------------------------------------------------- accepted types, names

TEST(FileKindFromPath, AcceptedAndRefusedNames) {
    // Only the extension of the last normal path component counts, compared without regard to
    // case. Trailing slashes and '.' components are skipped, a bare ".csv" name has no extension,
    // and a trailing ".." leaves no name. csv maps to FileKind::csv; xlsx, xlsm, xlsb, xls and ods
    // map to FileKind::excel. Every refusal is UnsupportedFileType.
    const std::pair<const char*, std::optional<FileKind>> cases[] = {
        {"/data/DATA.CSV", FileKind::csv},
        {"list.csv", FileKind::csv},
        {"report.Xlsm", FileKind::excel},
        {"a/b/book.xlsx", FileKind::excel},
        {"book.xlsb", FileKind::excel},
        {"book.XLS", FileKind::excel},
        {"sheet.ods", FileKind::excel},
        {"..csv", FileKind::csv},
        {"dir/list.csv/", FileKind::csv},
        {"dir/list.csv/.", FileKind::csv},
        {"notes.txt", std::nullopt},
        {"README", std::nullopt},
        {"list.", std::nullopt},
        {".csv", std::nullopt},
        {"dir/.csv", std::nullopt},
        {"list.csv.bak", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"list.csv/..", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        const auto kind = file_kind_from_path(path);
        if (expected) {
            ASSERT_TRUE(kind.has_value()) << path;
            EXPECT_EQ(*kind, *expected) << path;
        } else {
            ASSERT_FALSE(kind.has_value()) << path;
            EXPECT_EQ(kind.error().kind, Kind::UnsupportedFileType) << path;
        }
    }
    EXPECT_STREQ(to_string(FileKind::csv), "csv");
    EXPECT_STREQ(to_string(FileKind::excel), "excel");
}

TEST(FileNameOrDefault, LastNormalComponent) {
    // The name is the last normal component, with extra slashes and '.' skipped. If none is left,
    // as with "", "/", "." or "dir/..", or if the name is not valid UTF-8, "file" is returned.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/me/list.csv", "list.csv"},
        {"list.csv", "list.csv"},
        {"./list.csv", "list.csv"},
        {"dir//list.csv//", "list.csv"},
        {"dir/list.csv/./", "list.csv"},
        {"", "file"},
        {"/", "file"},
        {".", "file"},
        {"dir/..", "file"},
        {"dir/\xff.csv", "file"},  // not UTF-8
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(file_name_or_default(path), expected) << path;
}

// ---------------------------------------------------------------- delimiter

TEST(DetectDelimiter, CountsTheFirstLineOnly) {
    TempDir dir;
    // In these cases the separator that occurs most often in the first line wins, and a tie or no
    // separator at all gives ','. Only one read from the file's start is examined, and the long
    // cases pin its size at 8192 bytes. After 8190 x's, the ',' and the first ';' both fit, giving
    // a tie and ','. After 8180 x's, ';;' beats ',' and gives ';'.
    const std::pair<std::string, char> cases[] = {
        {"a;b;c,d\n1,2,3,4,5\n", ';'},
        {"a,b;c\n", ','},
        {"\t\t\t", '\t'},
        {"abc\n", ','},
        {"", ','},
        {"\"x;y;z\",w\r\n", ';'},  // quotes are not considered
        {"a\tb\n,,,,,,\n", '\t'},
        {"\na;b;c\n", ','},  // a blank first line counts nothing
        {"\xEF\xBB\xBFname;mail\n", ';'},
        {std::string(8192, 'x') + ";;;;\n", ','},  // the ';'s lie beyond the single read
        {std::string(8190, 'x') + ",;;;\n", ','},
        {std::string(8180, 'x') + ";;,\n", ';'},
    };
    int n = 0;
    for (const auto& [content, expected] : cases) {
        // Each case writes its own file, so no case reads content left by another.
        const std::string path = dir.write("d" + std::to_string(n++) + ".csv", content);
        const auto delimiter = detect_delimiter(path);
        ASSERT_TRUE(delimiter.has_value()) << content.substr(0, 40);
        EXPECT_EQ(*delimiter, expected) << content.substr(0, 40);
    }
}

TEST(DetectDelimiter, MissingFileIsFileIo) {
    TempDir dir;
    // A missing file is reported as FileIo carrying the system's text and error number.
    const auto delimiter = detect_delimiter(dir.file("absent.csv"));
    ASSERT_FALSE(delimiter.has_value());
    EXPECT_EQ(delimiter.error().kind, Kind::FileIo);
    EXPECT_EQ(error_to_message(delimiter.error()),
              "Could not read or write the file: No such file or directory (os error 2)");
}

// ---------------------------------------------------------------- cell texts

TEST(CellToText, EveryKind) {
    // two63 is 2 to the power 63. Floats print in fixed notation without an exponent, integral
    // values drop the fraction, and -0 prints as 0. The float 2^63 and its negative print as the
    // int64 limits, while 1.5 times it prints in full. Error cells print as #ERROR(kind) and an
    // empty cell as "". Text and ISO strings are kept as given, and date-time serials print like
    // floats.
    const double two63 = 9223372036854775808.0;
    const std::pair<WorkbookCell, const char*> cases[] = {
        {WorkbookCell::make_float(3), "3"},
        {WorkbookCell::make_float(3.5), "3.5"},
        {WorkbookCell::make_float(-0.0), "0"},
        {WorkbookCell::make_float(1e20), "100000000000000000000"},
        {WorkbookCell::make_float(0.1), "0.1"},
        {WorkbookCell::make_float(-1.25e-7), "-0.000000125"},
        {WorkbookCell::make_float(two63), "9223372036854775807"},
        {WorkbookCell::make_float(-two63), "-9223372036854775808"},
        {WorkbookCell::make_float(1.5 * two63), "13835058055282163712"},
        {WorkbookCell::make_float(123456789.125), "123456789.125"},
        {WorkbookCell::make_float(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {WorkbookCell::make_float(std::numeric_limits<double>::infinity()), "inf"},
        {WorkbookCell::make_float(-std::numeric_limits<double>::infinity()), "-inf"},
        {WorkbookCell::make_integer(-42), "-42"},
        {WorkbookCell::make_integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {WorkbookCell::make_bool(true), "true"},
        {WorkbookCell::make_bool(false), "false"},
        {WorkbookCell::make_error(CellErrorKind::Div0), "#ERROR(Div0)"},
        {WorkbookCell::make_error(CellErrorKind::NA), "#ERROR(NA)"},
        {WorkbookCell::make_error(CellErrorKind::GettingData), "#ERROR(GettingData)"},
        {WorkbookCell{}, ""},
        {WorkbookCell::make_text("  Mixed Case  "), "  Mixed Case  "},
        {WorkbookCell::make_iso_date_time("2024-02-29T13:45:00"), "2024-02-29T13:45:00"},
        {WorkbookCell::make_iso_duration("PT288H00M00S"), "PT288H00M00S"},
        {WorkbookCell::make_date_time(2.5), "2.5"},
        {WorkbookCell::make_date_time(2), "2"},
        {WorkbookCell::make_date_time(45000.75, false, true), "45000.75"},
    };
    for (const auto& [cell, expected] : cases) EXPECT_EQ(cell_to_text(cell), expected) << expected;
}

TEST(CellToText, LongestAndShortestDoublesRoundTrip) {
    // The largest, smallest subnormal and smallest negative normal doubles, plus a repeating
    // fraction, must print without an exponent and parse back to exactly the same value.
    for (const double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::min(), 1.0 / 3.0}) {
        const std::string text = cell_to_text(WorkbookCell::make_float(value));
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

TEST(RowToTexts, OneTextPerCell) {
    const WorkbookCell cells[] = {WorkbookCell::make_integer(12), WorkbookCell{},
                                  WorkbookCell::make_text("x")};
    EXPECT_EQ(row_to_texts(cells), (std::vector<std::string>{"12", "", "x"}));
    // An empty span of cells gives an empty vector rather than one empty text.
    EXPECT_TRUE(row_to_texts({}).empty());
}

// ---------------------------------------------------------------- row reading

// Collects every row handed to the step, optionally stopping or failing at a given row.
struct Collector {
    std::vector<std::string> headers;
    Rows rows;
    // stop_after defaults to the largest size_t, so a walk stops early only when a test lowers it.
    std::size_t stop_after = static_cast<std::size_t>(-1);

    RowStep step() {
        // The lambda captures this, so the Collector must outlive the walk. headers is overwritten
        // on each call and ends up holding what came with the last row.
        return [this](RowTexts h, RowTexts row) -> Result<RowFlow> {
            headers.assign(h.begin(), h.end());
            rows.emplace_back(row.begin(), row.end());
            // Stop is returned once the row count reaches stop_after; with stop_after 1, the walk
            // ends after the first data row.
            return rows.size() >= stop_after ? RowFlow::Stop : RowFlow::Continue;
        };
    }
};

TEST(ForEachDataRow, CsvRecordsAsTheyStand) {
    TempDir dir;
    const std::string path =
        dir.write("people.csv",
                  "\xEF\xBB\xBF name ;mail;\n\n\r\nann;a@x.org\r\n\"b;o\"\"b\";\"b@x\norg\";x;y\n\ncid\n");
    Collector collector;
    // The sheet name is ignored for a CSV file. The ';' delimiter comes from the header line, and
    // the BOM is stripped while spaces inside fields stay. Blank lines, including a CRLF one, are
    // skipped. Records may be longer or shorter than the header, and quoted fields keep
    // separators, doubled quotes and newlines.
    ASSERT_TRUE(for_each_data_row(path, "ignored sheet", collector.step()).has_value());
    EXPECT_EQ(collector.headers, (std::vector<std::string>{" name ", "mail", ""}));
    EXPECT_EQ(collector.rows, (Rows{{"ann", "a@x.org"}, {"b;o\"b", "b@x\norg", "x", "y"}, {"cid"}}));
}

TEST(ForEachDataRow, CsvWithoutDataRows) {
    TempDir dir;
    // An empty file, a header with or without a final newline, and a file of blank lines all
    // succeed without handing over any row.
    for (const char* content : {"", "name,mail\n", "\n\n\r\n", "name,mail"}) {
        Collector collector;
        ASSERT_TRUE(
            for_each_data_row(dir.write("h.csv", content), std::nullopt, collector.step()).has_value());
        EXPECT_TRUE(collector.rows.empty()) << content;
    }
}

TEST(ForEachDataRow, CsvBlankFirstLineMeansComma) {
    TempDir dir;
    Collector collector;
    // A blank first line makes the delimiter ','. The reader still skips that line and takes
    // "a;b,c" as the header, so ';' stays inside fields.
    const std::string path = dir.write("b.csv", "\na;b,c\n1;2,3\n");
    ASSERT_TRUE(for_each_data_row(path, std::nullopt, collector.step()).has_value());
    EXPECT_EQ(collector.headers, (std::vector<std::string>{"a;b", "c"}));
    EXPECT_EQ(collector.rows, (Rows{{"1;2", "3"}}));
}

TEST(ForEachDataRow, CsvFailedRecordEndsTheReading) {
    TempDir dir;
    Collector collector;
    const std::string path = dir.write("u.csv", "h\nr1\nr2\nbad\xC3(\nr4\n");
    const auto read = for_each_data_row(path, std::nullopt, collector.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::CsvFailure);
    EXPECT_EQ(error_to_message(read.error()),
              "Could not parse the CSV file: CSV parse error: record 3 (line 4, field: 0, byte: 8): "
              "invalid utf-8: invalid UTF-8 in field 0 near byte index 3");
    EXPECT_EQ(collector.rows, (Rows{{"r1"}, {"r2"}}));
}

TEST(ForEachDataRow, CsvHeaderFailure) {
    TempDir dir;
    Collector collector;
    // The header fails before any row is read. Field 1 is the second header field, and byte 0 is
    // where the record starts.
    const auto read = for_each_data_row(dir.write("h.csv", "ok,\xFF\n1,2\n"), std::nullopt, collector.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(error_to_message(read.error()),
              "Could not parse the CSV file: CSV parse error: record 0 (line 1, field: 1, byte: 0): "
              "invalid utf-8: invalid UTF-8 in field 1 near byte index 0");
    EXPECT_TRUE(collector.rows.empty());
}

TEST(ForEachDataRow, StopEndsWithoutReadingFurther) {
    TempDir dir;
    Collector collector;
    collector.stop_after = 1;
    // The second record is not UTF-8: a reading that went on would fail on it.
    const std::string path = dir.write("s.csv", "h\nfirst\n\xFF\n");
    ASSERT_TRUE(for_each_data_row(path, std::nullopt, collector.step()).has_value());
    EXPECT_EQ(collector.rows, (Rows{{"first"}}));
}

// A row is comma-joined only when its fields may be copied out as one run: a comma-separated record
// with no quote character anywhere (a stray one included). Workbook rows never are.
TEST(ForEachDataRow, CommaJoinedRows) {
    TempDir dir;
    const auto flags_of = [](const std::string& path) {
        std::vector<bool> flags;
        const auto read = for_each_data_row(path, std::nullopt, [&](RowTexts, const DataRow& row) {
            flags.push_back(row.comma_joined());
            return Result<RowFlow>(RowFlow::Continue);
        });
        EXPECT_TRUE(read.has_value());
        return flags;
    };
    // The header a,b is not reported. The rows give true for "1,2", false for the quoted "1", the
    // quoted multi-line field and the stray quote in a"b, and true for ",". The blank CRLF line is
    // skipped, and "last,one" without a final newline is true.
    EXPECT_EQ(flags_of(dir.write("c.csv", "a,b\n1,2\n\"1\",2\n1,\"x\ny\"\na\"b,c\n,\n\r\nlast,one")),
              (std::vector<bool>{true, false, false, false, true, true}));
    // In a ';'-separated file no row is comma-joined, even one that contains a comma.
    EXPECT_EQ(flags_of(dir.write("s.csv", "a;b\n1;2\n1,2;3\n")), (std::vector<bool>{false, false}));

    // A one-column sheet with header "h" and a single row "v" exercises the workbook path.
    SheetRange range;
    range.add_cell(0, 0, WorkbookCell::make_text("h"));
    range.add_cell(1, 0, WorkbookCell::make_text("v"));
    range.finish();
    std::vector<bool> flags;
    ASSERT_TRUE(for_each_range_row(range, [&](RowTexts, const DataRow& row) {
                    flags.push_back(row.comma_joined());
                    return Result<RowFlow>(RowFlow::Continue);
                }).has_value());
    EXPECT_EQ(flags, std::vector<bool>{false});
}

TEST(ForEachDataRow, StepErrorEndsTheReading) {
    TempDir dir;
    int calls = 0;
    const auto read = for_each_data_row(dir.write("e.csv", "h\n1\n2\n"), std::nullopt,
                                        [&](RowTexts, RowTexts) -> Result<RowFlow> {
                                            ++calls;
                                            return unexpected(PipelineError::column_not_found("x"));
                                        });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::ColumnNotFound);
    // The step's error is returned as it stands and no further row is handed over, so the step
    // runs exactly once.
    EXPECT_EQ(calls, 1);
}

TEST(ForEachDataRow, OpeningFailures) {
    TempDir dir;
    Collector collector;
    // The extension is checked before the file is touched, so a missing .txt fails as
    // UnsupportedFileType rather than FileIo.
    auto read = for_each_data_row(dir.file("notes.txt"), std::nullopt, collector.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::UnsupportedFileType);

    read = for_each_data_row(dir.file("missing.csv"), std::nullopt, collector.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(error_to_message(read.error()),
              "Could not read or write the file: No such file or directory (os error 2)");

    // A missing .xlsx fails inside the workbook reader, so it comes back as a workbook open
    // failure, not FileIo.
    read = for_each_data_row(dir.file("missing.xlsx"), std::nullopt, collector.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::WorkbookFailure);
    EXPECT_EQ(error_to_message(read.error()).rfind("Could not open the Excel file: ", 0), 0u);
}

TEST(ForEachDataRow, UnreadableCsvIsFileIo) {
    TempDir dir;
    // A directory opens, but reading it fails.
    std::filesystem::create_directory(dir.file("folder.csv"));
    Collector collector;
    const auto read = for_each_data_row(dir.file("folder.csv"), std::nullopt, collector.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(error_to_message(read.error()),
              "Could not read or write the file: Is a directory (os error 21)");
}

// Pipes and devices under file names: refused at once, where opening or reading them would wait or
// never end.
TEST(ForEachDataRow, InputsThatAreNoRegularFilesAreRefused) {
    TempDir dir;
    const std::string csv_fifo = dir.file("fifo.csv");
    const std::string xlsx_fifo = dir.file("fifo.xlsx");
    ASSERT_EQ(::mkfifo(csv_fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(xlsx_fifo.c_str(), 0600), 0);
    const std::string csv_zero = dir.file("zero.csv");
    const std::string xls_zero = dir.file("zero.xls");
    std::filesystem::create_symlink("/dev/zero", csv_zero);
    std::filesystem::create_symlink("/dev/zero", xls_zero);
    const std::string expected =
        "Could not read or write the file: not a regular file (a pipe, a device or a socket)";
    // Both a .csv and an Excel name are refused with the same FileIo message by for_each_data_row
    // and inspect_file. detect_delimiter does the same below. The symlinks show that the target's
    // type is what counts, not the link's.
    for (const std::string& path : {csv_fifo, xlsx_fifo, csv_zero, xls_zero}) {
        Collector collector;
        const auto read = for_each_data_row(path, std::nullopt, collector.step());
        ASSERT_FALSE(read.has_value()) << path;
        EXPECT_EQ(read.error().kind, Kind::FileIo) << path;
        EXPECT_EQ(error_to_message(read.error()), expected) << path;
        const auto inspection = inspect_file(path, std::nullopt);
        ASSERT_FALSE(inspection.has_value()) << path;
        EXPECT_EQ(error_to_message(inspection.error()), expected) << path;
    }
    const auto delimiter = detect_delimiter(csv_fifo);
    ASSERT_FALSE(delimiter.has_value());
    EXPECT_EQ(error_to_message(delimiter.error()), expected);
}

TEST(PathText, NulInAPathIsRefusedBeforeAnythingIsOpened) {
    TempDir dir;
    const std::string input = dir.write("in.csv", "mail\na@x.org\n");
    const std::string expected = "Could not read or write the file: the path holds a NUL character (U+0000)";
    // Cut at the NUL, each path would name a file that exists.
    const std::string with_nul = input + std::string("\0/../x.txt", 10);
    Collector collector;
    const auto read = for_each_data_row(with_nul, std::nullopt, collector.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(error_to_message(read.error()), expected);
    EXPECT_TRUE(collector.rows.empty());
    const auto inspection = inspect_file(with_nul, std::nullopt);
    ASSERT_FALSE(inspection.has_value());
    EXPECT_EQ(error_to_message(inspection.error()), expected);

    ProcessRequest request;
    request.column = "mail";
    std::atomic<bool> cancel{false};
    pipeline_test::NullSink sink;
    // process_file refuses a NUL in either the input or the output path. The existence checks
    // below show no output file was created under the part before the NUL.
    const std::pair<std::string, std::string> runs[] = {
        {with_nul, dir.file("out.csv")},
        {input, dir.file("o2.csv") + std::string("\0/../../zzz", 11)},
    };
    for (const auto& [in, out] : runs) {
        request.input_path = in;
        request.output_path = out;
        const auto summary = process_file(request, cancel, sink);
        ASSERT_FALSE(summary.has_value());
        EXPECT_EQ(error_to_message(summary.error()), expected);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("o2.csv")));
}

// ---------------------------------------------------------------- workbook rows

TEST(WorkbookRows, RangeStartsWhereTheCellsStart) {
    // Used range C3:E6 (rows 2-5, columns 2-4); row 4 (index 3) is empty inside the range.
    SheetRange range;
    // The range's first row and column become index 0 of the walk, so row 2 gives the headers and
    // rows 3 to 5 are data. Each row is three texts wide, with missing cells as "". Row index 4,
    // which has no cells, still yields three empty texts.
    range.add_cell(2, 2, WorkbookCell::make_text("name"));
    range.add_cell(2, 3, WorkbookCell::make_integer(12));
    range.add_cell(2, 4, WorkbookCell::make_text("mail"));
    range.add_cell(3, 2, WorkbookCell::make_text("ann"));
    range.add_cell(3, 4, WorkbookCell::make_float(2.5));
    range.add_cell(5, 3, WorkbookCell::make_bool(true));
    range.finish();
    Collector collector;
    ASSERT_TRUE(for_each_range_row(range, collector.step()).has_value());
    EXPECT_EQ(collector.headers, (std::vector<std::string>{"name", "12", "mail"}));
    EXPECT_EQ(collector.rows, (Rows{{"ann", "", "2.5"}, {"", "", ""}, {"", "true", ""}}));
}

TEST(WorkbookRows, StopAndEmptyRange) {
    SheetRange range;
    // Row 0 holds the header "0", so rows 1 and 2 are collected before stop_after 2 ends the walk.
    for (std::uint32_t r = 0; r < 10; ++r) range.add_cell(r, 0, WorkbookCell::make_integer(r));
    range.finish();
    Collector collector;
    collector.stop_after = 2;
    ASSERT_TRUE(for_each_range_row(range, collector.step()).has_value());
    EXPECT_EQ(collector.rows, (Rows{{"1"}, {"2"}}));

    SheetRange empty;
    // A finished range with no cells has no header row, so the walk fails as NoHeaders instead of
    // succeeding with no rows.
    empty.finish();
    const auto read = for_each_range_row(empty, collector.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::NoHeaders);
}

TEST(WorkbookRows, SheetChoice) {
    FakeWorkbook book;
    book.add_sheet("First", {{"a"}, {"1"}});
    book.add_sheet("Second", {{"b"}, {"2"}, {"3"}});

    Collector first;
    // Without a sheet name the first sheet is read.
    ASSERT_TRUE(for_each_workbook_row(book, std::nullopt, first.step()).has_value());
    EXPECT_EQ(first.headers, std::vector<std::string>{"a"});
    EXPECT_EQ(first.rows, (Rows{{"1"}}));

    Collector second;
    ASSERT_TRUE(for_each_workbook_row(book, "Second", second.step()).has_value());
    EXPECT_EQ(second.rows, (Rows{{"2"}, {"3"}}));

    // A name the workbook lacks is not looked up first: the sheet read fails.
    Collector none;
    // Sheet names match with case, so "second" misses "Second", and the message embeds the
    // workbook's own text.
    auto read = for_each_workbook_row(book, "second", none.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::WorkbookFailure);
    EXPECT_EQ(error_to_message(read.error()), "Could not read sheet \"second\": no sheet named 'second'");

    FakeWorkbook empty;
    // A workbook without sheets is reported as EmptySpreadsheet.
    read = for_each_workbook_row(empty, std::nullopt, none.step());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::EmptySpreadsheet);
}

}  // namespace
}  // namespace corvane
