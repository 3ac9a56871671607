#pragma once
// Workbook reader: .xlsx/.xlsm, .xlsb, .xls and .ods files give their sheet names and, per sheet,
// the used range with typed cells. Failures carry a kind (error.hpp) and a display text that begins
// with the reader's prefix: "I/O error: ", "Xlsx error: ", "Xlsb error: ", "Xls error: ", "Ods error: ",
// "Vba error: ", or is "Cannot detect file format". A protected or encrypted workbook's text holds
// "Workbook is password protected".

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "workbook/error.hpp"

namespace corvane {

enum class CellErrorKind : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

enum class CellKind : std::uint8_t {
    Empty,
    Integer,
    Float,
    Text,
    Boolean,
    DateTime,     // `number` is the day number
    IsoDateTime,  // `text` is an ISO 8601 date-time
    IsoDuration,  // `text` is an ISO 8601 duration
    Error,
};

// One cell as a reader hands it out. `text` borrows from the SheetRange it came from (or, while a
// reader builds a range, from the reader's own buffer: add_cell copies it).
struct WorkbookCell {
    CellKind kind = CellKind::Empty;
    bool boolean = false;
    bool is_duration = false;  // DateTime: a duration rather than a point in time
    bool date1904 = false;     // DateTime: the workbook counts days from 1904
    CellErrorKind error = CellErrorKind::Div0;
    std::int64_t integer = 0;
    double number = 0;  // Float value, or DateTime day number
    std::string_view text;

    static WorkbookCell make_integer(std::int64_t v) { WorkbookCell c; c.kind = CellKind::Integer; c.integer = v; return c; }
    static WorkbookCell make_float(double v) { WorkbookCell c; c.kind = CellKind::Float; c.number = v; return c; }
    static WorkbookCell make_text(std::string_view t) { WorkbookCell c; c.kind = CellKind::Text; c.text = t; return c; }
    static WorkbookCell make_bool(bool v) { WorkbookCell c; c.kind = CellKind::Boolean; c.boolean = v; return c; }
    static WorkbookCell make_error(CellErrorKind e) { WorkbookCell c; c.kind = CellKind::Error; c.error = e; return c; }
    static WorkbookCell make_date_time(double day, bool duration = false, bool date1904 = false) {
        WorkbookCell c; c.kind = CellKind::DateTime; c.number = day; c.is_duration = duration; c.date1904 = date1904; return c;
    }
    static WorkbookCell make_iso_date_time(std::string_view t) { WorkbookCell c; c.kind = CellKind::IsoDateTime; c.text = t; return c; }
    static WorkbookCell make_iso_duration(std::string_view t) { WorkbookCell c; c.kind = CellKind::IsoDuration; c.text = t; return c; }
};

struct CellPos {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    bool operator==(const CellPos&) const = default;
};

// The used range of one sheet. Only cells that hold a value are stored, so a huge sparse range costs
// what its values cost. Rows are handed out one at a time, either whole with the empty positions filled
// in (row) or as only what they store (RowCursor, cell).
class SheetRange {
    struct Impl;

public:
    SheetRange();
    ~SheetRange();
    SheetRange(SheetRange&&) noexcept;
    SheetRange& operator=(SheetRange&&) noexcept;
    SheetRange(const SheetRange&) = delete;
    SheetRange& operator=(const SheetRange&) = delete;

    // --- building (readers) ---
    // Adds a cell at an absolute sheet position. Empty cells are ignored; a later cell at the same
    // position replaces an earlier one. Cells may come in any order; cells that come row by row,
    // left to right, cost no sorting. Columns past 4194303 are not stored (every reader refuses
    // positions that far out before they get here).
    void add_cell(std::uint32_t row, std::uint32_t col, const WorkbookCell& cell);
    // A text that many cells show (a shared-string entry) is copied in once with store_text;
    // add_text_cell then places a Text cell over it without copying it again.
    struct StoredText {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
    };
    StoredText store_text(std::string_view text);
    void add_text_cell(std::uint32_t row, std::uint32_t col, StoredText text);
    // A table of texts the range holds a share of, so that cells can show its entries without a
    // copy of them (a workbook's shared-string table, which is read before its sheets).
    class TextTable {
    public:
        virtual ~TextTable() = default;
        virtual std::string_view text(std::uint32_t index) const = 0;
    };
    // The table that add_table_cell places cells over; set once, before the first such cell.
    void use_table(std::shared_ptr<const TextTable> table);
    // A Text cell showing entry `index` of the table (which must hold it).
    void add_table_cell(std::uint32_t row, std::uint32_t col, std::uint32_t index);
    // Sorts the cells and fixes start and end; call once after the last add_cell.
    void finish();

    // --- reading ---
    bool empty() const;  // the sheet holds nothing
    CellPos start() const;
    CellPos end() const;
    std::uint32_t width() const;      // end.col - start.col + 1 (0 when empty)
    std::uint64_t row_count() const;  // end.row - start.row + 1 (0 when empty)
    std::size_t stored_cells() const;
    // The cells of row `index` of the range (0 is the range's first row), width() of them, left to
    // right. The texts borrow from this range.
    void row(std::uint64_t index, std::vector<WorkbookCell>& out) const;
    // The cell at row `row`, column `col` of the range (both from 0): Empty where nothing is stored.
    WorkbookCell cell(std::uint64_t row, std::uint32_t col) const;

    struct StoredCell {
        std::uint32_t col = 0;  // from the range's first column
        WorkbookCell cell;
    };
    // Reads rows at the cost of what they store, whatever the range's width: going to the next row
    // costs next to nothing, and a row that stores nothing nothing more. Meant for visiting rows in
    // order; a step back or a long jump searches. It borrows the range, which must outlive it.
    class RowCursor {
    public:
        explicit RowCursor(const SheetRange& range);
        // Goes to row `index` of the range (0 is its first row); a row past the end stores nothing.
        void seek(std::uint64_t index);
        // The row's cell in column `col` of the range (0 is its first column): Empty where none is
        // stored. Walks the row's stored cells up to that column.
        WorkbookCell cell(std::uint32_t col) const;
        // The row's stored cells, left to right.
        void stored(std::vector<StoredCell>& out) const;

    private:
        friend class SheetRange;
        const Impl* impl_;
        std::size_t run_ = 0;    // the first run not before the row sought last
        std::size_t first_ = 0;  // the row's words are [first_, end_); none when it stores nothing
        std::size_t end_ = 0;
    };

private:
    std::unique_ptr<Impl> impl_;
};

template <class T>
using WorkbookResult = Expected<T, WorkbookError>;

// An open workbook: the sheet names in workbook order, and a way to read each sheet.
class Workbook {
public:
    virtual ~Workbook() = default;
    const std::vector<std::string>& sheet_names() const { return sheet_names_; }
    // The used range of the named sheet, loaded whole; an unknown name fails.
    virtual WorkbookResult<SheetRange> read_sheet(std::string_view name) = 0;
    const std::atomic<bool>* cancel_flag() const { return cancel_; }

protected:
    std::vector<std::string> sheet_names_;
    const std::atomic<bool>* cancel_ = nullptr;  // watched while a sheet loads
};

// Opens by the extension as written ("xls", "xlsx", "xlsm", "xlsb", "ods"); any other spelling tries
// xls, xlsx, xlsb, ods in turn, else fails with "Cannot detect file format", or with the password
// text when one of them found the file to be protected. With `cancel`, the opening and every sheet
// loaded from the workbook look at the flag now and then (every 64 KiB inflated, every 65536 cells)
// and, once it is set, fail with `cancelled`.
WorkbookResult<std::unique_ptr<Workbook>> open_workbook_file(const std::string& path,
                                                             const std::atomic<bool>* cancel = nullptr);
WorkbookResult<SheetRange> read_sheet_range(Workbook& workbook, std::string_view name);

}  // namespace corvane
