#pragma once
// Our CSV reader and writer.
//
// Reader dialect: one delimiter byte; '"' quotes a field that starts with it, and inside quotes the
// delimiter and line breaks are data and "" is one quote. Lenient where files are sloppy: a quote
// inside an unquoted field is an ordinary character, text after a closing quote is kept as part of
// the field (later quotes in it are ordinary characters), and the end of the data inside quotes ends
// the field. LF, CR and CRLF end a record; line breaks at the start of a record are skipped, so blank
// lines are no records. A UTF-8 byte-order mark at the very start is skipped. Records may have any
// number of fields. Every field must be valid UTF-8; a record that is not is reported as a failed
// record and reading goes on with the next one. Error positions: records count from 0 (the header),
// lines from 1 (LF, CR and CRLF each end one line, also inside quotes), fields from 0, and the byte
// offset is the record's first byte counted from the start of the file, the byte-order mark included.
//
// Writer format: comma, "\n" after every record, a field quoted only when it holds a comma, a quote,
// CR or LF (quotes doubled inside), and a record of one empty field written as "" so that no line is
// empty.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pipeline/errors.hpp"
#include "pipeline/io.hpp"
#include "pipeline/rows.hpp"

namespace corvane {

class CsvReader {
public:
    static constexpr std::size_t kBufferSize = 8192;

    enum class Next { Record, End, Failed };

    CsvReader(std::unique_ptr<ByteSource> source, char delimiter);
    CsvReader(CsvReader&&) noexcept = default;
    CsvReader& operator=(CsvReader&&) noexcept = default;

    // The first record's fields (none for a file without records), lent until the next call.
    Expected<RowTexts, CsvError> read_csv_headers();
    // The next record: fields() holds its fields until the next call; Failed: error() says why.
    Next next_csv_record();
    RowTexts fields() const { return fields_; }
    // The record at hand as a row: comma-joined when the delimiter is a comma and the record holds no
    // quote character at all (its fields then lie in one piece of memory, one delimiter byte apart, and
    // none holds a line break or a quote).
    DataRow row() const { return {fields_, delimiter_ == ',' && !saw_quote_ && !saw_stray_quote_}; }
    const CsvError& error() const { return error_; }

    // The number of records still to come: the records the reading would give, found by the same
    // scan without building fields. A record that would fail counts, a failed read counts as the one
    // failed record the reader would report. Ends the data.
    std::uint64_t count_csv_records();

private:
    // What the scan keeps in the buffer when it needs more bytes.
    enum class Keep {
        Record,   // the record from start_ on, so that it is whole when its end is found
        Scanned,  // only the byte before scan_, so that a count holds no record whole
    };
    enum class Bound { Record, End, ReadFailed };

    // Appends at least one byte after what is held, keeping what `keep` says (moved to the front, the
    // buffer grown only for a record longer than it). False at the end or on failure.
    bool fill(Keep keep = Keep::Record);
    // The base scanner. begin_record moves start_ past the line breaks before the next record and
    // notes where it starts; find_record then finds its end: `end` is its line break or, when
    // `terminated` is false, the end of the data. ReadFailed: a read failed on the way.
    Bound begin_record();
    Bound find_record(std::size_t& end, bool& terminated, Keep keep);
    bool find_record_end(std::size_t& end);
    bool split_plain_record(bool& ascii);
    void split_unquoted(char* begin, char* end);
    void split_quoted(char* begin, char* end);
    void note_line_break(char c);
    void count_line_breaks(const char* begin, const char* end);
    Next validate_record();
    Next report_read_failure();

    std::unique_ptr<ByteSource> source_;
    char delimiter_;
    // The record at hand is always whole in the buffer, so its fields are views into it; quoted
    // fields are unescaped in place. Held by malloc, so that growing it for a huge record can use
    // realloc, which moves large blocks without copying them or holding both.
    struct FreeBuffer {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, FreeBuffer> buffer_;
    std::size_t capacity_ = kBufferSize;
    std::size_t start_ = 0;       // first byte not yet consumed
    std::size_t len_ = 0;         // end of the bytes held
    std::uint64_t consumed_ = 0;  // file offset of buffer_[0]
    void clear_padding();
    bool started_ = false;
    bool at_end_ = false;
    bool read_failed_ = false;
    bool done_ = false;
    IoError read_error_;

    // Scan for the end of the record that begins at start_.
    std::size_t scan_ = 0;
    bool in_quotes_ = false;
    bool saw_quote_ = false;
    bool saw_stray_quote_ = false;  // a quote inside an unquoted field, an ordinary character

    std::uint64_t line_ = 1;
    bool after_cr_ = false;
    std::uint64_t record_index_ = 0;
    std::uint64_t record_line_ = 1;
    std::uint64_t record_byte_ = 0;

    std::vector<std::string_view> fields_;
    CsvError error_;
};

CsvReader new_csv_reader(std::unique_ptr<ByteSource> source, char delimiter);

class CsvWriter {
public:
    static constexpr std::size_t kBufferSize = 8192;

    explicit CsvWriter(FileDescriptor file);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // Puts one record into the buffer, writing the buffer out whenever it is full.
    Expected<Ok, CsvError> write_csv_record(RowTexts fields);
    // Puts one record given as groups joined by commas, each group one or more fields already in their
    // written form with their commas between them (an empty group is an empty field). The caller
    // vouches that no group needs quoting; the record must not be a single empty field.
    Expected<Ok, CsvError> write_joined_record(std::span<const std::string_view> groups);
    // Writes out what the buffer holds.
    Expected<Ok, IoError> flush_csv_writer();
    // Writes out what is left (a failure is ignored) and closes the file.
    void close();

private:
    bool put(const char* data, std::size_t size);
    bool put(char c) {
        buffer_[used_++] = c;
        return used_ < kBufferSize || write_out();
    }
    bool put_field(std::string_view field);
    bool put_quoted(std::string_view field);
    bool write_out();

    FileDescriptor file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    IoError last_error_;
};

CsvWriter new_csv_writer(FileDescriptor file);

}  // namespace corvane
