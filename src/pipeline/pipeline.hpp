#pragma once
// The spreadsheet pipeline: inspection, column scan, hash preview and the processing run that writes the
// hashed CSV, each over a CSV file or a workbook.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "normalize/normalize.hpp"
#include "pipeline/errors.hpp"
#include "workbook/workbook.hpp"

namespace corvane {

// ---------------------------------------------------------------- files and cells

enum class FileKind { csv, excel };
const char* to_string(FileKind kind);  // "csv", "excel"

// A workbook cell as the pipeline reads it.
std::string cell_to_text(const WorkbookCell& cell);
std::vector<std::string> row_to_texts(std::span<const WorkbookCell> cells);

// ---------------------------------------------------------------- inspection

struct SpreadsheetInspection {
    std::string path;
    std::string file_name;
    FileKind kind = FileKind::csv;
    std::vector<std::string> sheets;
    std::optional<std::string> selected_sheet;
    std::vector<std::string> columns;
    std::uint64_t row_count = 0;
    std::optional<std::string> delimiter;
};

// With `cancel`, a workbook's loading watches the flag and, once it is set, the inspection ends
// with ProcessingCancelled.
Result<SpreadsheetInspection> inspect_file(const std::string& path, const std::optional<std::string>& sheet,
                                           const std::atomic<bool>* cancel = nullptr);

// ---------------------------------------------------------------- column scan

struct ColumnScan {
    std::uint64_t hashed = 0;
    std::uint64_t blank = 0;
    std::uint64_t invalid = 0;
    std::vector<std::string> invalid_samples;
};

inline constexpr std::size_t kMaxInvalidSamples = 50;
inline constexpr std::size_t kSampleByteLimit = 80;

Result<ColumnScan> scan_file(const std::string& path, const std::string& column, DataFormat format,
                             const std::optional<std::string>& sheet);

// ---------------------------------------------------------------- preview

struct PreviewRow {
    std::string original;
    std::string normalized;
    std::string status;  // "ok", "blank", "invalid"
    std::optional<std::string> hash;
};

Result<std::vector<PreviewRow>> preview_file(const std::string& path, const std::string& column,
                                             DataFormat format, HashAlgorithm algorithm,
                                             const std::optional<std::string>& sheet, std::uint64_t limit);

// ---------------------------------------------------------------- processing run

struct ProcessRequest {
    std::string input_path;
    std::string output_path;
    std::string column;
    DataFormat format = DataFormat::email;
    HashAlgorithm algorithm = HashAlgorithm::sha256;
    bool remove_other_columns = false;
    std::optional<std::string> sheet;
};

struct ProcessSummary {
    std::uint64_t total_rows = 0;
    std::uint64_t hashed = 0;
    std::uint64_t blank = 0;
    std::uint64_t invalid = 0;
    std::string output_path;
    std::string output_file_name;
    bool cancelled = false;
};

struct ProcessProgress {
    std::uint64_t processed = 0;
    std::uint64_t total = 0;
};

inline constexpr const char* kProgressEvent = "process-progress";

// Where "process-progress" leaves the pass; the shell implements it. Returns false when sending failed.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual bool emit_event(std::string_view name, const ProcessProgress& progress) = 0;
};

Result<ProcessSummary> process_file(const ProcessRequest& request, const std::atomic<bool>& cancel_flag,
                                    ProgressSink& sink);

// Removes the output of every run still under way, which has not reached its output path yet; a run that
// goes on afterwards fails when it ends. For a process on its way out.
void discard_unfinished_runs();

}  // namespace corvane
