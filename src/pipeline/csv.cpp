#include "pipeline/csv.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/utf8.hpp"
#include "pipeline/scan_bytes.hpp"

namespace corvane {

namespace {

constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

bool is_break(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

// ---------------------------------------------------------------- reader

void CsvReader::FreeBuffer::operator()(char* p) const {
    std::free(p);
}

CsvReader::CsvReader(std::unique_ptr<ByteSource> source, char delimiter)
    : source_(std::move(source)),
      delimiter_(delimiter),
      buffer_(static_cast<char*>(std::malloc(kBufferSize + kScanPadding))) {
    if (!buffer_) throw std::bad_alloc();
    clear_padding();
}

// The padded scans read up to kScanPadding bytes past the data; those bytes are kept written.
void CsvReader::clear_padding() {
    std::memset(buffer_.get() + len_, 0, kScanPadding);
}

CsvReader new_csv_reader(std::unique_ptr<ByteSource> source, char delimiter) {
    return CsvReader(std::move(source), delimiter);
}

bool CsvReader::fill(Keep keep) {
    if (at_end_) return false;
    // A quote's meaning depends on the byte before it, so that byte stays.
    if (keep == Keep::Scanned && scan_ > start_ + 1) start_ = scan_ - 1;
    if (start_ > 0) {
        const std::size_t held = len_ - start_;
        if (held > 0) std::memmove(buffer_.get(), buffer_.get() + start_, held);
        consumed_ += start_;
        scan_ = scan_ >= start_ ? scan_ - start_ : 0;
        len_ = held;
        start_ = 0;
    }
    if (len_ == capacity_) {
        // A record longer than the buffer: it costs about its own size once.
        const std::size_t grown = capacity_ + capacity_ / 2;
        char* bigger = static_cast<char*>(std::realloc(buffer_.get(), grown + kScanPadding));
        if (bigger == nullptr) throw std::bad_alloc();
        (void)buffer_.release();
        buffer_.reset(bigger);
        capacity_ = grown;
    }
    // The first fill gathers at least three bytes, so that a byte-order mark split over short reads
    // is still recognised.
    const std::size_t wanted = started_ ? 1 : sizeof kBom;
    const std::size_t before = len_;
    do {
        const std::size_t room = capacity_ - len_;
        auto n = source_->read(buffer_.get() + len_, room < kBufferSize ? room : kBufferSize);
        if (!n) {
            read_failed_ = true;
            read_error_ = n.error();
            at_end_ = true;
            break;
        }
        if (*n == 0) {
            at_end_ = true;
            break;
        }
        len_ += *n;
    } while (len_ - before < wanted && len_ < capacity_ && !started_);
    clear_padding();
    if (!started_) {
        started_ = true;
        if (len_ >= sizeof kBom && std::memcmp(buffer_.get(), kBom, sizeof kBom) == 0) start_ = sizeof kBom;
        // Nothing but the byte-order mark so far.
        if (start_ == len_) return fill();
    }
    return len_ > before;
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

void CsvReader::count_line_breaks(const char* begin, const char* end) {
    const char* p = begin;
    for (;;) {
        const char* q = find_any_of_padded(p, end, '\r', '\n', '\n');
        if (q != p) after_cr_ = false;
        if (q == end) return;
        note_line_break(*q);
        p = q + 1;
    }
}

CsvReader::Next CsvReader::report_read_failure() {
    done_ = true;
    read_failed_ = false;
    ++record_index_;
    fields_.clear();
    error_.text = system_error_text(read_error_);
    return Next::Failed;
}

// The scan runs once a record, in the reading and in the count: inlined, it costs no calls.
[[gnu::always_inline]] inline bool CsvReader::find_record_end(std::size_t& end) {
    const char* const base = buffer_.get();
    const char* const limit = base + len_;
    const char* p = base + scan_;
    for (;;) {
        if (in_quotes_) {
            const void* found = std::memchr(p, '"', static_cast<std::size_t>(limit - p));
            if (found == nullptr) {
                scan_ = len_;
                return false;
            }
            const char* quote = static_cast<const char*>(found);
            if (quote + 1 == limit) {
                // Whether it closes the field depends on the byte after it.
                scan_ = static_cast<std::size_t>(quote - base);
                return false;
            }
            if (quote[1] == '"') {
                p = quote + 2;
            } else {
                in_quotes_ = false;
                p = quote + 1;
            }
            continue;
        }
        const char* q = find_any_of_padded(p, limit, '"', '\r', '\n');
        if (q == limit) {
            scan_ = len_;
            return false;
        }
        if (*q != '"') {
            end = static_cast<std::size_t>(q - base);
            return true;
        }
        // A quote opens a quoted field only at the start of a field.
        if (q == base + start_ || q[-1] == delimiter_) {
            in_quotes_ = true;
            saw_quote_ = true;
        } else {
            saw_stray_quote_ = true;
        }
        p = q + 1;
    }
}

// The usual record: no quote, ended by a line break within the bytes held. Its end, its fields and
// whether it is all ASCII come out of one pass, sixteen bytes at a time. Any other record keeps no
// fields and is left to the general path.
bool CsvReader::split_plain_record(bool& ascii) {
#if defined(__SSE2__)
    const char* const base = buffer_.get();
    const char* const limit = base + len_;
    const ByteMatcher stops('"', '\r', '\n', '\n');
    const __m128i delimiter = _mm_set1_epi8(delimiter_);
    const char* field = base + start_;
    unsigned high = 0;
    // The padding after the data keeps the last block readable; its bytes are masked off.
    for (const char* p = field; p < limit; p += 16) {
        const __m128i x = ByteMatcher::load(p);
        const unsigned held = limit - p >= 16 ? 0xFFFFu : (1u << (limit - p)) - 1;
        const unsigned stop = stops.mask(x) & held;
        const unsigned before_stop = stop != 0 ? (stop & (0u - stop)) - 1 : held;
        unsigned delimiters =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, delimiter))) & before_stop;
        high |= static_cast<unsigned>(_mm_movemask_epi8(x)) & before_stop;
        for (; delimiters != 0; delimiters &= delimiters - 1) {
            const char* at = p + __builtin_ctz(delimiters);
            fields_.emplace_back(field, static_cast<std::size_t>(at - field));
            field = at + 1;
        }
        if (stop == 0) continue;
        const char* const end = p + __builtin_ctz(stop);
        if (*end == '"') break;
        fields_.emplace_back(field, static_cast<std::size_t>(end - field));
        note_line_break(*end);
        start_ = static_cast<std::size_t>(end - base) + 1;
        ascii = high == 0;
        return true;
    }
    fields_.clear();
#else
    (void)ascii;
#endif
    return false;
}

void CsvReader::split_unquoted(char* begin, char* end) {
    const char* p = begin;
    for (;;) {
        const char* delimiter = find_any_of_padded(p, end, delimiter_, delimiter_, delimiter_);
        fields_.emplace_back(p, static_cast<std::size_t>(delimiter - p));
        if (delimiter == end) return;
        p = delimiter + 1;
    }
}

void CsvReader::split_quoted(char* begin, char* end) {
    // Unquoting never makes a field longer, so the fields are rewritten in place, front to back.
    char* r = begin;
    char* w = begin;
    char* field = w;
    auto move_to_output = [&](const char* stop) {
        const std::size_t n = static_cast<std::size_t>(stop - r);
        if (w != r && n > 0) std::memmove(w, r, n);
        w += n;
        r += n;
    };
    enum class State { StartField, Unquoted, Quoted };
    State state = State::StartField;
    for (;;) {
        switch (state) {
            case State::StartField:
                if (r < end && *r == '"') {
                    ++r;
                    state = State::Quoted;
                    continue;
                }
                state = State::Unquoted;
                [[fallthrough]];
            case State::Unquoted: {
                // Also the text after a closing quote, in which quotes are ordinary characters.
                const void* found = std::memchr(r, delimiter_, static_cast<std::size_t>(end - r));
                move_to_output(found ? static_cast<const char*>(found) : end);
                fields_.emplace_back(field, static_cast<std::size_t>(w - field));
                if (r == end) return;
                ++r;
                field = w;
                state = State::StartField;
                continue;
            }
            case State::Quoted: {
                const void* found = std::memchr(r, '"', static_cast<std::size_t>(end - r));
                const char* stop = found ? static_cast<const char*>(found) : end;
                count_line_breaks(r, stop);
                move_to_output(stop);
                if (r == end) {
                    // The data ended inside the quotes: that ends the field.
                    fields_.emplace_back(field, static_cast<std::size_t>(w - field));
                    return;
                }
                ++r;
                after_cr_ = false;
                if (r < end && *r == '"') {
                    *w++ = '"';
                    ++r;
                } else {
                    state = State::Unquoted;
                }
                continue;
            }
        }
    }
}

CsvReader::Next CsvReader::validate_record() {
    const std::uint64_t index = record_index_++;
    const char* const first = fields_.front().data();
    const char* const last = fields_.back().data() + fields_.back().size();
    const std::string_view whole(first, static_cast<std::size_t>(last - first));
    std::size_t field = 0;
    std::size_t bad = utf8::kValid;
    if (!saw_quote_) {
        // Unquoted fields lie in the buffer one ASCII delimiter apart, and no sequence spans a
        // delimiter: checking the record whole finds the same first fault as checking each field.
        const std::size_t offset = utf8::invalid_offset(whole);
        if (offset == utf8::kValid) return Next::Record;
        while (first + offset >= fields_[field].data() + fields_[field].size()) ++field;
        bad = static_cast<std::size_t>(first + offset - fields_[field].data());
    } else {
        if (utf8::is_ascii(whole)) return Next::Record;
        for (; field < fields_.size(); ++field) {
            bad = utf8::invalid_offset(fields_[field]);
            if (bad != utf8::kValid) break;
        }
        if (bad == utf8::kValid) return Next::Record;
    }
    error_.text = "CSV parse error: record " + std::to_string(index) + " (line " +
                  std::to_string(record_line_) + ", field: " + std::to_string(field) +
                  ", byte: " + std::to_string(record_byte_) + "): invalid utf-8: invalid UTF-8 in field " +
                  std::to_string(field) + " near byte index " + std::to_string(bad);
    fields_.clear();
    return Next::Failed;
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

[[gnu::always_inline]] inline CsvReader::Bound CsvReader::begin_record() {
    // Line breaks before a record are blank lines.
    for (;;) {
        if (start_ == len_ && !fill()) return read_failed_ ? Bound::ReadFailed : Bound::End;
        const char c = buffer_.get()[start_];
        if (!is_break(c)) break;
        note_line_break(c);
        ++start_;
    }
    after_cr_ = false;
    record_line_ = line_;
    record_byte_ = consumed_ + start_;
    in_quotes_ = false;
    saw_quote_ = false;
    saw_stray_quote_ = false;
    return Bound::Record;
}

[[gnu::always_inline]] inline CsvReader::Bound CsvReader::find_record(std::size_t& end, bool& terminated,
                                                                      Keep keep) {
    scan_ = start_;
    terminated = true;
    while (!find_record_end(end)) {
        if (!fill(keep)) {
            if (read_failed_) return Bound::ReadFailed;
            end = len_;
            terminated = false;
            break;
        }
    }
    return Bound::Record;
}

CsvReader::Next CsvReader::next_csv_record() {
    if (done_) return Next::End;
    fields_.clear();
    switch (begin_record()) {
        case Bound::Record:
            break;
        case Bound::End:
            done_ = true;
            return Next::End;
        case Bound::ReadFailed:
            return report_read_failure();
    }

    bool ascii = false;
    if (split_plain_record(ascii)) {
        if (!ascii) return validate_record();
        ++record_index_;
        return Next::Record;
    }
    std::size_t end = 0;
    bool terminated = true;
    if (find_record(end, terminated, Keep::Record) == Bound::ReadFailed) {
        // The record that the failed read cut off is the failed record.
        start_ = len_;
        return report_read_failure();
    }

    char* const base = buffer_.get();
    if (saw_quote_) {
        split_quoted(base + start_, base + end);
    } else {
        split_unquoted(base + start_, base + end);
    }
    if (terminated) {
        note_line_break(base[end]);
        start_ = end + 1;
    } else {
        start_ = end;
    }
    return validate_record();
}

// The reading's scan with a result that only counts: no fields, no checks, and no record held whole.
std::uint64_t CsvReader::count_csv_records() {
    if (done_) return 0;
    std::uint64_t count = 0;
    std::size_t end = 0;
    bool terminated = true;
    // A failed read is the one failed record, whether it comes between records or cuts one off.
    for (Bound bound = begin_record(); bound != Bound::End; bound = begin_record()) {
        ++count;
        if (bound == Bound::ReadFailed || find_record(end, terminated, Keep::Scanned) == Bound::ReadFailed)
            break;
        start_ = terminated ? end + 1 : end;
    }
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

namespace {

// Copies `size` bytes and tells whether a quote trigger was among them, in one pass over the source:
// scanning the copy instead would load bytes just stored, which stalls on every short field. Tails
// are covered by a last block that overlaps the one before it, so no byte loop runs.
bool copy_and_check(char* out, const char* in, std::size_t size) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // A byte equal to c shows as a zero byte of word ^ c.
    auto triggers_in = [](std::uint64_t word) {
        auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
        return (has_zero_byte(word ^ (kOnes * ',')) | has_zero_byte(word ^ (kOnes * '"')) |
                has_zero_byte(word ^ (kOnes * '\r')) | has_zero_byte(word ^ (kOnes * '\n'))) != 0;
    };
    auto copy_word = [&](std::size_t at, std::size_t width) {
        std::uint64_t word = 0;
        std::memcpy(&word, in + at, width);
        std::memcpy(out + at, &word, width);
        // Bytes not loaded stay zero, which no trigger equals.
        return triggers_in(word);
    };
    if (size >= 16) {
#if defined(__SSE2__)
        const ByteMatcher triggers(',', '"', '\r', '\n');
        unsigned found = 0;
        auto copy_block = [&](std::size_t at) {
            const __m128i x = ByteMatcher::load(in + at);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), x);
            found |= triggers.mask(x);
        };
        for (std::size_t i = 0; i + 16 <= size; i += 16) copy_block(i);
        if (size % 16 != 0) copy_block(size - 16);
        return found != 0;
#else
        bool found = false;
        for (std::size_t i = 0; i + 8 <= size; i += 8) found |= copy_word(i, 8);
        if (size % 8 != 0) found |= copy_word(size - 8, 8);
        return found;
#endif
    }
    // Both halves are copied, whatever the first one holds.
    const std::size_t width = size >= 8 ? 8 : size >= 4 ? 4 : 1;
    bool found = false;
    if (width > 1) {
        found = copy_word(0, width);
        found = copy_word(size - width, width) || found;
    } else {
        for (std::size_t i = 0; i < size; ++i) found = copy_word(i, 1) || found;
    }
    return found;
}

}  // namespace

bool CsvWriter::put_field(std::string_view field) {
    const std::size_t size = field.size();
    if (size < kBufferSize - used_) {
        if (!copy_and_check(buffer_.get() + used_, field.data(), size)) {
            used_ += size;
            return true;
        }
        return put_quoted(field);
    }
    const char* const end = field.data() + size;
    if (find_any_of(field.data(), end, ',', '"', '\r', '\n') == end) return put(field.data(), size);
    return put_quoted(field);
}

bool CsvWriter::put_quoted(std::string_view field) {
    if (!put('"')) return false;
    const char* p = field.data();
    const char* const end = p + field.size();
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

Expected<Ok, CsvError> CsvWriter::write_joined_record(std::span<const std::string_view> groups) {
    bool ok = true;
    for (std::size_t i = 0; ok && i < groups.size(); ++i) {
        if (i > 0) ok = put(',');
        ok = ok && put(groups[i].data(), groups[i].size());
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
