#include "pipeline/csv.hpp"

#include <cstring>
#include <string>

#include "pipeline/scan_bytes.hpp"
#include "pipeline/utf8.hpp"

namespace corvane {

namespace {

constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

bool is_break(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

// ---------------------------------------------------------------- reader

CsvReader::CsvReader(std::unique_ptr<ByteSource> source, char delimiter)
    : source_(std::move(source)), delimiter_(delimiter), input_(new char[kBufferSize]) {
    record_.reserve(kBufferSize);
}

CsvReader new_csv_reader(std::unique_ptr<ByteSource> source, char delimiter) {
    return CsvReader(std::move(source), delimiter);
}

bool CsvReader::refill() {
    if (at_end_) return false;
    consumed_ += len_;
    pos_ = 0;
    len_ = 0;
    // The first fill gathers at least three bytes, so that a byte-order mark split over short reads
    // is still recognised.
    const std::size_t wanted = started_ ? 1 : sizeof kBom;
    while (len_ < wanted) {
        auto n = source_->read(input_.get() + len_, kBufferSize - len_);
        if (!n) {
            read_failed_ = true;
            read_error_ = n.error();
            at_end_ = true;
            len_ = 0;
            return false;
        }
        if (*n == 0) {
            at_end_ = true;
            break;
        }
        len_ += *n;
    }
    if (!started_) {
        started_ = true;
        if (len_ >= sizeof kBom && std::memcmp(input_.get(), kBom, sizeof kBom) == 0) pos_ = sizeof kBom;
    }
    if (pos_ < len_) return true;
    // Only the byte-order mark came in so far.
    return refill();
}

void CsvReader::note_line_break(char c) {
    // CRLF is one line end.
    if (c == '\r') {
        ++line_;
        after_cr_ = true;
    } else {
        if (!after_cr_) ++line_;
        after_cr_ = false;
    }
}

CsvReader::Next CsvReader::report_read_failure() {
    done_ = true;
    read_failed_ = false;
    ++record_index_;
    error_.text = system_error_text(read_error_);
    return Next::Failed;
}

CsvReader::Next CsvReader::complete_record() {
    const std::uint64_t index = record_index_++;
    fields_.clear();
    std::size_t start = 0;
    for (const std::size_t end : ends_) {
        fields_.emplace_back(record_.data() + start, end - start);
        start = end;
    }
    if (is_ascii(record_)) return Next::Record;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const std::size_t bad = utf8_invalid_offset(fields_[i]);
        if (bad == kValidUtf8) continue;
        error_.text = "CSV parse error: record " + std::to_string(index) + " (line " +
                      std::to_string(record_line_) + ", field: " + std::to_string(i) +
                      ", byte: " + std::to_string(record_byte_) +
                      "): invalid utf-8: invalid UTF-8 in field " + std::to_string(i) + " near byte index " +
                      std::to_string(bad);
        fields_.clear();
        return Next::Failed;
    }
    return Next::Record;
}

Expected<RowTexts, CsvError> CsvReader::read_csv_headers() {
    switch (next_csv_record()) {
        case Next::Record:
            return fields();
        case Next::End:
            return RowTexts{};
        case Next::Failed:
            break;
    }
    return unexpected(error_);
}

CsvReader::Next CsvReader::next_csv_record() {
    if (done_) return Next::End;
    record_.clear();
    ends_.clear();
    fields_.clear();

    // Line breaks before a record are blank lines.
    for (;;) {
        if (pos_ == len_ && !refill()) {
            if (read_failed_) return report_read_failure();
            done_ = true;
            return Next::End;
        }
        const char c = input_[pos_];
        if (!is_break(c)) break;
        note_line_break(c);
        ++pos_;
    }
    after_cr_ = false;
    record_line_ = line_;
    record_byte_ = consumed_ + pos_;

    enum class State { StartField, Unquoted, Quoted, AfterQuote };
    State state = State::StartField;
    for (;;) {
        if (pos_ == len_ && !refill()) {
            if (read_failed_) return report_read_failure();
            ends_.push_back(record_.size());
            return complete_record();
        }
        const char* p = input_.get() + pos_;
        const char* const end = input_.get() + len_;
        switch (state) {
            case State::StartField:
                if (*p == '"') {
                    state = State::Quoted;
                    ++pos_;
                    continue;
                }
                state = State::Unquoted;
                [[fallthrough]];
            case State::Unquoted: {
                const char* q = find_any_of(p, end, delimiter_, '\r', '\n');
                record_.append(p, static_cast<std::size_t>(q - p));
                if (q == end) {
                    pos_ = len_;
                    continue;
                }
                pos_ = static_cast<std::size_t>(q + 1 - input_.get());
                ends_.push_back(record_.size());
                if (*q == delimiter_) {
                    state = State::StartField;
                    continue;
                }
                note_line_break(*q);
                return complete_record();
            }
            case State::Quoted: {
                const char* q = find_any_of(p, end, '"', '\r', '\n');
                if (q != p) after_cr_ = false;
                record_.append(p, static_cast<std::size_t>(q - p));
                if (q == end) {
                    pos_ = len_;
                    continue;
                }
                pos_ = static_cast<std::size_t>(q + 1 - input_.get());
                if (*q == '"') {
                    after_cr_ = false;
                    state = State::AfterQuote;
                } else {
                    record_.push_back(*q);
                    note_line_break(*q);
                }
                continue;
            }
            case State::AfterQuote: {
                const char c = *p;
                if (c == '"') {
                    record_.push_back('"');
                    state = State::Quoted;
                    ++pos_;
                } else if (c == delimiter_) {
                    ends_.push_back(record_.size());
                    state = State::StartField;
                    ++pos_;
                } else if (is_break(c)) {
                    ends_.push_back(record_.size());
                    note_line_break(c);
                    ++pos_;
                    return complete_record();
                } else {
                    state = State::Unquoted;  // text after the closing quote stays in the field
                }
                continue;
            }
        }
    }
}

std::uint64_t CsvReader::count_csv_records() {
    if (done_) return 0;
    std::uint64_t count = 0;
    // Outside quotes a quote opens a quoted field only at the start of a field: right after a
    // delimiter (a record's first byte is handled in StartRecord).
    enum class State { StartRecord, Outside, Quoted, AfterQuote };
    State state = State::StartRecord;
    char last_of_previous = '\n';
    for (;;) {
        if (pos_ == len_) {
            if (len_ > 0) last_of_previous = input_[len_ - 1];
            if (!refill()) break;
        }
        const char* const begin = input_.get();
        const char* p = begin + pos_;
        const char* const end = begin + len_;
        while (p < end) {
            switch (state) {
                case State::StartRecord:
                    while (p < end && is_break(*p)) ++p;
                    if (p == end) break;
                    ++count;
                    if (*p == '"') {
                        state = State::Quoted;
                        ++p;
                    } else {
                        state = State::Outside;
                    }
                    break;
                case State::Outside: {
                    const char* q = find_any_of(p, end, '"', '\r', '\n');
                    if (q == end) {
                        p = end;
                        break;
                    }
                    if (*q == '"') {
                        const char before = q > begin ? q[-1] : last_of_previous;
                        if (before == delimiter_) state = State::Quoted;
                    } else {
                        state = State::StartRecord;
                    }
                    p = q + 1;
                    break;
                }
                case State::Quoted: {
                    const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                    if (q == nullptr) {
                        p = end;
                        break;
                    }
                    p = static_cast<const char*>(q) + 1;
                    state = State::AfterQuote;
                    break;
                }
                case State::AfterQuote:
                    if (*p == '"') {
                        ++p;
                        state = State::Quoted;
                    } else {
                        state = State::Outside;
                    }
                    break;
            }
        }
        pos_ = len_;
    }
    // A read that fails inside a record turns that record into the failed one; between records it
    // is a failed record of its own.
    if (read_failed_ && state == State::StartRecord) ++count;
    read_failed_ = false;
    done_ = true;
    return count;
}

// ---------------------------------------------------------------- writer

CsvWriter::CsvWriter(FileDescriptor file) : file_(std::move(file)), buffer_(new char[kBufferSize]) {}

CsvWriter::~CsvWriter() {
    close();
}

CsvWriter new_csv_writer(FileDescriptor file) {
    return CsvWriter(std::move(file));
}

bool CsvWriter::write_out() {
    const std::size_t size = used_;
    used_ = 0;
    if (size == 0) return true;
    auto written = write_all(file_.get(), buffer_.get(), size);
    if (!written) {
        last_error_ = written.error();
        return false;
    }
    return true;
}

bool CsvWriter::put(const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t room = kBufferSize - used_;
        const std::size_t n = size < room ? size : room;
        std::memcpy(buffer_.get() + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
        if (used_ == kBufferSize && !write_out()) return false;
    }
    return true;
}

bool CsvWriter::put_field(std::string_view field) {
    const char* const begin = field.data();
    const char* const end = begin + field.size();
    if (find_any_of(begin, end, ',', '"', '\r', '\n') == end) return put(begin, field.size());
    if (!put('"')) return false;
    const char* p = begin;
    for (;;) {
        const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (q == nullptr) break;
        const char* quote = static_cast<const char*>(q);
        if (!put(p, static_cast<std::size_t>(quote + 1 - p)) || !put('"')) return false;
        p = quote + 1;
    }
    return put(p, static_cast<std::size_t>(end - p)) && put('"');
}

Expected<Ok, CsvError> CsvWriter::write_csv_record(RowTexts fields) {
    bool ok = true;
    if (fields.size() == 1 && fields[0].empty()) {
        ok = put("\"\"", 2);
    } else {
        for (std::size_t i = 0; ok && i < fields.size(); ++i) {
            if (i > 0) ok = put(',');
            ok = ok && put_field(fields[i]);
        }
    }
    ok = ok && put('\n');
    if (!ok) return unexpected(CsvError{system_error_text(last_error_)});
    return Ok{};
}

Expected<Ok, IoError> CsvWriter::flush_csv_writer() {
    if (!write_out()) return unexpected(last_error_);
    return Ok{};
}

void CsvWriter::close() {
    if (!file_.is_open()) return;
    (void)write_out();
    file_.reset();
}

}  // namespace corvane
