/*
 * Checks the CSV writer by writing records to a temporary file and comparing the file's exact
 * bytes. writer_at opens a path and wraps the file in a writer. Each test writes records with
 * write_csv_record, then calls flush_csv_writer or lets the writer go out of scope, and only after
 * that reads the file back. Together the tests fix which fields get quoted and how quotes are
 * doubled. They also fix when buffered bytes reach the file, and how a device that refuses writes
 * is reported at the flush and on an oversized record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/csv.hpp"
#include "pipeline/test_files.hpp"

namespace corvane {
namespace {

using pipeline_test::read_bytes;
using pipeline_test::TempDir;
using Record = std::vector<std::string_view>;

// EXPECT_TRUE is used here because gtest's ASSERT macros work only in functions returning void.
// The caller receives a writer that owns the opened file.
CsvWriter writer_at(const std::string& path) {
    auto file = create_for_writing(path);
    EXPECT_TRUE(file.has_value());
    return new_csv_writer(std::move(*file));
}

TEST(CsvWriter, OutputFormat) {
    // Each pair is one record and the exact bytes expected for it. A lone empty field is quoted so
    // the line is not blank, while two or more empty fields are joined by bare commas. Leading
    // spaces, digits, backslashes, semicolons, tabs and UTF-8 bytes pass through unquoted. Every
    // record ends in a single LF.
    const std::pair<Record, std::string> cases[] = {
        {{"a", "b"}, "a,b\n"},
        {{""}, "\"\"\n"},
        {{"", ""}, ",\n"},
        {{"", "", ""}, ",,\n"},
        {{"a,b"}, "\"a,b\"\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
        {{"\""}, "\"\"\"\"\n"},
        {{"x\ry", "x\ny"}, "\"x\ry\",\"x\ny\"\n"},
        {{" lead", "007", "1e5", "back\\slash", "semi;colon", "tab\there"},
         " lead,007,1e5,back\\slash,semi;colon,tab\there\n"},
        {{"\xC3\xA9t\xC3\xA9", ""}, "\xC3\xA9t\xC3\xA9,\n"},
    };
    TempDir dir;
    for (const auto& [record, expected] : cases) {
        // The same path is reused for every case, so the exact-bytes comparison relies on each new
        // writer starting the file empty.
        const std::string path = dir.file("out.csv");
        {
            // The inner scope ends the writer before read_bytes runs, so the file is complete when
            // it is read.
            CsvWriter writer = writer_at(path);
            ASSERT_TRUE(writer.write_csv_record(record).has_value());
            ASSERT_TRUE(writer.flush_csv_writer().has_value());
        }
        EXPECT_EQ(read_bytes(path), expected);
    }
}

TEST(CsvWriter, QuotesExactlyTheFieldsThatNeedIt) {
    // Every length up to 40 with each trigger at each position, and without one: the check runs in
    // blocks of 16, 8 and 4 bytes whose last block overlaps, so every position of every size matters.
    TempDir dir;
    const std::string path = dir.file("out.csv");
    std::string expected;
    {
        CsvWriter writer = writer_at(path);
        for (std::size_t length = 1; length <= 40; ++length) {
            for (const char trigger : {',', '"', '\r', '\n', 'x'}) {
                for (std::size_t at = 0; at < length; ++at) {
                    std::string field(length, 'a');
                    field[at] = trigger;
                    ASSERT_TRUE(writer.write_csv_record(Record{field, "b"}).has_value());
                    // 'x' is the control case: a field without a trigger must be written bare.
                    if (trigger == 'x') {
                        expected += field;
                    } else {
                        // A quote is doubled by inserting a second one at the same index. For
                        // example, length 3 with a quote at 1 gives the field a"a, expected as
                        // "a""a" once wrapped.
                        std::string doubled = field;
                        if (trigger == '"') doubled.insert(at, 1, '"');
                        expected += "\"" + doubled + "\"";
                    }
                    // The second field "b" never needs quoting, so it checks that the separator
                    // comes right after the field's end.
                    expected += ",b\n";
                }
            }
        }
        ASSERT_TRUE(writer.flush_csv_writer().has_value());
    }
    EXPECT_EQ(read_bytes(path), expected);
}

TEST(CsvWriter, WritesWhenTheBufferIsFullAndAtTheFlush) {
    TempDir dir;
    const std::string path = dir.file("out.csv");
    CsvWriter writer = writer_at(path);
    std::string expected;
    // 1000 records of 10 bytes: the file sees whole buffers only until the flush.
    for (int i = 0; i < 1000; ++i) {
        // Adding 100000 keeps six digits, and dropping the leading 1 leaves a zero-padded suffix,
        // so i = 7 gives row-00007. With the newline, each record is 10 bytes, 10000 bytes in all.
        const std::string field = "row-" + std::to_string(100000 + i).substr(1);
        ASSERT_EQ(field.size(), 9u);
        ASSERT_TRUE(writer.write_csv_record(Record{field}).has_value());
        expected += field + "\n";
    }
    // Only whole buffers reach the file before a flush. A size equal to kBufferSize therefore
    // means 10000 bytes filled one buffer but not two.
    EXPECT_EQ(std::filesystem::file_size(path), CsvWriter::kBufferSize);
    // A field larger than the buffer passes through whole.
    const std::string big(20000, 'q');
    ASSERT_TRUE(writer.write_csv_record(Record{big, "a\"b"}).has_value());
    expected += big + ",\"a\"\"b\"\n";
    // Even after the oversized field, the file length stays a multiple of kBufferSize; any tail
    // shorter than a buffer waits in memory for the flush.
    EXPECT_EQ(std::filesystem::file_size(path) % CsvWriter::kBufferSize, 0u);
    ASSERT_TRUE(writer.flush_csv_writer().has_value());
    EXPECT_EQ(read_bytes(path), expected);
}

TEST(CsvWriter, CloseWritesWhatIsLeft) {
    TempDir dir;
    const std::string path = dir.file("out.csv");
    {
        CsvWriter writer = writer_at(path);
        ASSERT_TRUE(writer.write_csv_record(Record{"a", "b"}).has_value());
        // Nothing reaches the file while the record fits in the buffer. The check after the scope
        // shows that destroying the writer writes the rest without an explicit flush.
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
    EXPECT_EQ(read_bytes(path), "a,b\n");
}

TEST(CsvWriter, FailedWrites) {
    // /dev/full accepts the open and refuses every write.
    auto file = create_for_writing("/dev/full");
    ASSERT_TRUE(file.has_value());
    CsvWriter writer = new_csv_writer(std::move(*file));
    // A small record fits in the buffer, so the write succeeds and the refusal shows up only at
    // the flush.
    ASSERT_TRUE(writer.write_csv_record(Record{"small"}).has_value());
    const auto flushed = writer.flush_csv_writer();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(system_error_text(flushed.error()), "No space left on device (os error 28)");

    // One byte over kBufferSize cannot be held in the buffer, so the write itself reaches the
    // device and fails. This error exposes its text field directly.
    const std::string big(CsvWriter::kBufferSize + 1, 'x');
    const auto written = writer.write_csv_record(Record{big});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace corvane
