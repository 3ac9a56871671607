/*
 * Describes an input file: its column names, its count of data rows, its file name and kind, the
 * sheet list and chosen sheet for workbooks, and the delimiter for CSV. Both kinds reject a header
 * row that is all blank or holds a repeated name. Both also reject a file with no data rows under
 * the header. For CSV, the headers are checked before the reader counts the remaining records
 * without building fields.
 */
#include <algorithm>
#include <unordered_set>

#include "pipeline/internal.hpp"

namespace corvane {

// Blank means empty after trim_whitespace, and an empty header list also counts as all blank.
// Duplicates compare the exact, untrimmed text. So "a" and "a " differ, while two blank headers
// next to named ones are duplicates.
Result<Ok> check_headers(RowTexts headers) {
    const bool all_blank = std::all_of(headers.begin(), headers.end(),
                                       [](std::string_view text) { return trim_whitespace(text).empty(); });
    if (all_blank) return unexpected(PipelineError::no_headers());
    std::unordered_set<std::string_view> seen;
    seen.reserve(headers.size());
    for (const std::string_view text : headers) {
        if (!seen.insert(text).second) return unexpected(PipelineError::duplicate_headers());
    }
    return Ok{};
}

Result<SpreadsheetInspection> inspect_workbook(const std::string& path, Workbook& workbook,
                                               const std::optional<std::string>& sheet) {
    const std::vector<std::string>& names = workbook.sheet_names();
    if (names.empty()) return unexpected(PipelineError::empty_spreadsheet());
    // Unlike choose_sheet, a named sheet is checked against the list and reported as SheetNotFound
    // if absent.
    const std::string selected = sheet ? *sheet : names.front();
    if (std::find(names.begin(), names.end(), selected) == names.end()) {
        return unexpected(PipelineError::sheet_not_found(selected));
    }
    CORVANE_TRY_INTO(const SheetRange range, load_sheet(workbook, selected));
    if (range.empty()) return unexpected(PipelineError::no_headers());

    std::vector<WorkbookCell> cells;
    range.row(0, cells);
    std::vector<std::string> columns = row_to_texts(cells);
    const std::vector<std::string_view> views(columns.begin(), columns.end());
    CORVANE_TRY(check_headers(views));
    // row_count includes the header row, and the range is not empty here, so subtracting 1 cannot
    // wrap.
    const std::uint64_t rows = range.row_count() - 1;
    if (rows == 0) return unexpected(PipelineError::empty_spreadsheet());

    SpreadsheetInspection inspection;
    inspection.path = path;
    inspection.file_name = file_name_or_default(path);
    inspection.kind = FileKind::excel;
    inspection.sheets = names;
    inspection.selected_sheet = selected;
    inspection.columns = std::move(columns);
    inspection.row_count = rows;
    return inspection;
}

Result<SpreadsheetInspection> inspect_file(const std::string& path, const std::optional<std::string>& sheet,
                                           const std::atomic<bool>* cancel) {
    CORVANE_TRY_INTO(OpenInput input, open_input(path, cancel));
    if (input.workbook) return inspect_workbook(path, *input.workbook, sheet);

    CsvReader& reader = *input.csv;
    CORVANE_TRY_INTO(const RowTexts headers, reader.read_csv_headers().transform_error(from_csv_error));
    CORVANE_TRY(check_headers(headers));
    // The headers are lent by the reader, so they are copied before count_csv_records reads on.
    std::vector<std::string> columns(headers.begin(), headers.end());
    // Records that would fail to read are counted too, so this count can include records a later
    // read reports as failed.
    const std::uint64_t rows = reader.count_csv_records();
    if (rows == 0) return unexpected(PipelineError::empty_spreadsheet());

    SpreadsheetInspection inspection;
    inspection.path = path;
    inspection.file_name = file_name_or_default(path);
    inspection.kind = FileKind::csv;
    inspection.columns = std::move(columns);
    inspection.row_count = rows;
    inspection.delimiter = std::string(1, input.delimiter);
    return inspection;
}

}  // namespace corvane
