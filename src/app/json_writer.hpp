#pragma once
// The JSON writers of the commands' answers and the run's events (the string writer itself is on the
// application's face).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "pipeline/pipeline.hpp"

namespace corvane {

std::string spreadsheet_inspection_to_json(const SpreadsheetInspection& inspection);
std::string column_scan_to_json(const ColumnScan& scan);
// The rows' texts are released as they are written, and `rows` is left empty.
std::string preview_rows_to_json(std::vector<PreviewRow>&& rows);
// The size of the text that append_json_string appends for `text`.
std::size_t json_string_size(std::string_view text);
std::string process_summary_to_json(const ProcessSummary& summary);
EventRecord process_progress_to_json(std::string_view name, const ProcessProgress& progress);

// Each appends one member, with the "," that separates it from the member before.
void file_kind_to_json(std::string& out, FileKind kind);
void cancelled_to_json(std::string& out, bool cancelled);

}  // namespace corvane
