#pragma once
// Pieces shared inside the pipeline module (and by its tests and benchmarks); other modules use
// pipeline.hpp.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/csv.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/rows.hpp"

namespace corvane {

// ---------------------------------------------------------------- files and cells

Result<FileKind> file_kind_from_path(std::string_view path);
Result<char> detect_delimiter(const std::string& path);
// The path's last normal component, or "file".
std::string file_name_or_default(std::string_view path);
// The path's last normal component, when it has one.
std::optional<std::string> file_name_of(std::string_view path);

// cell_to_text into an existing string, keeping its buffer.
void assign_cell_text(const WorkbookCell& cell, std::string& out);
// row_to_texts into an existing list, keeping the strings' buffers.
void assign_row_texts(std::span<const WorkbookCell> cells, std::vector<std::string>& texts);

// FileIo for a path that holds U+0000, which the system would take as the end of the path.
Result<Ok> check_path_text(std::string_view path);
// FileIo for a workbook path that names a pipe, a device or a socket.
Result<Ok> check_workbook_input(const std::string& path);

// The CSV reader over a freshly opened file: FileIo when it cannot be opened.
Result<CsvReader> open_csv_reader(const std::string& path, char delimiter);

// An input file opened for a pass: a workbook, or a CSV file's reader and delimiter.
struct OpenInput {
    std::unique_ptr<Workbook> workbook;  // null for a CSV file
    std::optional<CsvReader> csv;
    char delimiter = ',';
};
// With `cancel`, a workbook's loading watches the flag and ends with ProcessingCancelled once it is set.
Result<OpenInput> open_input(const std::string& path, const std::atomic<bool>* cancel);

// The sheet a workbook pass reads: `sheet`, else the first name; EmptySpreadsheet with neither.
Result<std::string> choose_sheet(const Workbook& workbook, const std::optional<std::string>& sheet);
// The used range of `name`: WorkbookFailure with the sheet-read message when it cannot be read.
Result<SheetRange> load_sheet(Workbook& workbook, const std::string& name);

// ---------------------------------------------------------------- row reading

// A loaded range's row as the steps read it (DataRow): moved from row to row, it turns into texts only
// the cells a step asks for, and never an empty position except as an empty text.
class SheetRow {
public:
    explicit SheetRow(const SheetRange& range);
    void seek(std::uint64_t index);
    // See DataRow::text and DataRow::texts.
    std::string_view text(std::size_t col) const;
    RowTexts texts() const;

private:
    SheetRange::RowCursor cursor_;
    std::uint32_t width_;
    // Kept from row to row, so that reading allocates nothing once they have grown.
    mutable std::string number_;
    mutable std::vector<SheetRange::StoredCell> stored_;
    mutable std::vector<std::string> numbers_;
    // One text for each column of the range; only the positions the last row stored are not empty.
    mutable std::vector<std::string_view> views_;
    mutable std::vector<std::uint32_t> filled_;
};

// The data-row reading of an open workbook and of a loaded range (first row the header).
Result<Ok> for_each_workbook_row(Workbook& workbook, const std::optional<std::string>& sheet,
                                 const RowStep& step);
Result<Ok> for_each_range_row(const SheetRange& range, const RowStep& step);

// Calls `step` for every data row in file order. `sheet` is ignored for CSV files. With `cancel`, a
// workbook's loading watches the flag and ends with ProcessingCancelled once it is set.
Result<Ok> for_each_data_row(const std::string& path, const std::optional<std::string>& sheet,
                             const RowStep& step, const std::atomic<bool>* cancel = nullptr);

// The inspection of an open workbook.
Result<SpreadsheetInspection> inspect_workbook(const std::string& path, Workbook& workbook,
                                               const std::optional<std::string>& sheet);
// NoHeaders, DuplicateHeaders, or fine.
Result<Ok> check_headers(RowTexts headers);

// The first header equal to `column`, byte for byte.
std::optional<std::size_t> find_column(RowTexts headers, std::string_view column);

// ---------------------------------------------------------------- row steps

// A state serves one pass: the column is looked up in its headers at the first row.
struct ScanState {
    std::string_view column;
    DataFormat format;
    ColumnScan scan;
    NormalizedValue normalized{};  // reused from row to row
    std::optional<std::size_t> index{};
};
Result<RowFlow> scan_row(ScanState& state, RowTexts headers, const DataRow& row);

// A state serves one pass, as ScanState does.
struct PreviewState {
    std::string_view column;
    DataFormat format;
    HashAlgorithm algorithm;
    std::uint64_t limit;
    std::vector<PreviewRow> rows;
    std::optional<std::size_t> index{};
};
Result<RowFlow> add_preview_row(PreviewState& state, RowTexts headers, const DataRow& row);

// The index of `column` in `headers`, kept in `index` once found: ColumnNotFound when it is absent.
Result<std::size_t> column_once(std::optional<std::size_t>& index, RowTexts headers, std::string_view column);

struct ProcessContext {
    const std::atomic<bool>& cancel_flag;
    bool cancelled = false;
    std::uint64_t processed = 0;
    std::uint64_t hashed = 0;
    std::uint64_t blank = 0;
    std::uint64_t invalid = 0;
    std::size_t column_index = 0;
    const ProcessRequest& request;
    CsvWriter& writer;
    std::vector<std::string> headers;
    std::uint64_t total = 0;
    ProgressSink& sink;
    // Reused from row to row, so that the rows allocate nothing once these have grown.
    std::vector<std::string_view> record{};
    NormalizedValue normalized{};
    std::string digest{};
};
// A comma-joined row is written by copying runs of its fields as they stand.
Result<RowFlow> process_row(ProcessContext& context, RowTexts headers, const DataRow& row);

}  // namespace corvane
