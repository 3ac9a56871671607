/*
 * Builds every PipelineError variant with its finished message, turns an error into the text shown
 * to the user, and converts workbook, CSV and I/O errors into PipelineError. Kinds with fixed
 * wording carry an empty message, and error_to_message supplies their text. The other kinds store
 * a prefix joined to the lower layer's text, and error_to_message returns that stored message
 * unchanged. from_workbook_error recognises password protection both from the error kind and from
 * words in the reader's text.
 */
#include "pipeline/errors.hpp"

#include <string>

#include "common/os_error.hpp"
#include "normalize/normalize.hpp"

namespace corvane {

// Appended by error_to_message to the end of the password-protected message.
const char* const support_contact = "support@corvane.app";

namespace {

// Reserves the exact combined size, so the join takes one allocation. Callers that append a
// closing part afterwards may reallocate.
std::string with_prefix(std::string_view prefix, std::string_view text) {
    std::string message;
    message.reserve(prefix.size() + text.size());
    message.append(prefix);
    message.append(text);
    return message;
}

// The message defaults to empty for kinds whose text is fixed in error_to_message.
PipelineError make(PipelineError::Kind kind, std::string message = {}) {
    return PipelineError{kind, std::move(message)};
}

}  // namespace

PipelineError PipelineError::file_io(std::string_view system_text) {
    return make(Kind::FileIo, with_prefix("Could not read or write the file: ", system_text));
}

PipelineError PipelineError::unsupported_file_type() {
    return make(Kind::UnsupportedFileType,
                "Unsupported file type. Please choose a .csv, .xlsx, or .xls file.");
}

PipelineError PipelineError::column_not_found(std::string_view column) {
    std::string message = with_prefix("Column \"", column);
    message.append("\" was not found.");
    return make(Kind::ColumnNotFound, std::move(message));
}

// These kinds carry no message. Their text comes only from the switch in error_to_message.
PipelineError PipelineError::empty_spreadsheet() {
    return make(Kind::EmptySpreadsheet);
}
PipelineError PipelineError::no_headers() {
    return make(Kind::NoHeaders);
}
PipelineError PipelineError::duplicate_headers() {
    return make(Kind::DuplicateHeaders);
}
PipelineError PipelineError::password_protected() {
    return make(Kind::PasswordProtected);
}

PipelineError PipelineError::sheet_not_found(std::string_view sheet) {
    std::string message = with_prefix("Sheet \"", sheet);
    message.append("\" was not found in this workbook.");
    return make(Kind::SheetNotFound, std::move(message));
}

PipelineError PipelineError::processing_cancelled() {
    return make(Kind::ProcessingCancelled);
}

PipelineError PipelineError::csv_failure(std::string_view reader_text) {
    return make(Kind::CsvFailure, with_prefix("Could not parse the CSV file: ", reader_text));
}

PipelineError PipelineError::workbook_open_failure(std::string_view reader_text) {
    return make(Kind::WorkbookFailure, with_prefix("Could not open the Excel file: ", reader_text));
}

// Shares the WorkbookFailure kind with workbook_open_failure, so only the message tells them
// apart. For example, sheet Q1 with text "bad zip" gives: Could not read sheet "Q1": bad zip.
PipelineError PipelineError::sheet_read_failure(std::string_view sheet, std::string_view reader_text) {
    std::string message = with_prefix("Could not read sheet \"", sheet);
    message.append("\": ");
    message.append(reader_text);
    return make(Kind::WorkbookFailure, std::move(message));
}

PipelineError PipelineError::output_is_input() {
    return make(Kind::OutputIsInput);
}

// Kinds with fixed wording return a literal here. The kinds grouped before break fall through to
// the message stored when the error was built.
std::string error_to_message(const PipelineError& error) {
    using Kind = PipelineError::Kind;
    switch (error.kind) {
        case Kind::EmptySpreadsheet:
            return "This spreadsheet is empty. Choose a file with data rows under the header.";
        case Kind::NoHeaders:
            return "No column headers found. Make sure the first row contains column names.";
        case Kind::DuplicateHeaders:
            return "Duplicate column headers were found. Rename columns so each name is unique.";
        case Kind::PasswordProtected:
            return with_prefix(
                "This Excel file is password-protected. Remove the password and try again. Need help? ",
                support_contact);
        case Kind::ProcessingCancelled:
            return "Processing was cancelled.";
        case Kind::OutputIsInput:
            return "The output file would replace the input file. Choose another name for the hashed file.";
        case Kind::FileIo:
        case Kind::UnsupportedFileType:
        case Kind::ColumnNotFound:
        case Kind::SheetNotFound:
        case Kind::CsvFailure:
        case Kind::WorkbookFailure:
            break;
    }
    return error.message;
}

// Cancellation is tested first, so a cancelled open is never reported as password-protected or as
// an open failure. Then the Encrypted kind is tested, then the reader's text, and only then is the
// error reported as an open failure.
PipelineError from_workbook_error(WorkbookError error) {
    if (error.cancelled()) return PipelineError::processing_cancelled();
    if (error.kind == WorkbookErrorKind::Encrypted) return PipelineError::password_protected();
    // Readers below may only say so in their text (a library's own message, say).
    const std::string lowered = to_lower(error.text);
    // The match is case-insensitive and may fall anywhere in the text. For example, "Wrong
    // Password" or "file is ENCRYPTED" both become password_protected.
    if (lowered.find("password") != std::string::npos || lowered.find("encrypted") != std::string::npos) {
        return PipelineError::password_protected();
    }
    return PipelineError::workbook_open_failure(error.text);
}

PipelineError from_csv_error(CsvError error) {
    return PipelineError::csv_failure(error.text);
}

// A code of 0 means there is no errno, so the error's own description is used. Any other code is
// turned into the system's message by os_error_text.
std::string system_error_text(const IoError& error) {
    if (error.code == 0) return error.description;
    return os_error_text(error.code);
}

// The description stays empty because the text is later derived from the code.
IoError io_error_from_errno(int code) {
    return IoError{code, {}};
}

PipelineError from_io_error(IoError error) {
    return PipelineError::file_io(system_error_text(error));
}

}  // namespace corvane
