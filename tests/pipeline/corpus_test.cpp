// Every CSV file of the shared real-world corpus, inspected, scanned, previewed and processed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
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

// One row of expectations per corpus file. An accepted file sets columns, first_column, row_count
// and delimiter; a refused one sets error and, if wanted, message. The tests branch on whether
// error is set.
struct CorpusFile {
    const char* file;
    // Accepted files.
    std::size_t columns = 0;
    std::string first_column;
    // Counts records after the header, not lines: newlines.csv has line breaks inside quoted
    // fields yet expects 3.
    std::uint64_t row_count = 0;
    // Compared as a string with the delimiter that inspection detects; only the semicolon file
    // differs from the comma default.
    std::string delimiter = ",";
    // Refused files.
    std::optional<Kind> error = std::nullopt;
    // Left empty, only the error kind is checked; when given, the full error text must match.
    std::string message = {};
};

CorpusFile accepted(const char* file, std::size_t columns, std::string first_column, std::uint64_t rows,
                    std::string delimiter = ",") {
    // error stays nullopt, which marks the entry as accepted.
    return {file, columns, std::move(first_column), rows, std::move(delimiter)};
}

CorpusFile refused(const char* file, Kind kind, std::string message = {}) {
    // The zero counts and empty delimiter are never read, because every test skips refused entries
    // before their shape would be checked.
    return {file, 0, {}, 0, {}, kind, std::move(message)};
}

// Both UTF-16 files fail on the first byte of field 0 of the header record, so they share this
// expected text.
const std::string kUtf16Header =
    "Could not parse the CSV file: CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: "
    "invalid "
    "UTF-8 in field 0 near byte index 0";

// Must name every regular file under the csv directory and nothing else; EveryFileIsListed
// compares the two sorted lists.
const CorpusFile kCorpus[] = {
    accepted("commons-csv/csv-141.csv", 5, "1414770317901", 2),
    accepted("commons-csv/emoji.csv", 16, "id", 4),
    refused("commons-csv/psql.csv", Kind::DuplicateHeaders),  // no header row: "" twice in the first record
    refused("commons-csv/psql.tsv", Kind::UnsupportedFileType),
    accepted("csv-spectrum/comma_in_quotes.csv", 5, "first", 1),
    accepted("csv-spectrum/empty.csv", 3, "a", 2),
    accepted("csv-spectrum/escaped_quotes.csv", 2, "a", 2),
    accepted("csv-spectrum/newlines.csv", 3, "a", 3),
    accepted("csv-spectrum/newlines_crlf.csv", 3, "a", 3),
    accepted("csv-spectrum/quotes_and_newlines.csv", 2, "a", 2),
    accepted("csv-spectrum/simple_crlf.csv", 3, "a", 1),
    accepted("csvkit/bad.csv", 3, "column_a", 3),
    accepted("csvkit/mac_newlines.csv", 3, "a", 2),
    accepted("csvkit/null_byte.csv", 3, "a", 1),
    accepted("csvkit/test_latin1.csv", 3, "a", 2),  // the record that is not UTF-8 still counts
    refused("csvkit/test_utf16_big.csv", Kind::CsvFailure, kUtf16Header),
    refused("csvkit/test_utf16_little.csv", Kind::CsvFailure, kUtf16Header),
    accepted("csvkit/test_utf8_bom.csv", 3, "foo", 2),
    accepted("frictionless/blank-rows-no-fields.csv", 3, "id", 2),
    refused("frictionless/duplicate-headers.csv", Kind::DuplicateHeaders),
    refused("frictionless/empty.csv", Kind::NoHeaders),
    accepted("frictionless/escaping.csv", 2, "ID", 3),
    accepted("frictionless/issue-1009-semicolon.csv", 2, "fieldNameA", 1, ";"),
    accepted("frictionless/skip-rows-before-headers.csv", 1, "# it's a comment!", 3),
    accepted("frictionless/wide.csv", 9074, "id", 3),
    refused("frictionless/without-rows.csv", Kind::EmptySpreadsheet),
    accepted("tika/test-columnar.csv", 8, "Record Number", 11),
};

std::string corpus_path(const char* file) {
    // Paths in kCorpus are relative to the csv directory under CORVANE_CORPUS_DIR.
    return std::string(CORVANE_CORPUS_DIR) + "/csv/" + file;
}

TEST(CsvCorpus, EveryFileIsListed) {
    std::vector<std::string> on_disk;
    // The walk is recursive and relative() strips the root, so each file appears as
    // "directory/name", the same form kCorpus uses.
    for (const auto& entry : fs::recursive_directory_iterator(std::string(CORVANE_CORPUS_DIR) + "/csv")) {
        if (entry.is_regular_file())
            on_disk.push_back(fs::relative(entry.path(), std::string(CORVANE_CORPUS_DIR) + "/csv").string());
    }
    // Both lists are sorted because directory iteration order is unspecified.
    std::sort(on_disk.begin(), on_disk.end());
    std::vector<std::string> listed;
    for (const auto& e : kCorpus) listed.emplace_back(e.file);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(on_disk, listed);
}

TEST(CsvCorpus, Inspection) {
    for (const auto& e : kCorpus) {
        SCOPED_TRACE(e.file);
        const auto inspection = inspect_file(corpus_path(e.file), std::nullopt);
        if (e.error) {
            ASSERT_FALSE(inspection.has_value());
            EXPECT_EQ(inspection.error().kind, *e.error);
            if (!e.message.empty()) {
                EXPECT_EQ(error_to_message(inspection.error()), e.message);
            }
            continue;
        }
        // A failed ASSERT returns from the whole test, so the files after this one are not checked
        // in that run.
        ASSERT_TRUE(inspection.has_value()) << error_to_message(inspection.error());
        EXPECT_EQ(inspection->columns.size(), e.columns);
        // This guard has to come before front(), which would be undefined on an empty vector.
        ASSERT_FALSE(inspection->columns.empty());
        EXPECT_EQ(inspection->columns.front(), e.first_column);
        EXPECT_EQ(inspection->row_count, e.row_count);
        EXPECT_EQ(inspection->delimiter, e.delimiter);
    }
}

// For a few files, every data row's text in one column is compared exactly, where quoting, CR-only
// line endings and NUL bytes are easiest to get wrong.
TEST(CsvCorpus, FieldsOfTheTrickyFiles) {
    struct Case {
        const char* file;
        std::size_t column;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        // A quote never closed on its line runs on; the text after it stays in the field.
        {"commons-csv/csv-141.csv", 2, {"pass sem1 _84:|", "pass sem1\n1414770318628\""}},
        {"commons-csv/csv-141.csv", 4, {"pass sem1 _84:\\", "pass sem1 _84*|*"}},
        {"csv-spectrum/quotes_and_newlines.csv", 1, {"ha \n\"ha\" \nha", "4"}},
        {"csv-spectrum/newlines_crlf.csv", 0, {"1", "Once upon \r\na time", "7"}},
        {"csvkit/mac_newlines.csv", 0, {"1", "Once upon\ra time"}},
        {"csvkit/null_byte.csv", 0, {std::string("\0", 1)}},
        {"frictionless/escaping.csv",
         1,
         {" \"Test line 1\"", " \"Test \"\" line 2\"", " \"Test \\\" line 3\""}},
        {"frictionless/issue-1009-semicolon.csv", 0, {"0123"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> values;
        // The callback ignores its first argument and reads only the data row.
        const auto read = for_each_data_row(corpus_path(c.file), std::nullopt, [&](RowTexts, RowTexts row) {
            // A row shorter than the column adds an empty string instead of indexing past the end,
            // so each row adds exactly one value, in row order.
            values.emplace_back(c.column < row.size() ? row[c.column] : std::string_view{});
            return Result<RowFlow>(RowFlow::Continue);
        });
        ASSERT_TRUE(read.has_value()) << error_to_message(read.error());
        EXPECT_EQ(values, c.values);
    }
}

// Inspection counts the records after the header without reading them; on every file of the corpus, in
// every dialect and over reads short enough to cut every record, the count is what the reading gives.
TEST(CsvCorpus, CountingAgreesWithReading) {
    for (const auto& e : kCorpus) {
        // The file is read into memory once, so every delimiter and chunk combination replays the
        // same bytes.
        const std::string bytes = read_bytes(corpus_path(e.file));
        // All three delimiters are tried whatever the file really uses, so counting must agree
        // with reading even when a file is split the wrong way.
        for (const char delimiter : {',', ';', '\t'}) {
            // Chunk 1 cuts every record and quote, 7 cuts at uneven places, and kBufferSize hands
            // over full buffers.
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, CsvReader::kBufferSize}) {
                SCOPED_TRACE(testing::Message()
                             << e.file << " delimiter " << int(delimiter) << " chunk " << chunk);
                // Reading and counting each get a reader over a fresh source, because a reader
                // uses up its source.
                CsvReader reading(std::make_unique<MemorySource>(bytes, chunk), delimiter);
                (void)reading.read_csv_headers();
                std::uint64_t records = 0;
                while (reading.next_csv_record() != CsvReader::Next::End) ++records;
                CsvReader counting(std::make_unique<MemorySource>(bytes, chunk), delimiter);
                (void)counting.read_csv_headers();
                EXPECT_EQ(counting.count_csv_records(), records);
            }
        }
    }
}

TEST(CsvCorpus, TabSeparatedTextUnderACsvName) {
    // The .tsv name is refused; the same bytes named .csv read as TAB-separated text.
    TempDir dir;
    const std::string path = dir.write("psql.csv", read_bytes(corpus_path("commons-csv/psql.tsv")));
    const auto inspection = inspect_file(path, std::nullopt);
    ASSERT_TRUE(inspection.has_value()) << error_to_message(inspection.error());
    EXPECT_EQ(inspection->delimiter, "\t");
    // With no header row, the first line becomes the headers: backslash escapes stay literal text,
    // and the empty last field is kept as a column.
    EXPECT_EQ(inspection->columns,
              (std::vector<std::string>{"1", "abc", "test line 1\\ntest line 2", "\\N", ""}));
    EXPECT_EQ(inspection->row_count, 2u);
    std::vector<std::string> last;
    ASSERT_TRUE(for_each_data_row(path, std::nullopt, [&](RowTexts, RowTexts row) {
                    last.emplace_back(row.back());
                    return Result<RowFlow>(RowFlow::Continue);
                }).has_value());
    EXPECT_EQ(last, (std::vector<std::string>{"b", "e"}));
}

// Each accepted file is scanned, previewed and processed on its last column in the generic format,
// and all the counts must agree with the inspection.
TEST(CsvCorpus, ScanPreviewAndRun) {
    TempDir dir;
    NullSink sink;
    std::atomic<bool> cancel{false};
    for (const auto& e : kCorpus) {
        if (e.error) continue;
        SCOPED_TRACE(e.file);
        const std::string path = corpus_path(e.file);
        const auto inspection = inspect_file(path, std::nullopt);
        ASSERT_TRUE(inspection.has_value());
        // The last column tests rows whose final field may be short or missing; for wide.csv it
        // lies past nine thousand fields.
        const std::string column = inspection->columns.back();

        ProcessRequest request;
        request.input_path = path;
        // Every file writes the same out.csv in the one TempDir, and each run replaces the one
        // before.
        request.output_path = dir.file("out.csv");
        request.column = column;
        request.format = DataFormat::generic;
        const auto scan = scan_file(path, column, DataFormat::generic, std::nullopt);
        // The preview is capped at 5 rows.
        const auto preview =
            preview_file(path, column, DataFormat::generic, HashAlgorithm::md5, std::nullopt, 5);
        const auto run = process_file(request, cancel, sink);

        // Its last record holds the lone byte A9, so every pass that reads it fails there.
        if (std::string(e.file) == "csvkit/test_latin1.csv") {
            // Its last record holds the byte A9 alone: every pass that reads it fails there.
            const std::string message =
                "Could not parse the CSV file: CSV parse error: record 2 (line 3, field: 2, byte: 12): "
                "invalid "
                "utf-8: invalid UTF-8 in field 2 near byte index 0";
            ASSERT_FALSE(scan.has_value());
            EXPECT_EQ(error_to_message(scan.error()), message);
            ASSERT_FALSE(preview.has_value());
            ASSERT_FALSE(run.has_value());
            EXPECT_EQ(error_to_message(run.error()), message);
            // What was written before the failure stays: the header and the first data row, with
            // its third field hashed. The expected text uses sha256 even though the request never
            // sets an algorithm.
            EXPECT_EQ(read_bytes(request.output_path),
                      "a,b,c\n1,2," + hash_value("3", HashAlgorithm::sha256) + "\n");
            continue;
        }
        ASSERT_TRUE(scan.has_value()) << error_to_message(scan.error());
        // Each data row is exactly one of hashed, blank or invalid, so the three add up to the
        // record count.
        EXPECT_EQ(scan->hashed + scan->blank + scan->invalid, e.row_count);
        ASSERT_TRUE(preview.has_value()) << error_to_message(preview.error());
        // Files with fewer than 5 rows preview all of them.
        EXPECT_EQ(preview->size(), std::min<std::uint64_t>(5, e.row_count));
        ASSERT_TRUE(run.has_value()) << error_to_message(run.error());
        EXPECT_EQ(run->total_rows, e.row_count);
        EXPECT_EQ(run->hashed, scan->hashed);
        // The output is itself a CSV file that reads back with the same shape.
        const auto again = inspect_file(request.output_path, std::nullopt);
        ASSERT_TRUE(again.has_value()) << error_to_message(again.error());
        // The output keeps the input headers unchanged and one output row per input row.
        EXPECT_EQ(again->columns, inspection->columns);
        EXPECT_EQ(again->row_count, e.row_count);
    }
}

}  // namespace
}  // namespace corvane
