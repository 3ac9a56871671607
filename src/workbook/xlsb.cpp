// .xlsb workbooks: BIFF12 records in the parts of a zip package, found through its relationships.

#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "workbook/biff.hpp"
#include "workbook/formats.hpp"
#include "workbook/limits.hpp"
#include "workbook/package.hpp"

namespace corvane::wb {

namespace {

using biff::u16;
using biff::u32;

// Record type numbers as RecordReader decodes them. Every loop below skips any type it does not
// name, so an unknown record is never an error by itself.
enum RecordType : std::uint32_t {
    kRowHdr = 0,
    kCellBlank = 1,
    kCellRk = 2,
    kCellError = 3,
    kCellBool = 4,
    kCellReal = 5,
    kCellSt = 6,
    kCellIsst = 7,
    kFmlaString = 8,
    kFmlaNum = 9,
    kFmlaBool = 10,
    kFmlaError = 11,
    // Short cells: no column (they follow the previous cell of the row), value after the style.
    kShortBlank = 12,
    // The short cell types 12 to 18 map one to one onto 1 to 7 in read_sheet. For example, 18 - 12
    // + 1 = 7 turns kShortIsst into kCellIsst.
    kShortIsst = 18,
    kSstItem = 19,
    kFmt = 44,
    kXf = 47,
    kCellRString = 62,
    kWbProp = 153,
    kBundleSh = 156,
    kBeginCellXfs = 617,
    kEndCellXfs = 618,
};

// Also a failure of the package below (or of a sheet's budget), in its kind.
constexpr ReaderFailure xlsb_error{"Xlsb error: "};

// data views into the part string read by the caller, so a Record is valid only while that string
// lives. offset is where the record header starts and serves only in error text.
struct Record {
    std::uint32_t type = 0;
    std::string_view data;
    std::size_t offset = 0;
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(data.data()); }
};

// Record type (one or two bytes) and size (one to four bytes), seven bits a byte, low bits first.
class RecordReader {
public:
    // Bad covers a header cut off by the end of the part, a type longer than two bytes, a size
    // longer than four bytes, and data that runs past the end.
    enum class Step { Record, End, Bad };

    explicit RecordReader(std::string_view part) : s_(part) {}

    // offset is stored before anything is decoded, so a Bad step still names where the broken
    // record began. For example, header bytes 0x9C 0x01 give type 0x1C | 1 << 7 = 156, which is
    // kBundleSh, and a size byte 0x0A gives ten data bytes.
    Step next(Record& r) {
        if (pos_ >= s_.size()) return Step::End;
        r.offset = pos_;
        std::uint32_t type = 0;
        for (int i = 0;; ++i) {
            if (pos_ >= s_.size() || i == 2) return Step::Bad;
            const auto b = static_cast<unsigned char>(s_[pos_++]);
            type |= std::uint32_t{b & 0x7Fu} << (7 * i);
            if (!(b & 0x80)) break;
        }
        std::uint32_t size = 0;
        for (int i = 0;; ++i) {
            if (pos_ >= s_.size() || i == 4) return Step::Bad;
            const auto b = static_cast<unsigned char>(s_[pos_++]);
            size |= std::uint32_t{b & 0x7Fu} << (7 * i);
            if (!(b & 0x80)) break;
        }
        // The check is written as the bytes left against size, so pos_ + size is never formed when
        // it would exceed the part.
        if (s_.size() - pos_ < size) return Step::Bad;
        r.type = type;
        r.data = s_.substr(pos_, size);
        pos_ += size;
        return Step::Record;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Text for a Bad step. It relies on next having set r.offset before it failed.
std::string bad_record_text(const Record& r, std::string_view part) {
    return "record at offset " + std::to_string(r.offset) + " of " + std::string(part) +
           " is cut off or runs past the end of the part";
}

enum class Wide { Read, Bad, TooLong };

// An XLWideString (32-bit character count, UTF-16LE) at `pos`, appended to `out`; a count of
// 0xFFFFFFFF is the null string of XLNullableWideString. Bad when it does not fit the record, too
// long when its UTF-8 form passes kMaxCellText (a character is at least one byte of it).
Wide read_wide(std::string_view data, std::size_t& pos, std::string& out, bool nullable = false) {
    // The size is tested before 4 is subtracted, so data shorter than four bytes cannot make
    // data.size() - 4 wrap.
    if (data.size() < 4 || pos > data.size() - 4) return Wide::Bad;
    const std::uint32_t cch = u32(reinterpret_cast<const unsigned char*>(data.data()) + pos);
    pos += 4;
    // A null string appends nothing and counts as read, so callers see it as empty text.
    if (nullable && cch == 0xFFFFFFFFu) return Wide::Read;
    // The product is taken in 64 bits, so a huge count such as 0x80000000 cannot wrap to a small
    // byte length where size_t is 32 bits.
    if (std::uint64_t{cch} * 2 > data.size() - pos) return Wide::Bad;
    // Each UTF-16 unit yields at least one UTF-8 byte, so a count above the limit is too long
    // before any decoding. The check at the end still catches text that grows past the limit once
    // it is converted.
    if (cch > kMaxCellText) return Wide::TooLong;
    const std::size_t before = out.size();
    biff::append_utf16le(out, reinterpret_cast<const unsigned char*>(data.data()) + pos, cch);
    if (out.size() - before > kMaxCellText) return Wide::TooLong;
    pos += std::size_t{cch} * 2;
    return Wide::Read;
}

// TooLong folds into plain failure here, so sheet names and format codes read this way treat an
// overlong string like an unreadable one.
bool read_wide_string(std::string_view data, std::size_t& pos, std::string& out, bool nullable = false) {
    return read_wide(data, pos, out, nullable) == Wide::Read;
}

// A part read whole; a part the package lacks is none.
WorkbookResult<std::optional<std::string>> read_part(const PartSource& parts, const std::string& name) {
    // has is asked first, so an absent part is an empty optional rather than an error. A present
    // part is read whole, up to kMaxWholePart.
    if (!parts.has(name)) return std::optional<std::string>();
    CORVANE_TRY_INTO(auto data, parts.read(name, kMaxWholePart).transform_error(xlsb_error));
    return std::optional<std::string>(std::move(data));
}

// For parts the workbook cannot do without, absence becomes an error that names the part.
WorkbookResult<std::string> read_required(const PartSource& parts, const std::string& name) {
    CORVANE_TRY_INTO(auto data, read_part(parts, name));
    if (!data) return unexpected(xlsb_error("the package has no part " + name));
    return std::move(*data);
}

WorkbookResult<std::vector<Relationship>> relationships(const PartSource& parts, std::string_view part) {
    return read_relationships(parts, part, "").transform_error(xlsb_error);
}

// XlsbWorkbook is built only through open, which reads the workbook part, then shared strings,
// then styles. read_sheet later decodes one sheet part against sst_ and styles_. sheet_names_ and
// cancel_ are not declared here, so they come from the Workbook base.
class XlsbWorkbook final : public Workbook {
public:
    static WorkbookResult<std::unique_ptr<Workbook>> open(std::unique_ptr<const PartSource> parts,
                                                          const std::atomic<bool>* cancel);
    WorkbookResult<SheetRange> read_sheet(std::string_view name) override;

private:
    XlsbWorkbook() = default;
    WorkbookResult<Ok> read_workbook_part(const std::string& part, const std::vector<Relationship>& rels);
    WorkbookResult<Ok> read_shared_strings(const std::string& part);
    WorkbookResult<Ok> read_styles(const std::string& part);

    std::unique_ptr<const PartSource> parts_;
    // Kept index by index in step with sheet_names_; read_sheet uses the name's index to pick the
    // part.
    std::vector<std::string> sheet_parts_;  // per sheet; empty when its relationship is unknown
    SharedStrings sst_;
    biff::DateStyles styles_;
};

WorkbookResult<std::unique_ptr<Workbook>> XlsbWorkbook::open(std::unique_ptr<const PartSource> parts,
                                                             const std::atomic<bool>* cancel) {
    // new is used rather than make_unique because the constructor is private.
    std::unique_ptr<XlsbWorkbook> wb(new XlsbWorkbook());
    wb->parts_ = std::move(parts);
    wb->cancel_ = cancel;

    CORVANE_TRY_INTO(const auto package_rels, relationships(*wb->parts_, ""));
    // This default is used only when the package relationships have no officeDocument entry.
    std::string workbook_part = "xl/workbook.bin";
    for (const auto& rel : package_rels) {
        if (relationship_type_is(rel.type, "officeDocument")) {
            workbook_part = rel.target;
            break;
        }
    }
    CORVANE_TRY_INTO(const auto rels, relationships(*wb->parts_, workbook_part));
    // The workbook part is read before the styles part, so the 1904 flag is already in styles_
    // when read_styles fills it and calls finish.
    CORVANE_TRY(wb->read_workbook_part(workbook_part, rels));

    const std::string dir = part_directory(workbook_part);
    // Both paths default to files beside the workbook part, and relationship targets replace them.
    // The loop has no break, so the last matching relationship of each type wins.
    std::string strings_part = dir + "sharedStrings.bin", styles_part = dir + "styles.bin";
    for (const auto& rel : rels) {
        if (relationship_type_is(rel.type, "sharedStrings")) strings_part = rel.target;
        if (relationship_type_is(rel.type, "styles")) styles_part = rel.target;
    }
    CORVANE_TRY(wb->read_shared_strings(strings_part));
    CORVANE_TRY(wb->read_styles(styles_part));
    return std::unique_ptr<Workbook>(std::move(wb));
}

WorkbookResult<Ok> XlsbWorkbook::read_workbook_part(const std::string& part,
                                                    const std::vector<Relationship>& rels) {
    CORVANE_TRY_INTO(const auto data, read_required(*parts_, part));
    // A workbook part that begins with '<' is rejected at once rather than being decoded as
    // records.
    if (!data.empty() && data[0] == '<') {
        return unexpected(xlsb_error("the workbook part " + part + " is XML, not BIFF12"));
    }
    const auto targets = targets_by_id(rels);
    RecordReader rd(data);
    Record r;
    for (;;) {
        const auto step = rd.next(r);
        if (step == RecordReader::Step::End) break;
        if (step == RecordReader::Step::Bad) return unexpected(xlsb_error(bad_record_text(r, part)));
        // Bit 0 of the first 32-bit field is taken as the 1904 date system flag. A record shorter
        // than four bytes leaves the setting unchanged.
        if (r.type == kWbProp && r.data.size() >= 4) {
            styles_.set_date1904(u32(r.bytes()) & 1);
        } else if (r.type == kBundleSh) {
            // hsState and iTabID, then the relationship id and the name. Some writers put four more
            // bytes before the id, so the layout that fills the record exactly is the one taken.
            std::string rel_id, name;
            bool parsed = false;
            // The record is parsed from offset 8 and then from offset 12. The first layout that
            // reads both strings and ends exactly at the record's end is kept. A null relationship
            // id is read as empty text.
            for (std::size_t start : {std::size_t{8}, std::size_t{12}}) {
                rel_id.clear();
                name.clear();
                std::size_t pos = start;
                if (read_wide_string(r.data, pos, rel_id, true) && read_wide_string(r.data, pos, name) &&
                    pos == r.data.size()) {
                    parsed = true;
                    break;
                }
            }
            if (!parsed) {
                return unexpected(xlsb_error("the sheet record at offset " + std::to_string(r.offset) +
                                             " of " + part + " cannot be read"));
            }
            const auto target = targets.find(rel_id);
            sheet_names_.push_back(std::move(name));
            // An id with no relationship target stores an empty part, and read_sheet reports that
            // sheet as having no part.
            sheet_parts_.emplace_back(target == targets.end() ? std::string_view() : target->second);
        }
    }
    return Ok{};
}

WorkbookResult<Ok> XlsbWorkbook::read_shared_strings(const std::string& part) {
    CORVANE_TRY_INTO(const auto data, read_part(*parts_, part));
    // Without a table, any shared-string index in a sheet fails the range check in read_sheet.
    if (!data) return Ok{};  // a workbook without strings has no table
    RecordReader rd(*data);
    Record r;
    std::string text;
    for (;;) {
        const auto step = rd.next(r);
        if (step == RecordReader::Step::End) break;
        if (step == RecordReader::Step::Bad) return unexpected(xlsb_error(bad_record_text(r, part)));
        if (r.type != kSstItem) continue;
        // A flags byte (rich text, phonetic data), then the text; runs and readings follow it.
        text.clear();
        // Reading starts at 1 to skip the flags byte. An empty record is Bad without being read.
        std::size_t pos = 1;
        const Wide read = r.data.empty() ? Wide::Bad : read_wide(r.data, pos, text);
        if (read != Wide::Read) {
            // sst_.size() is the number of strings added so far, which is the index of the item
            // that failed.
            const std::string which = "shared string " + std::to_string(sst_.size()) + " of " + part;
            if (read == Wide::TooLong) {
                return unexpected(
                    xlsb_error(which + ": " + cell_text_too_long_text(), WorkbookErrorKind::Limit));
            }
            return unexpected(xlsb_error(which + " cannot be read"));
        }
        // add returns a non-empty message once the table is full, and that message becomes a Limit
        // error.
        if (auto full = sst_.add(text); !full.empty()) {
            return unexpected(xlsb_error(full, WorkbookErrorKind::Limit));
        }
    }
    return Ok{};
}

WorkbookResult<Ok> XlsbWorkbook::read_styles(const std::string& part) {
    CORVANE_TRY_INTO(const auto data, read_part(*parts_, part));
    if (data) {
        RecordReader rd(*data);
        Record r;
        // Only xf records between the begin and end of cellXfs are added, so the nth add_xf call
        // matches cell style index n.
        bool in_cell_xfs = false;
        std::string code;
        for (;;) {
            const auto step = rd.next(r);
            if (step == RecordReader::Step::End) break;
            if (step == RecordReader::Step::Bad) return unexpected(xlsb_error(bad_record_text(r, part)));
            const auto* d = r.bytes();
            switch (r.type) {
                case kBeginCellXfs:
                    in_cell_xfs = true;
                    break;
                case kEndCellXfs:
                    in_cell_xfs = false;
                    break;
                case kXf:
                    // The 16-bit value at bytes 2 to 3 is passed as the xf's format id. A record
                    // shorter than four bytes is skipped, which shifts the indexes of the records
                    // after it.
                    if (in_cell_xfs && r.data.size() >= 4) styles_.add_xf(u16(d + 2));
                    break;
                case kFmt: {
                    code.clear();
                    // A format record is a 16-bit id followed by the code string at byte 2. A
                    // record whose code cannot be read is skipped silently.
                    std::size_t pos = 2;
                    if (r.data.size() >= 2 && read_wide_string(r.data, pos, code))
                        styles_.add_format(u16(d), code);
                    break;
                }
                default:
                    break;
            }
        }
    }
    // finish runs even when there is no styles part, so styles_ is always finished before any
    // sheet is read.
    styles_.finish();
    return Ok{};
}

WorkbookResult<SheetRange> XlsbWorkbook::read_sheet(std::string_view name) {
    // index starts at the size as a not-found marker. With duplicate names, the first one wins.
    std::size_t index = sheet_names_.size();
    for (std::size_t i = 0; i < sheet_names_.size(); ++i) {
        if (sheet_names_[i] == name) {
            index = i;
            break;
        }
    }
    const std::string quoted = "\"" + std::string(name) + "\"";
    if (index == sheet_names_.size()) return unexpected(xlsb_error("no sheet named " + quoted));
    const std::string& part = sheet_parts_[index];
    if (part.empty()) return unexpected(xlsb_error("sheet " + quoted + " has no part in the package"));
    CORVANE_TRY_INTO(const auto data, read_required(*parts_, part));

    SheetRange range;
    // The store is sized to the shared-string table and lives only for this call.
    StoredStrings stored(sst_.size());
    SheetBudget budget(cancel_);
    std::string text;
    // Wraps the budget's failure with the sheet name, for both cell count and text size.
    const auto over_budget = [&] {
        return unexpected(xlsb_error(budget.failure().within("sheet " + quoted + ": ")));
    };
    RecordReader rd(data);
    Record r;
    // row keeps the last row header's value. next_col resets at each row header, so the first
    // short cell of a row lands in column 0.
    std::uint32_t row = 0, next_col = 0;
    for (;;) {
        const auto step = rd.next(r);
        if (step == RecordReader::Step::End) break;
        if (step == RecordReader::Step::Bad) return unexpected(xlsb_error(bad_record_text(r, part)));
        const auto* d = r.bytes();
        const std::size_t n = r.data.size();
        if (r.type == kRowHdr) {
            // A row header shorter than four bytes keeps the previous row number but still resets
            // the column.
            if (n >= 4) row = u32(d);
            next_col = 0;
            continue;
        }
        std::uint32_t type = r.type, col = 0, xf = 0;
        std::size_t v = 0;  // where the value starts
        // A short cell takes its column from next_col and its style from the low 24 bits of the
        // first field. Its value starts at byte 4.
        if (type >= kShortBlank && type <= kShortIsst) {
            if (n < 4) continue;
            type = type - kShortBlank + kCellBlank;
            col = next_col;
            xf = u32(d) & 0xFFFFFF;
            v = 4;
        } else if (type <= kFmlaError || type == kCellRString) {
            if (n < 8) continue;
            col = u32(d);
            xf = u32(d + 4) & 0xFFFFFF;
            v = 8;
        } else {
            continue;
        }
        // This is set before blanks are skipped, so a blank still moves the column on. A full cell
        // in column 3 makes a following short cell column 4.
        next_col = col + 1;
        if (type == kCellBlank) continue;
        // Blank cells never reach this check, so only cells with values can fail the row and
        // column limits.
        if (row >= kMaxRows || col >= kMaxColumns) {
            return unexpected(xlsb_error("a cell of sheet " + quoted + " lies beyond row " +
                                             std::to_string(kMaxRows) + " or column " +
                                             std::to_string(kMaxColumns),
                                         WorkbookErrorKind::Limit));
        }
        WorkbookCell cell;
        switch (type) {
            case kCellRk:
                // RK and floating-point values go through styles_, which uses xf to decide whether
                // the number is shown as a date.
                if (n >= v + 4) cell = styles_.rk(u32(d + v), xf);
                break;
            case kCellReal:
            case kFmlaNum:
                if (n >= v + 8) cell = styles_.number(biff::f64(d + v), xf);
                break;
            case kCellBool:
            case kFmlaBool:
                // A record too short for its value leaves cell Empty, and the cell is then dropped
                // below.
                if (n > v) cell = WorkbookCell::make_bool(d[v] != 0);
                break;
            case kCellError:
            case kFmlaError:
                if (n > v) {
                    // An error code that error_kind does not know leaves the cell empty.
                    if (auto e = biff::error_kind(d[v])) cell = WorkbookCell::make_error(*e);
                }
                break;
            case kCellSt:
            case kFmlaString:
            case kCellRString: {
                text.clear();
                // A rich string has one flags byte before its text, which is why it starts at v +
                // 1.
                std::size_t pos = type == kCellRString ? v + 1 : v;
                const Wide read = read_wide(r.data, pos, text);
                // Text that is too long aborts the whole sheet, while unreadable text only drops
                // the cell.
                if (read == Wide::TooLong) {
                    return unexpected(xlsb_error("sheet " + quoted + ": " + cell_text_too_long_text(),
                                                 WorkbookErrorKind::Limit));
                }
                if (read == Wide::Read) cell = WorkbookCell::make_text(text);
                break;
            }
            case kCellIsst: {
                if (n < v + 4) break;
                const std::uint32_t isst = u32(d + v);
                // An index outside the table fails the sheet rather than dropping the cell.
                if (isst >= sst_.size()) {
                    return unexpected(xlsb_error("shared string index " + std::to_string(isst) +
                                                 " is out of range (" + std::to_string(sst_.size()) +
                                                 " strings)"));
                }
                SheetRange::StoredText stored_text;
                // A shared-string cell counts one cell toward the budget, and stored.get also
                // receives the budget. continue then skips the generic add at the end of the loop.
                if (!budget.add_cells(1) || !stored.get(isst, sst_.get(isst), range, budget, stored_text)) {
                    return over_budget();
                }
                range.add_text_cell(row, col, stored_text);
                continue;
            }
            default:
                break;
        }
        if (cell.kind == CellKind::Empty) continue;
        // Each kept cell counts once, and its text bytes count against the text budget.
        if (!budget.add_cells(1) || !budget.add_text(cell.text.size())) return over_budget();
        range.add_cell(row, col, cell);
    }
    // finish runs once, after the last record.
    range.finish();
    return range;
}

}  // namespace

// Entry point for callers that already hold a PartSource. It skips the zip open that open_xlsb
// performs.
WorkbookResult<std::unique_ptr<Workbook>> open_xlsb_parts(std::unique_ptr<const PartSource> parts,
                                                          const std::atomic<bool>* cancel) {
    return XlsbWorkbook::open(std::move(parts), cancel);
}

WorkbookResult<std::unique_ptr<Workbook>> open_xlsb(const std::string& path,
                                                    const std::atomic<bool>* cancel) {
    // The message is passed to ZipPartSource::open for use when the file is an OLE2 compound file.
    // Any failure is reworded with the Xlsb prefix.
    CORVANE_TRY_INTO(auto parts,
                     ZipPartSource::open(path, cancel, "the file is an OLE2 compound file, not a zip package")
                         .transform_error(xlsb_error));
    return XlsbWorkbook::open(std::move(parts), cancel);
}

}  // namespace corvane::wb
