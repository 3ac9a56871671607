#pragma once
// The pipeline's failures: the error every operation returns, and the errors of the CSV and file layers
// below it with their conversions into it.

#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "workbook/error.hpp"

namespace corvane {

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

}  // namespace corvane
