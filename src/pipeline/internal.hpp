#pragma once
// Pieces shared inside the pipeline module (and by its tests); other modules use pipeline.hpp.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pipeline/csv.hpp"
#include "pipeline/pipeline.hpp"

namespace corvane {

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

// The sheet a workbook pass reads: `sheet`, else the first name; EmptySpreadsheet with neither.
Result<std::string> choose_sheet(const Workbook& workbook, const std::optional<std::string>& sheet);
// The used range of `name`: WorkbookFailure with the sheet-read message when it cannot be read.
Result<SheetRange> load_sheet(Workbook& workbook, const std::string& name);

// The data-row reading of an open workbook and of a loaded range (first row the header).
Result<Ok> for_each_workbook_row(Workbook& workbook, const std::optional<std::string>& sheet,
                                 const RowStep& step);
Result<Ok> for_each_range_row(const SheetRange& range, const RowStep& step);

// for_each_data_row that also tells, before each row, whether the row's fields lie in one piece of
// memory one comma apart with no line break or quote in any of them (a comma-separated record without
// a quote character), so that a step may copy runs of them out as they stand. With `cancel`, a
// workbook's loading watches the flag and ends with ProcessingCancelled once it is set.
Result<Ok> for_each_data_row(const std::string& path, const std::optional<std::string>& sheet,
                             const RowStep& step, bool& row_is_comma_joined,
                             const std::atomic<bool>* cancel = nullptr);

// The inspection of an open workbook.
Result<SpreadsheetInspection> inspect_workbook(const std::string& path, Workbook& workbook,
                                               const std::optional<std::string>& sheet);
// NoHeaders, DuplicateHeaders, or fine.
Result<Ok> check_headers(RowTexts headers);

// The first header equal to `column`, byte for byte.
std::optional<std::size_t> find_column(RowTexts headers, std::string_view column);

}  // namespace corvane
