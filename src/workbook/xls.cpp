// .xls workbooks: BIFF5/7 and BIFF8 records in the "Workbook" (or "Book") stream of an OLE2 file.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "workbook/biff.hpp"
#include "workbook/formats.hpp"
#include "workbook/limits.hpp"
#include "workbook/ole2.hpp"

namespace corvane::wb {

namespace {

using biff::u16;
using biff::u32;

// Record types as they appear in the first two bytes of each record header. The readers below
// switch on these values, and a record of any other type is passed over.
enum RecordType : std::uint16_t {
    // BIFF2 cell records, which BIFF5 still uses for the data of charts.
    kInteger2 = 0x0002,
    kNumber2 = 0x0003,
    kLabel2 = 0x0004,
    kFormula = 0x0006,
    kEof = 0x000A,
    kDatemode = 0x0022,
    kFilepass = 0x002F,
    kContinue = 0x003C,
    kCodepage = 0x0042,
    kBoundsheet = 0x0085,
    kMulRk = 0x00BD,
    kRstring = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
    // BOF records of the versions before BIFF5.
    kBof2 = 0x0009,
    kBof3 = 0x0209,
    kBof4 = 0x0409,
};

// Also a failure of the container below (or of a sheet's budget), in its kind.
constexpr ReaderFailure xls_error{"Xls error: "};

// Formats a record type for error texts, so 0x3C gives "0x003C". The mask keeps the value to four
// hex digits, so "0x", four digits and the terminator fit the 8-byte buffer.
std::string hex16(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
    return buf;
}

// One record as RecordReader hands it out. `data` is a view into the workbook stream, so the
// stream must outlive the record. `offset` is where the 4-byte header starts; it is used in error
// texts and to mark where substreams begin.
struct Record {
    std::uint16_t type = 0;
    std::string_view data;
    std::size_t offset = 0;
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(data.data()); }
};

// Walks the stream forward from a start position. Each record is a 2-byte type, a 2-byte data
// length and that many bytes of data.
class RecordReader {
public:
    enum class Step { Record, End, Overrun };

    RecordReader(std::string_view stream, std::size_t pos) : s_(stream), pos_(pos) {}

    // Fewer than four bytes left is the end; a record whose length runs past the stream is an overrun.
    Step next(Record& r) {
        // Testing pos_ > size first keeps the subtraction from wrapping when pos_ lies past the
        // stream.
        if (pos_ > s_.size() || s_.size() - pos_ < 4) return Step::End;
        const auto* p = reinterpret_cast<const unsigned char*>(s_.data()) + pos_;
        const std::size_t len = u16(p + 2);
        // The type and offset are filled in even for an Overrun, so that overrun_text can name the
        // record. pos_ does not move on an overrun.
        r.type = u16(p);
        r.offset = pos_;
        // Example: a 10-byte stream at pos_ 0 whose header gives length 8 leaves only 10 - 0 - 4 =
        // 6 bytes of data, which is less than 8, so the result is Overrun.
        if (s_.size() - pos_ - 4 < len) return Step::Overrun;
        r.data = s_.substr(pos_ + 4, len);
        pos_ += 4 + len;
        return Step::Record;
    }
    // The type of the record that next() would give, or -1 when there is none.
    int peek_type() const {
        if (pos_ > s_.size() || s_.size() - pos_ < 4) return -1;
        return u16(reinterpret_cast<const unsigned char*>(s_.data()) + pos_);
    }

private:
    std::string_view s_;
    std::size_t pos_;
};

std::string overrun_text(const Record& r) {
    return "record " + hex16(r.type) + " at offset " + std::to_string(r.offset) +
           " runs past the end of the workbook stream";
}

// A record's data followed by its CONTINUE records, read as one byte sequence, except that a BIFF8
// string's characters re-read their option byte where they cross into the next record.
class Segments {
public:
    // Starts a new sequence with the first record's data; the CONTINUE records are then appended
    // with add. The segments are views, so the bytes they point at must stay alive while the
    // sequence is read.
    void reset(std::string_view first) {
        segs_.clear();
        segs_.push_back(first);
        seg_ = pos_ = 0;
    }
    void add(std::string_view s) { segs_.push_back(s); }

    // Copies n bytes as if the segments were joined end to end. It returns false when the segments
    // run out first; by then part of the bytes may have been copied and the position moved.
    bool read(void* dst, std::size_t n) {
        auto* out = static_cast<char*>(dst);
        while (n > 0) {
            if (seg_ >= segs_.size()) return false;
            const std::string_view s = segs_[seg_];
            // An exhausted or empty segment is stepped over, and the loop goes on with the next
            // one.
            if (pos_ >= s.size()) {
                ++seg_;
                pos_ = 0;
                continue;
            }
            const std::size_t take = std::min(n, s.size() - pos_);
            std::memcpy(out, s.data() + pos_, take);
            out += take;
            pos_ += take;
            n -= take;
        }
        return true;
    }
    // Moves forward like read but copies nothing. n is 64-bit because a count such as runs * 4 can
    // reach past what one segment holds.
    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (seg_ >= segs_.size()) return false;
            // The min keeps `left` at zero when pos_ already sits at or past the segment's size.
            const std::size_t left = segs_[seg_].size() - std::min(pos_, segs_[seg_].size());
            if (left == 0) {
                ++seg_;
                pos_ = 0;
                continue;
            }
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
            pos_ += take;
            n -= take;
        }
        return true;
    }
    bool read_u8(std::uint8_t& v) { return read(&v, 1); }
    bool read_u16(std::uint16_t& v) {
        unsigned char b[2];
        if (!read(b, 2)) return false;
        v = u16(b);
        return true;
    }
    bool read_u32(std::uint32_t& v) {
        unsigned char b[4];
        if (!read(b, 4)) return false;
        v = u32(b);
        return true;
    }
    // True when no unread byte is left in the current segment or any later one. Trailing empty
    // segments count as ended.
    bool at_end() const {
        for (std::size_t i = seg_; i < segs_.size(); ++i) {
            if (segs_[i].size() > (i == seg_ ? pos_ : 0)) return false;
        }
        return true;
    }

    // `cch` characters, one or two bytes each as `high_byte` says; false when the data ends first.
    bool read_chars(std::size_t cch, bool high_byte, std::string& out) {
        while (cch > 0) {
            if (seg_ >= segs_.size()) return false;
            const std::string_view s = segs_[seg_];
            if (pos_ >= s.size()) {
                ++seg_;
                pos_ = 0;
                if (seg_ >= segs_.size()) return false;
                if (segs_[seg_].empty()) continue;
                // The width can change at each crossing, so one string may mix one-byte and
                // two-byte characters.
                high_byte = segs_[seg_][0] & 1;
                pos_ = 1;
                continue;
            }
            const std::size_t avail = s.size() - pos_;
            // Example: 5 bytes left in the segment with two-byte characters allows at most 2
            // characters, leaving one byte over.
            const std::size_t take = std::min(cch, high_byte ? avail / 2 : avail);
            // The stray odd byte is dropped. Reading then resumes after the next segment's option
            // byte.
            if (take == 0) {  // half a character before the record ends
                pos_ = s.size();
                continue;
            }
            const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos_;
            if (high_byte) {
                biff::append_utf16le(out, p, take);
            } else {
                biff::append_latin1(out, p, take);
            }
            pos_ += high_byte ? 2 * take : take;
            cch -= take;
        }
        return true;
    }

private:
    // The record data in order. seg_ indexes the segment being read, and pos_ is the byte offset
    // within that segment.
    std::vector<std::string_view> segs_;
    std::size_t seg_ = 0;
    std::size_t pos_ = 0;
};

// Every shared string is stored as UTF-8 in one arena. `spans` holds an (offset, length) pair per
// string index, and at() builds a fresh view from that pair on each call.
struct SharedStrings {
    std::string arena;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::size_t size() const { return spans.size(); }
    std::string_view at(std::size_t i) const {
        return std::string_view(arena).substr(spans[i].first, spans[i].second);
    }
};

// Reads the SST items; a table cut short keeps the strings read so far. Empty, or why the table
// is refused (past kMaxSharedStrings or kMaxSharedText).
std::string parse_sst(Segments& in, SharedStrings& sst) {
    // Returns no refusal when the data is too short even for the two counts, which leaves the
    // table empty.
    if (!in.skip(8)) return {};  // total and unique counts: neither is trusted
    // The loop ends when the data runs out, or breaks on an item cut short, keeping every string
    // read before it.
    while (!in.at_end()) {
        // Both limits are checked before each item. The text check uses >, so the arena can pass
        // kMaxSharedText by the length of the last string read.
        if (sst.spans.size() >= kMaxSharedStrings) {
            return "the shared-string table holds more than " + std::to_string(kMaxSharedStrings) +
                   " strings";
        }
        if (sst.arena.size() > kMaxSharedText) {
            return "the shared strings hold more than " + std::to_string(kMaxSharedText) + " bytes of text";
        }
        std::uint16_t cch = 0, runs = 0;
        std::uint8_t flags = 0;
        std::uint32_t ext = 0;
        // In the option byte, bit 0 selects two-byte characters, 0x08 says a run count follows,
        // and 0x04 says a phonetic-data size follows.
        if (!in.read_u16(cch) || !in.read_u8(flags)) break;
        if ((flags & 0x08) && !in.read_u16(runs)) break;
        if ((flags & 0x04) && !in.read_u32(ext)) break;
        // The span is recorded even when read_chars fails, so a string cut off by the end of the
        // data keeps the characters that were read.
        const std::size_t start = sst.arena.size();
        const bool whole = in.read_chars(cch, flags & 1, sst.arena);
        sst.spans.emplace_back(static_cast<std::uint32_t>(start),
                               static_cast<std::uint32_t>(sst.arena.size() - start));
        // Formatting runs and phonetic data follow the characters; neither is cell text.
        if (!whole || !in.skip(std::uint64_t{runs} * 4) || !in.skip(ext)) break;
    }
    return {};
}

struct SheetEntry {
    std::string raw_name;  // BIFF5: bytes in the code page, decoded once CODEPAGE is known
    // The stream offset of the sheet's BOF as the BOUNDSHEET record gives it. locate_substreams
    // checks it before using it.
    std::uint32_t offset = 0;
    std::size_t start = std::string::npos;  // the substream's BOF, once found
};

// These records begin with row, column and XF fields, and read_sheet checks their columns against
// kMaxColumns before placing them.
bool is_cell_record(std::uint16_t type) {
    switch (type) {
        case kLabelSst:
        case kLabel:
        case kRstring:
        case kNumber:
        case kRk:
        case kMulRk:
        case kBoolErr:
        case kFormula:
        case kInteger2:
        case kNumber2:
        case kLabel2:
            return true;
        default:
            return false;
    }
}

// A BOF of any version opens a substream. Both the substream scan and read_sheet count them to
// track nesting.
bool is_bof(std::uint16_t type) {
    return type == kBof || type == kBof2 || type == kBof3 || type == kBof4;
}

// Keeps the whole workbook stream. parse reads the globals once, and each read_sheet call walks
// that sheet's substream again from its BOF.
class XlsWorkbook final : public Workbook {
public:
    static WorkbookResult<std::unique_ptr<Workbook>> parse(std::string stream, std::string_view container,
                                                           const std::atomic<bool>* cancel = nullptr);
    WorkbookResult<SheetRange> read_sheet(std::string_view name) override;

private:
    XlsWorkbook() = default;
    WorkbookResult<Ok> parse_globals(std::string_view container);
    void locate_substreams(std::size_t globals_end);
    // A BIFF8 XLUnicodeString at `p` (cch u16, option byte, characters) or, for BIFF5, a byte
    // string with a 16-bit length, appended to `out`; characters beyond `n` bytes are dropped.
    void append_cell_string(std::string& out, const unsigned char* p, std::size_t n);

    std::string stream_;
    // Either 5 or 8, fixed by the globals' BOF. It decides the layout of every string read
    // afterwards.
    int biff_ = 8;
    std::vector<SheetEntry> sheets_;
    SharedStrings sst_;
    biff::DateStyles styles_;
    // Built from CODEPAGE once the globals have been read. It decodes BIFF5 names and texts and
    // BIFF2 labels.
    std::unique_ptr<biff::CodepageDecoder> decoder_;
};

WorkbookResult<std::unique_ptr<Workbook>> XlsWorkbook::parse(std::string stream, std::string_view container,
                                                             const std::atomic<bool>* cancel) {
    // Constructed with new because the constructor is private to the class.
    std::unique_ptr<XlsWorkbook> wb(new XlsWorkbook());
    wb->stream_ = std::move(stream);
    wb->cancel_ = cancel;
    CORVANE_TRY(wb->parse_globals(container));
    return std::unique_ptr<Workbook>(std::move(wb));
}

WorkbookResult<Ok> XlsWorkbook::parse_globals(std::string_view container) {
    RecordReader rd(stream_, 0);
    Record r;
    if (rd.next(r) != RecordReader::Step::Record)
        return unexpected(xls_error("the workbook stream is empty"));
    // BIFF2 to BIFF4 BOFs are refused with the version in the failure text.
    if (r.type == kBof2 || r.type == kBof3 || r.type == kBof4) {
        const char* version = r.type == kBof2 ? "BIFF2" : r.type == kBof3 ? "BIFF3" : "BIFF4";
        return unexpected(xls_error(std::string(version) + " workbooks are not supported"));
    }
    if (r.type != kBof || r.data.size() < 4) {
        return unexpected(xls_error("the workbook stream does not begin with a BOF record"));
    }
    const std::uint16_t version = u16(r.bytes());
    // A version word of 0x0600 is taken as BIFF8 and 0x0500 as BIFF5.
    if (version == 0x0600) {
        biff_ = 8;
    } else if (version == 0x0500) {
        biff_ = 5;
    } else {
        // Some writers leave the version out; the stream's name and the BOF's size still tell.
        const bool book = container.size() == 4 && (container[0] | 0x20) == 'b';
        biff_ = book && r.data.size() < 16 ? 5 : 8;
    }

    // The default when the globals hold no CODEPAGE record.
    int codepage = 1252;
    Segments sst_data;
    bool have_sst = false;
    // Stays at the stream's end when the globals have neither an EOF nor a later BOF.
    std::size_t globals_end = stream_.size();
    for (bool done = false; !done;) {
        const auto step = rd.next(r);
        if (step == RecordReader::Step::End) break;
        if (step == RecordReader::Step::Overrun) return unexpected(xls_error(overrun_text(r)));
        const auto* d = r.bytes();
        const std::size_t n = r.data.size();
        switch (r.type) {
            case kEof:
                // Points just past the EOF record: its 4-byte header plus its data.
                globals_end = r.offset + 4 + n;
                done = true;
                break;
            case kFilepass:
                // A FILEPASS record means the records after it are encrypted, so opening stops
                // here.
                return unexpected(xls_error(kPasswordProtected, WorkbookErrorKind::Encrypted));
            case kCodepage:
                if (n >= 2) codepage = u16(d);
                break;
            case kDatemode:
                if (n >= 2) styles_.set_date1904(u16(d) != 0);
                break;
            case kBoundsheet: {
                // BOUNDSHEET holds a 4-byte offset, two bytes this reader skips, a one-byte
                // character count at 6, and then the name. In BIFF8 the name starts with an option
                // byte at 7.
                if (n < 7) break;
                SheetEntry e;
                e.offset = u32(d);
                const std::size_t cch = d[6];
                if (biff_ == 8) {
                    // With no option byte (n == 7), `avail` is 0 and the name stays empty.
                    const bool high = n >= 8 && (d[7] & 1);
                    const std::size_t avail = n >= 8 ? n - 8 : 0;
                    // The count is clipped to the data. Example: cch 10 with two-byte characters
                    // and n = 16 gives avail 8, so only 4 characters are read.
                    const std::size_t chars = std::min(cch, high ? avail / 2 : avail);
                    if (high) {
                        biff::append_utf16le(e.raw_name, d + 8, chars);
                    } else {
                        biff::append_latin1(e.raw_name, d + 8, chars);
                    }
                } else {
                    e.raw_name.assign(reinterpret_cast<const char*>(d + 7), std::min(cch, n - 7));
                }
                sheets_.push_back(std::move(e));
                break;
            }
            case kSst:
                if (biff_ != 8) break;
                // The SST and its CONTINUE records are only gathered here. They are parsed after
                // the loop, and the views stay valid because stream_ is not changed afterwards.
                sst_data.reset(r.data);
                while (rd.peek_type() == kContinue && rd.next(r) == RecordReader::Step::Record) {
                    sst_data.add(r.data);
                }
                have_sst = true;
                break;
            // FORMAT begins with a 2-byte format index. BIFF8 follows it with a 16-bit count and
            // an option byte; BIFF5 follows it with an 8-bit count and bytes.
            case kFormat: {
                if (n < 3) break;
                std::string code;
                if (biff_ == 8) {
                    if (n < 5) break;
                    const std::size_t cch = u16(d + 2);
                    const bool high = d[4] & 1;
                    const std::size_t chars = std::min(cch, high ? (n - 5) / 2 : n - 5);
                    high ? biff::append_utf16le(code, d + 5, chars) : biff::append_latin1(code, d + 5, chars);
                } else {
                    code.assign(reinterpret_cast<const char*>(d + 3), std::min<std::size_t>(d[2], n - 3));
                }
                styles_.add_format(u16(d), std::move(code));
                break;
            }
            case kXf:
                // The 16-bit value at offset 2 of each XF record is handed to styles_, one call
                // per XF record in stream order.
                if (n >= 4) styles_.add_xf(u16(d + 2));
                break;
            default:
                // A BOF met before any EOF ends the globals at that BOF's offset.
                if (is_bof(r.type)) {
                    // Globals without their EOF: the first substream starts here.
                    globals_end = r.offset;
                    done = true;
                }
                break;
        }
    }
    // Called once every FORMAT, XF and DATEMODE record of the globals has been seen.
    styles_.finish();
    if (have_sst) {
        // A table cut short is not a failure. Only passing a limit fails the open, with the Limit
        // kind.
        if (auto refused = parse_sst(sst_data, sst_); !refused.empty()) {
            return unexpected(xls_error(refused, WorkbookErrorKind::Limit));
        }
    }
    // Built after the loop because CODEPAGE may come after the BOUNDSHEET records whose names it
    // decodes.
    decoder_ = std::make_unique<biff::CodepageDecoder>(codepage);
    for (auto& s : sheets_) {
        if (biff_ == 8) {
            sheet_names_.push_back(s.raw_name);
        } else {
            std::string name;
            decoder_->append(name, s.raw_name);
            sheet_names_.push_back(std::move(name));
        }
    }
    locate_substreams(globals_end);
    return Ok{};
}

// A sheet's BOUNDSHEET offset is used when a substream begins there; otherwise the n-th substream
// after the globals stands for the n-th sheet, which is what writers with wrong offsets produce.
void XlsWorkbook::locate_substreams(std::size_t globals_end) {
    // Top-level BOF offsets, collected in increasing order as the reader only moves forward. That
    // order is what lets binary_search work on them.
    std::vector<std::size_t> starts;
    RecordReader rd(stream_, globals_end);
    Record r;
    // Nested BOF/EOF pairs, such as charts inside a sheet, raise the depth, so their BOFs are not
    // taken as sheets.
    int depth = 0;
    while (rd.next(r) == RecordReader::Step::Record) {
        if (is_bof(r.type)) {
            if (depth == 0) starts.push_back(r.offset);
            ++depth;
        } else if (r.type == kEof && depth > 0) {
            --depth;
        }
    }
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const std::size_t off = sheets_[i].offset;
        if (std::binary_search(starts.begin(), starts.end(), off)) {
            sheets_[i].start = off;
        } else if (off < stream_.size() && stream_.size() - off >= 4 &&
                   u16(reinterpret_cast<const unsigned char*>(stream_.data()) + off) == kBof) {
            sheets_[i].start = off;
        } else if (i < starts.size()) {
            sheets_[i].start = starts[i];
        }
    }
}

// n bounds every read. Example: BIFF8, n = 7, two-byte characters and cch 3 give (7 - 3) / 2 = 2
// characters.
void XlsWorkbook::append_cell_string(std::string& out, const unsigned char* p, std::size_t n) {
    if (n < 2) return;
    const std::size_t cch = u16(p);
    if (biff_ == 8) {
        if (n < 3) return;
        const bool high = p[2] & 1;
        const std::size_t chars = std::min(cch, high ? (n - 3) / 2 : n - 3);
        high ? biff::append_utf16le(out, p + 3, chars) : biff::append_latin1(out, p + 3, chars);
    } else {
        decoder_->append(out, std::string_view(reinterpret_cast<const char*>(p + 2), std::min(cch, n - 2)));
    }
}

WorkbookResult<SheetRange> XlsWorkbook::read_sheet(std::string_view name) {
    // Starts at the not-found value. With duplicate names the first match wins, and sheet_names_
    // holds one name per SheetEntry.
    std::size_t index = sheets_.size();
    for (std::size_t i = 0; i < sheet_names_.size(); ++i) {
        if (sheet_names_[i] == name) {
            index = i;
            break;
        }
    }
    if (index == sheets_.size()) return unexpected(xls_error("no sheet named \"" + std::string(name) + "\""));
    const std::size_t start = sheets_[index].start;
    if (start == std::string::npos) {
        return unexpected(xls_error("sheet \"" + std::string(name) + "\" has no records at offset " +
                                    std::to_string(sheets_[index].offset)));
    }

    SheetRange range;
    // A shared string goes into the range once, however many cells show it.
    StoredStrings stored(sst_.size());
    // Checked at the top of each pass, so a budget failure or a set cancel flag ends the read at
    // the next record.
    SheetBudget budget(cancel_);
    // Empty cells and cells over budget are dropped. A budget failure is reported at the next loop
    // pass or after the loop.
    const auto add = [&](std::uint32_t row, std::uint32_t col, const WorkbookCell& cell) {
        if (cell.kind == CellKind::Empty) return;
        if (budget.add_cells(1) && budget.add_text(cell.text.size())) range.add_cell(row, col, cell);
    };
    const auto over_budget = [&] {
        return unexpected(xls_error(budget.failure().within("sheet \"" + std::string(name) + "\": ")));
    };
    // One buffer is reused for every text cell. This works because add_cell copies the text, so
    // clearing the buffer afterwards leaves the stored cell intact.
    std::string text;
    Segments string_data;
    bool pending_string = false;  // the last FORMULA's result is in the next STRING record
    std::uint32_t pending_row = 0, pending_col = 0;

    // depth counts from the sheet's own BOF, so depth 1 means the sheet's own records.
    RecordReader rd(stream_, start);
    Record r;
    int depth = 0;
    for (;;) {
        if (budget.failed()) return over_budget();
        const auto step = rd.next(r);
        if (step == RecordReader::Step::End) break;
        if (step == RecordReader::Step::Overrun) return unexpected(xls_error(overrun_text(r)));
        if (is_bof(r.type)) {
            ++depth;
            continue;
        }
        if (r.type == kEof) {
            // The EOF that brings the depth to zero ends the sheet. An EOF before any BOF also
            // ends it.
            if (--depth <= 0) break;
            continue;
        }
        if (depth != 1) continue;  // charts and other substreams embedded in the sheet
        const auto* d = r.bytes();
        const std::size_t n = r.data.size();
        // STRING carries no row or column, so it is handled before the n < 6 check. It only counts
        // right after a FORMULA whose result is a string.
        if (r.type == kString) {
            if (!pending_string) continue;
            pending_string = false;
            text.clear();
            if (biff_ == 8) {
                string_data.reset(r.data);
                // Gathering CONTINUE records moves rd past them, so a long result that crosses
                // records is read whole.
                while (rd.peek_type() == kContinue && rd.next(r) == RecordReader::Step::Record) {
                    string_data.add(r.data);
                }
                std::uint16_t cch = 0;
                std::uint8_t flags = 0;
                // If the count or the option byte is missing, the text stays empty and an empty
                // Text cell is placed.
                if (string_data.read_u16(cch) && string_data.read_u8(flags)) {
                    string_data.read_chars(cch, flags & 1, text);
                }
            } else {
                append_cell_string(text, d, n);
            }
            add(pending_row, pending_col, WorkbookCell::make_text(text));
            continue;
        }
        // Records too short for the row, column and XF fields are skipped.
        if (n < 6) continue;
        const std::uint32_t row = u16(d), col = u16(d + 2), xf = u16(d + 4);
        if (is_cell_record(r.type)) {
            // MULRK holds row and first column, 6-byte entries (XF, then RK) from offset 4, and a
            // trailing 2-byte field. Example: n = 18 gives (18 - 6) / 6 = 2 cells, in col and col
            // + 1.
            const std::uint32_t last =
                r.type == kMulRk && n >= 12 ? col + static_cast<std::uint32_t>((n - 6) / 6) - 1 : col;
            // Checked before any cell is placed, so one cell too far out fails the whole sheet
            // with the Limit kind.
            if (last >= kMaxColumns) {
                return unexpected(xls_error("a cell of sheet \"" + std::string(name) +
                                                "\" lies beyond column " + std::to_string(kMaxColumns),
                                            WorkbookErrorKind::Limit));
            }
        }
        switch (r.type) {
            case kLabelSst: {
                // Every cell record clears the pending flag, so a STRING record pairs only with a
                // FORMULA that comes directly before it.
                pending_string = false;
                if (n < 10) break;
                const std::uint32_t isst = u32(d + 6);
                // An index past the table fails the sheet rather than being skipped.
                if (isst >= sst_.size()) {
                    return unexpected(xls_error("shared string index " + std::to_string(isst) +
                                                " is out of range (" + std::to_string(sst_.size()) +
                                                " strings)"));
                }
                SheetRange::StoredText stored_text;
                // add_text_cell does not go through `add`, so the cell is counted against the
                // budget here.
                if (!budget.add_cells(1) || !stored.get(isst, sst_.at(isst), range, budget, stored_text)) {
                    return over_budget();
                }
                range.add_text_cell(row, col, stored_text);
                break;
            }
            case kLabel:
            case kRstring:
                pending_string = false;
                text.clear();
                append_cell_string(text, d + 6, n - 6);
                add(row, col, WorkbookCell::make_text(text));
                break;
            case kNumber:
                pending_string = false;
                // The 8-byte double at offset 6; styles_ receives it together with the cell's XF.
                if (n >= 14) add(row, col, styles_.number(biff::f64(d + 6), xf));
                break;
            case kRk:
                pending_string = false;
                // The 4-byte RK value at offset 6 goes to styles_ with the XF.
                if (n >= 10) add(row, col, styles_.rk(u32(d + 6), xf));
                break;
            case kMulRk: {
                pending_string = false;
                const std::size_t count = (n - 6) / 6;
                for (std::size_t i = 0; i < count; ++i) {
                    const auto* e = d + 4 + 6 * i;
                    add(row, col + static_cast<std::uint32_t>(i), styles_.rk(u32(e + 2), u16(e)));
                }
                break;
            }
            case kBoolErr:
                pending_string = false;
                if (n < 8) break;
                // The value is at 6 and the flag at 7. A flag of 0 makes a boolean; otherwise byte
                // 6 is an error code, and a code error_kind does not know places no cell.
                if (d[7] == 0) {
                    add(row, col, WorkbookCell::make_bool(d[6] != 0));
                } else if (auto e = biff::error_kind(d[6])) {
                    add(row, col, WorkbookCell::make_error(*e));
                }
                break;
            case kFormula: {
                pending_string = false;
                if (n < 14) break;
                // The result takes 8 bytes from offset 6. Unless its last two bytes are 0xFFFF it
                // is read as a double. Otherwise v[0] selects: 0 a string in the next STRING
                // record, 1 a boolean in v[2], 2 an error code in v[2], 3 an empty string.
                const auto* v = d + 6;
                if (u16(v + 6) != 0xFFFF) {
                    add(row, col, styles_.number(biff::f64(v), xf));
                } else if (v[0] == 0) {
                    // No cell is placed yet; the STRING record that follows supplies the text at
                    // this position.
                    pending_string = true;
                    pending_row = row;
                    pending_col = col;
                } else if (v[0] == 1) {
                    add(row, col, WorkbookCell::make_bool(v[2] != 0));
                } else if (v[0] == 2) {
                    if (auto e = biff::error_kind(v[2])) add(row, col, WorkbookCell::make_error(*e));
                } else if (v[0] == 3) {
                    add(row, col, WorkbookCell::make_text({}));  // an empty string, as xlsx has it
                }
                break;
            }
            case kInteger2:
                pending_string = false;
                // BIFF2 records carry extra bytes after row and column, so the 16-bit value sits
                // at offset 7.
                if (n >= 9) add(row, col, WorkbookCell::make_integer(u16(d + 7)));
                break;
            case kNumber2:
                pending_string = false;
                if (n >= 15) add(row, col, WorkbookCell::make_float(biff::f64(d + 7)));
                break;
            case kLabel2:
                pending_string = false;
                if (n < 8) break;
                text.clear();
                // The length byte is at 7 and the bytes from 8 are decoded in the code page,
                // clipped to the record.
                decoder_->append(text, r.data.substr(8, std::min<std::size_t>(d[7], n - 8)));
                add(row, col, WorkbookCell::make_text(text));
                break;
            default:
                break;
        }
    }
    // Catches a budget failure caused by the last cells, which the loop's own check did not see.
    if (budget.failed()) return over_budget();
    range.finish();
    return range;
}

WorkbookResult<std::unique_ptr<Workbook>> open_ole2(Expected<std::unique_ptr<Ole2File>, WorkbookError> file,
                                                    const std::atomic<bool>* cancel = nullptr) {
    if (!file) {
        // The system's failures come with their own text ("I/O error: ...").
        if (file.error().kind == WorkbookErrorKind::Io) return unexpected(std::move(file.error()));
        return unexpected(xls_error(std::move(file.error())));
    }
    // The name found is passed on, because parse uses the stream's name to guess the BIFF version
    // when the BOF gives none.
    std::string name = (*file)->find_entry("Workbook");
    if (name.empty()) name = (*file)->find_entry("Book");
    if (name.empty()) {
        // A compound file with no Workbook stream but an encrypted package reports the password
        // text.
        if (holds_encrypted_package(**file)) {
            return unexpected(xls_error(kPasswordProtected, WorkbookErrorKind::Encrypted));
        }
        return unexpected(xls_error("the compound file holds no Workbook stream"));
    }
    // The stream is read whole, up to kMaxWholePart bytes; a failure gets the "Xls error: "
    // prefix.
    CORVANE_TRY_INTO(auto stream, (*file)->read_stream(name, kMaxWholePart).transform_error(xls_error));
    return XlsWorkbook::parse(std::move(stream), name, cancel);
}

// A file that is no compound file but starts like a bare BIFF stream gets a message that says so.
std::string not_ole2_text(const std::string& path, const std::string& libgsf_text) {
    // Only the first two bytes are looked at. If the file cannot be opened or is shorter than
    // that, the container's own text is returned.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    unsigned char head[2] = {0, 0};
    const bool got = f && std::fread(head, 1, 2, f) == 2;
    if (f) std::fclose(f);
    if (got) {
        switch (u16(head)) {
            case kBof2:
                return "BIFF2 workbooks are not supported";
            case kBof3:
                return "BIFF3 workbooks are not supported";
            case kBof4:
                return "BIFF4 workbooks are not supported";
            default:
                break;
        }
    }
    return libgsf_text;
}

}  // namespace

WorkbookResult<std::unique_ptr<Workbook>> open_xls_stream(std::string stream,
                                                          std::string_view container_name) {
    // No cancel flag is passed, so the sheets of this workbook are read without it.
    return XlsWorkbook::parse(std::move(stream), container_name);
}

WorkbookResult<std::unique_ptr<Workbook>> open_xls_memory(std::string_view data) {
    return open_ole2(Ole2File::open_memory(data));
}

WorkbookResult<std::unique_ptr<Workbook>> open_xls(const std::string& path, const std::atomic<bool>* cancel) {
    auto file = Ole2File::open_path(path);
    // A failure other than I/O means the file did not open as a compound file, so its text may be
    // replaced by the BIFF version message. I/O failures go on to open_ole2 unchanged.
    if (!file && file.error().kind != WorkbookErrorKind::Io) {
        return unexpected(xls_error(not_ole2_text(path, file.error().text)));
    }
    return open_ole2(std::move(file), cancel);
}

}  // namespace corvane::wb
