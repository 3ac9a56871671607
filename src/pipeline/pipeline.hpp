#pragma once
// The spreadsheet pipeline: input reading (CSV and workbooks), inspection, column scan, hash preview
// and the processing run that writes the hashed CSV.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "normalize/normalize.hpp"
#include "workbook/workbook.hpp"

namespace corvane {

// ---------------------------------------------------------------- errors

// Compiled-in support address that ends the password-protected message.
extern const char* const support_contact;

struct PipelineError {
    enum class Kind {
        FileIo,
        UnsupportedFileType,
        ColumnNotFound,
        EmptySpreadsheet,
        NoHeaders,
        DuplicateHeaders,
        PasswordProtected,
        SheetNotFound,
        ProcessingCancelled,
        CsvFailure,
        WorkbookFailure,
        // Ours: the output path names the input file.
        OutputIsInput,
    };
    Kind kind;
    std::string message;  // the finished message for the variants that carry one; empty otherwise

    // "Could not read or write the file: {}"
    static PipelineError file_io(std::string_view system_text);
    static PipelineError unsupported_file_type();
    // "Column \"{}\" was not found."
    static PipelineError column_not_found(std::string_view column);
    static PipelineError empty_spreadsheet();
    static PipelineError no_headers();
    static PipelineError duplicate_headers();
    static PipelineError password_protected();
    // "Sheet \"{}\" was not found in this workbook."
    static PipelineError sheet_not_found(std::string_view sheet);
    static PipelineError processing_cancelled();
    // "Could not parse the CSV file: {}"
    static PipelineError csv_failure(std::string_view reader_text);
    // "Could not open the Excel file: {}"
    static PipelineError workbook_open_failure(std::string_view reader_text);
    // "Could not read sheet \"{}\": {}"
    static PipelineError sheet_read_failure(std::string_view sheet, std::string_view reader_text);
    static PipelineError output_is_input();
};

template <class T>
using Result = Expected<T, PipelineError>;

std::string error_to_message(const PipelineError& error);
PipelineError from_workbook_error(WorkbookError error);

// A failure of the CSV reader or writer: its display text.
struct CsvError {
    std::string text;
};
PipelineError from_csv_error(CsvError error);

// A system input/output failure: errno, or 0 with a description of its own.
struct IoError {
    int code = 0;
    std::string description;
};
// "<system message> (os error N)", or the description for failures without a code.
std::string system_error_text(const IoError& error);
IoError io_error_from_errno(int code);
PipelineError from_io_error(IoError error);

// ---------------------------------------------------------------- input reading

enum class FileKind { csv, excel };
const char* to_string(FileKind kind);  // "csv", "excel"

Result<FileKind> file_kind_from_path(std::string_view path);
Result<char> detect_delimiter(const std::string& path);
// The path's last normal component, or "file".
std::string file_name_or_default(std::string_view path);
// The path's last normal component, when it has one.
std::optional<std::string> file_name_of(std::string_view path);

std::string cell_to_text(const WorkbookCell& cell);
std::vector<std::string> row_to_texts(std::span<const WorkbookCell> cells);

enum class RowFlow { Continue, Stop };

// Texts of one row, lent for the call of a row step.
using RowTexts = std::span<const std::string_view>;
using RowStep = std::function<Result<RowFlow>(RowTexts headers, RowTexts row)>;

// Calls `step` for every data row in file order. `sheet` is ignored for CSV files.
Result<Ok> for_each_data_row(const std::string& path, const std::optional<std::string>& sheet,
                             const RowStep& step);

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

struct ScanState {
    std::string_view column;
    DataFormat format;
    ColumnScan scan;
    NormalizedValue normalized{};  // reused from row to row
};
Result<RowFlow> scan_row(ScanState& state, RowTexts headers, RowTexts row);
Result<ColumnScan> scan_file(const std::string& path, const std::string& column, DataFormat format,
                             const std::optional<std::string>& sheet);

// ---------------------------------------------------------------- preview

struct PreviewRow {
    std::string original;
    std::string normalized;
    std::string status;  // "ok", "blank", "invalid"
    std::optional<std::string> hash;
};

struct PreviewState {
    std::string_view column;
    DataFormat format;
    HashAlgorithm algorithm;
    std::uint64_t limit;
    std::vector<PreviewRow> rows;
};
Result<RowFlow> add_preview_row(PreviewState& state, RowTexts headers, RowTexts row);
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

class CsvWriter;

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
    // Set by the reading before each row: its fields lie one comma apart in one piece of memory, none
    // with a line break or a quote (a CSV record without a quote character).
    bool row_is_comma_joined = false;
    // Reused from row to row, so that the rows allocate nothing once these have grown.
    std::vector<std::string_view> record{};
    NormalizedValue normalized{};
    std::string digest{};
};

Result<RowFlow> process_row(ProcessContext& context, RowTexts headers, RowTexts row);
Result<ProcessSummary> process_file(const ProcessRequest& request, const std::atomic<bool>& cancel_flag,
                                    ProgressSink& sink);

}  // namespace corvane
