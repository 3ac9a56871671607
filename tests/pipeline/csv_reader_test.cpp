/*
 * Drives CsvReader over in-memory bytes from ScriptedSource, which hands the data out in pieces of
 * at most a set size and can fail with EIO once the data is used up. read_all turns each
 * next_csv_record result into an outcome, either a record's fields or "!" plus the error text, and
 * keeps going until End. expect_records repeats this over several chunk sizes, so buffer
 * boundaries fall inside quotes, CRLF pairs and multi-byte characters. The tests pin down the
 * dialect, the error positions, UTF-8 validation, header handling, failed reads, very large
 * fields, and that count_csv_records gives the same number as reading record by record.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "pipeline/csv.hpp"
#include "common/utf8.hpp"

namespace corvane {
namespace {

using Fields = std::vector<std::string>;

// One outcome of next_csv_record: a record's fields, or "!" followed by the error text.
using Outcome = std::vector<std::string>;

// Gives `data` (in chunks of `chunk` bytes), then fails with EIO when `fail` is set.
class ScriptedSource final : public ByteSource {
public:
    // chunk caps every read below the caller's buffer size, which simulates short reads; fail
    // decides what happens once all data has been handed out.
    ScriptedSource(std::string data, std::size_t chunk, bool fail)
        : data_(std::move(data)), chunk_(chunk), fail_(fail) {}
    // Returns min(size, chunk, remaining): with 7 bytes left, chunk 3 and a buffer of 8192, it
    // returns 3. Once offset_ reaches the end, every later call returns 0 for end of input, or the
    // EIO error when fail_ is set, because offset_ never moves again.
    Expected<std::size_t, IoError> read(char* buffer, std::size_t size) override {
        if (data_.size() == offset_) {
            if (fail_) return unexpected(io_error_from_errno(EIO));
            return std::size_t{0};
        }
        // Each caller passes a chunk of at least 1, so n is above 0 whenever data remains; this
        // source uses a zero-length read only to mean the end.
        const std::size_t n = std::min({size, chunk_, data_.size() - offset_});
        data_.copy(buffer, n, offset_);
        offset_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t chunk_;
    bool fail_;
    std::size_t offset_ = 0;
};

// With the defaults, a comma and 8192-byte chunks, the short inputs here arrive in a single read.
CsvReader reader_over(const std::string& data, char delimiter = ',', std::size_t chunk = 8192,
                      bool fail = false) {
    return new_csv_reader(std::make_unique<ScriptedSource>(data, chunk, fail), delimiter);
}

// No header read is done first, so the header record shows up as the first outcome, like any other
// record.
std::vector<Outcome> read_all(CsvReader reader) {
    std::vector<Outcome> out;
    for (;;) {
        switch (reader.next_csv_record()) {
            case CsvReader::Next::End:
                return out;
            case CsvReader::Next::Failed:
                // A failed record is stored and the loop goes on, so records after a bad one still
                // appear; only End stops the loop.
                out.push_back({"!" + reader.error().text});
                break;
            case CsvReader::Next::Record:
                // The fields are copied into owned strings at once, so the stored outcome does not
                // depend on the reader after its next call.
                out.emplace_back(reader.fields().begin(), reader.fields().end());
                break;
        }
    }
}

// Every chunking gives the same records: chunk boundaries fall inside every construct.
void expect_records(const std::string& data, char delimiter, const std::vector<Outcome>& expected) {
    // Chunks of 1, 2, 3 and 7 bytes cut each construct at many offsets; 8192 hands the whole input
    // over in one read, as a reference.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{8192}}) {
        EXPECT_EQ(read_all(reader_over(data, delimiter, chunk)), expected)
            << "input: " << testing::PrintToString(data) << " chunk " << chunk;
    }
}

TEST(CsvReader, Dialect) {
    struct Case {
        std::string data;
        char delimiter;
        std::vector<Outcome> records;
    };
    // Each case is the whole input, its delimiter and every outcome. Blank lines are skipped,
    // including a lone CR. Spaces around fields are kept. Text after a closing quote is appended
    // to the field. The end of input inside quotes closes the field without an error. A whole
    // byte-order mark with nothing after it gives no records.
    const Case cases[] = {
        {"a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
        {"a,b", ',', {{"a", "b"}}},
        {"a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
        {"a\rb\rc", ',', {{"a"}, {"b"}, {"c"}}},
        {"\n\n\r\na\n\n\r\r\nb\n", ',', {{"a"}, {"b"}}},
        {"a,,\n,\n", ',', {{"a", "", ""}, {"", ""}}},
        {"\"\"\n", ',', {{""}}},
        {"  a , b  \n", ',', {{"  a ", " b  "}}},
        {"\"a,b\",\"c\nd\",\"e\"\"f\"\n", ',', {{"a,b", "c\nd", "e\"f"}}},
        {"\"a\r\nb\"\r\nc\n", ',', {{"a\r\nb"}, {"c"}}},
        {"\"\"\"\"\n\"a\"\"\"\n", ',', {{"\""}, {"a\""}}},
        // Lenient corners: quotes inside unquoted text, text after a closing quote, the end inside quotes.
        {"ab\"c,d\n", ',', {{"ab\"c", "d"}}},
        {" \"a\",b\n", ',', {{" \"a\"", "b"}}},
        {"\"a\"b,c\n", ',', {{"ab", "c"}}},
        {"\"a\"b\"c\",d\n", ',', {{"ab\"c\"", "d"}}},
        {"\"abc", ',', {{"abc"}}},
        {"x,\"ab\nc", ',', {{"x", "ab\nc"}}},
        {"a,\"b\"\r\n", ',', {{"a", "b"}}},
        // The byte-order mark counts only at the very start.
        {"\xEF\xBB\xBFh1,h2\n", ',', {{"h1", "h2"}}},
        {"\xEF\xBB\xBF", ',', {}},
        {"\xEF\xBB",
         ',',
         {{"!CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: invalid UTF-8 in field 0 "
           "near "
           "byte index 0"}}},
        {"h\n\xEF\xBB\xBFx\n", ',', {{"h"}, {"\xEF\xBB\xBFx"}}},
        {"", ',', {}},
        {"a;b,c\n", ';', {{"a", "b,c"}}},
        {"a\tb c\t\"d\te\"\n", '\t', {{"a", "b c", "d\te"}}},
        {std::string("a\0b,\0\n", 6), ',', {{std::string("a\0b", 3), std::string("\0", 1)}}},
        {"\xF0\x9F\x98\x80,\xC3\xA9\n", ',', {{"\xF0\x9F\x98\x80", "\xC3\xA9"}}},
    };
    for (const auto& c : cases) expect_records(c.data, c.delimiter, c.records);
}

// The bytes h, LF, o, k and LF sit at offsets 0 to 4, so the record holding FF starts at byte 5;
// the record "next" after it is still read.
TEST(CsvReader, InvalidUtf8FailsTheRecordOnly) {
    // Record 2 starts on line 3 at byte 5.
    expect_records(
        "h\nok\n\xFF\nnext\n", ',',
        {{"h"},
         {"ok"},
         {"!CSV parse error: record 2 (line 3, field: 0, byte: 5): invalid utf-8: invalid UTF-8 in "
          "field 0 near byte index 0"},
         {"next"}});
}

TEST(CsvReader, ErrorPositions) {
    struct Case {
        std::string data;
        std::string error;
    };
    const Case cases[] = {
        // Offsets count the byte-order mark: they are offsets in the file.
        {"\xEF\xBB\xBFh\n\xC3\x28\n",
         "record 1 (line 2, field: 0, byte: 5): invalid utf-8: invalid UTF-8 in "
         "field 0 near byte index 0"},
        // Line breaks inside quotes and CRLF pairs are counted as lines; blank lines are skipped.
        {"h\r\n\"a\r\nb\nc\rd\"\r\n\r\n,x\xE9y\n",
         "record 2 (line 7, field: 1, byte: 17): invalid utf-8: invalid "
         "UTF-8 in field 1 near byte index 1"},
        // A character split by a delimiter is invalid on both sides.
        {"h\n\xC3,\xA9\n",
         "record 1 (line 2, field: 0, byte: 2): invalid utf-8: invalid UTF-8 in field 0 near "
         "byte index 0"},
        // The index is within the field's text, after unquoting.
        {"h\nok,\"a\"\"\xFF\"\n",
         "record 1 (line 2, field: 1, byte: 2): invalid utf-8: invalid UTF-8 in field 1 "
         "near byte index 2"},
        {"h\nok,ab\xE2\x82",
         "record 1 (line 2, field: 1, byte: 2): invalid utf-8: invalid UTF-8 in field 1 near "
         "byte index 2"},
    };
    for (const auto& c : cases) {
        // A 3-byte chunk splits the bad sequences across reads. Only the last outcome is checked,
        // since each input fails in its final record.
        const auto outcomes = read_all(reader_over(c.data, ',', 3));
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back(), Outcome{"!CSV parse error: " + c.error}) << testing::PrintToString(c.data);
    }
}

// invalid_offset gives kValid for valid text, and otherwise the index where the first bad sequence
// starts: for C3 A9 C3 that is 2, because the truncated lead byte begins there, not at the end of
// the text.
TEST(CsvReader, Utf8Validation) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"plain ascii text", utf8::kValid},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", utf8::kValid},
        {"ab\xC0\x80", 2},        // overlong
        {"\xE0\x80\xAF", 0},      // overlong three-byte
        {"x\xED\xA0\x80", 1},     // surrogate
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"abcdefghij\x80", 10},   // lone continuation after an ASCII run
        {"\xC3\xA9\xC3", 2},      // truncated at the end
        {"\xE2\x82x", 0},
        {"\xF5\x80\x80\x80", 0},
    };
    for (const auto& [text, offset] : cases) {
        EXPECT_EQ(utf8::invalid_offset(text), offset) << testing::PrintToString(text);
    }
}

// Empty input yields success with no header fields rather than an error, and blank lines before
// the header are skipped.
TEST(CsvReader, HeaderRecord) {
    auto empty = reader_over("");
    auto none = empty.read_csv_headers();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    auto blank_lines = reader_over("\r\n\n\nname,mail\n");
    auto headers = blank_lines.read_csv_headers();
    ASSERT_TRUE(headers.has_value());
    EXPECT_EQ(Fields(headers->begin(), headers->end()), (Fields{"name", "mail"}));

    // The FF comes after "n", so the header error reports byte index 1 within field 0.
    auto bad = reader_over("n\xFF\n1\n");
    auto failed = bad.read_csv_headers();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(
        failed.error().text,
        "CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: invalid UTF-8 in field 0 "
        "near byte index 1");
    // The reader goes on after the failed header record.
    EXPECT_EQ(bad.next_csv_record(), CsvReader::Next::Record);
    EXPECT_EQ(Fields(bad.fields().begin(), bad.fields().end()), Fields{"1"});
}

// read_all puts "!" in front of error texts, so the direct header error is compared with
// io.substr(1). In each case the failure appears as one outcome, and End follows.
TEST(CsvReader, FailedReadIsReportedOnceThenEnd) {
    const std::string io = "!Input/output error (os error 5)";
    // Inside a record: the partial record becomes the failed one.
    EXPECT_EQ(read_all(reader_over("h\nr1\nr2", ',', 4, true)), (std::vector<Outcome>{{"h"}, {"r1"}, {io}}));
    // Between records.
    EXPECT_EQ(read_all(reader_over("h\nr1\n", ',', 4, true)), (std::vector<Outcome>{{"h"}, {"r1"}, {io}}));
    // Before anything.
    auto reader = reader_over("", ',', 4, true);
    auto headers = reader.read_csv_headers();
    ASSERT_FALSE(headers.has_value());
    EXPECT_EQ(headers.error().text, io.substr(1));
    EXPECT_EQ(reader.next_csv_record(), CsvReader::Next::End);
}

// Both 100000-byte fields are far larger than the 5000-byte chunks, so one field has to be put
// together over many reads.
TEST(CsvReader, LargeFieldsAndRecords) {
    // A field much larger than the buffers, quoted and unquoted, and a very wide record.
    const std::string big(100000, 'x');
    std::string wide;
    Fields wide_fields;
    for (int i = 0; i < 20000; ++i) {
        wide += (i ? "," : "") + std::to_string(i);
        wide_fields.push_back(std::to_string(i));
    }
    // The second record has two fields: the quoted one holds big, an escaped quote and big again.
    // The last record, "end", has no line break after it.
    const std::string data = "h\n" + big + ",\"" + big + "\"\"" + big + "\"\n" + wide + "\nend";
    EXPECT_EQ(read_all(reader_over(data, ',', 5000)),
              (std::vector<Outcome>{{"h"}, {big, big + "\"" + big}, wide_fields, {"end"}}));
}

// The counting pass agrees with the reading it stands in for, on every input.
std::uint64_t remaining_by_reading(const std::string& data, char delimiter, std::size_t chunk, bool fail) {
    // The header result is ignored: only records after the header are compared, and the reader
    // goes on even if the header failed.
    auto reader = reader_over(data, delimiter, chunk, fail);
    (void)reader.read_csv_headers();
    // Failed records count too, since the loop stops only at End; count_csv_records has to count
    // them the same way.
    std::uint64_t n = 0;
    while (reader.next_csv_record() != CsvReader::Next::End) ++n;
    return n;
}

std::uint64_t remaining_by_counting(const std::string& data, char delimiter, std::size_t chunk, bool fail) {
    auto reader = reader_over(data, delimiter, chunk, fail);
    (void)reader.read_csv_headers();
    return reader.count_csv_records();
}

TEST(CsvReader, CountMatchesReading) {
    // The fixed inputs cover line breaks inside quotes, doubled quotes, quotes inside unquoted
    // text, blank lines with CRLF, input that ends inside quotes, invalid UTF-8 and empty input.
    // Each one is tried with and without a source that fails at the end.
    const std::string fixed[] = {
        "h\n1\n2\n3\n",
        "h\n\"a\nb\"\n2\n",
        "h\nx,\"a\nb\"\n2\n",
        "h\nx\"a\nb\"\n2\n",
        "h\n\"a\"\"\nb\"\nc",
        "h\n\"a\"x\"\nb\n",
        "h\n\n\r\n\r\n",
        "h",
        "h\n,\"\n\n\"\n",
        "h\n\"a\"\r\n\"b\nc\"\r\n",
        "h\n\xFF\n\xC3\n\"\xFF\n\"",
        "",
    };
    for (const auto& data : fixed) {
        for (const bool fail : {false, true}) {
            EXPECT_EQ(remaining_by_counting(data, ',', 3, fail), remaining_by_reading(data, ',', 3, fail))
                << testing::PrintToString(data) << " fail " << fail;
        }
    }
    // Worked count: after the header come 1, a skipped blank line, 2, and the quoted "x LF y",
    // whose line break does not end the record, so there are 3.
    EXPECT_EQ(remaining_by_counting("h\n1\n\n2\n\"x\ny\"\n", ',', 8192, false), 3u);

    std::mt19937 random(20240229);
    // The quote and the line feed appear twice so they are drawn more often; C3 and FF give
    // invalid UTF-8, and the semicolon only counts as a delimiter in rounds that use it.
    const char alphabet[] = {'a', ',', ';', '"', '"', '\r', '\n', '\n', '\xC3', '\xFF', ' '};
    for (int round = 0; round < 3000; ++round) {
        std::string data(random() % 60, 'a');
        for (auto& c : data) c = alphabet[random() % sizeof alphabet];
        const char delimiter = round % 2 ? ',' : ';';
        const std::size_t chunk = 1 + random() % 9;
        // About one round in four uses a source that fails after its data.
        const bool fail = random() % 4 == 0;
        // ASSERT stops at the first disagreement, so the printed data, chunk and fail flag are
        // from the first failing case.
        ASSERT_EQ(remaining_by_counting(data, delimiter, chunk, fail),
                  remaining_by_reading(data, delimiter, chunk, fail))
            << testing::PrintToString(data) << " chunk " << chunk << " fail " << fail;
    }
}

}  // namespace
}  // namespace corvane
