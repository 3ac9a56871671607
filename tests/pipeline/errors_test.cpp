/*
 * Pins the user-facing text of each pipeline error and how lower-level failures map onto error
 * kinds. Fixed errors come from named factories and are checked for both their kind and the text
 * error_to_message gives. Errors that carry text from a caller, the CSV reader, a workbook reader
 * or the operating system must embed that text unchanged. Workbook open failures are sorted by
 * their reader text into password-protected files and general workbook failures.
 */
#include "pipeline/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace corvane {
namespace {

using Kind = PipelineError::Kind;

TEST(PipelineErrors, FixedMessages) {
    // Each case pairs a factory result with the kind and the full message it must produce.
    struct Case {
        PipelineError error;
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {PipelineError::unsupported_file_type(), Kind::UnsupportedFileType,
         "Unsupported file type. Please choose a .csv, .xlsx, or .xls file."},
        {PipelineError::empty_spreadsheet(), Kind::EmptySpreadsheet,
         "This spreadsheet is empty. Choose a file with data rows under the header."},
        {PipelineError::no_headers(), Kind::NoHeaders,
         "No column headers found. Make sure the first row contains column names."},
        {PipelineError::duplicate_headers(), Kind::DuplicateHeaders,
         "Duplicate column headers were found. Rename columns so each name is unique."},
        {PipelineError::password_protected(), Kind::PasswordProtected,
         "This Excel file is password-protected. Remove the password and try again. Need help? "
         "support@corvane.app"},
        {PipelineError::processing_cancelled(), Kind::ProcessingCancelled, "Processing was cancelled."},
        {PipelineError::output_is_input(), Kind::OutputIsInput,
         "The output file would replace the input file. Choose another name for the hashed file."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind);
        EXPECT_EQ(error_to_message(c.error), c.message);
    }
    // support_contact is the same contact text that ends the password-protected message, so the
    // two must change together.
    EXPECT_EQ(std::string(support_contact), "support@corvane.app");
}

TEST(PipelineErrors, CarriedTextsGoInUnchanged) {
    // Carried names are neither trimmed nor escaped. Surrounding spaces and inner quotes stay as
    // given, and the whole name is wrapped in one pair of quotes.
    EXPECT_EQ(error_to_message(PipelineError::column_not_found(" E-mail \"x\" ")),
              "Column \" E-mail \"x\" \" was not found.");
    EXPECT_EQ(error_to_message(PipelineError::sheet_not_found("Sheet 2 ")),
              "Sheet \"Sheet 2 \" was not found in this workbook.");
    EXPECT_EQ(error_to_message(PipelineError::csv_failure("bad")), "Could not parse the CSV file: bad");
    EXPECT_EQ(error_to_message(PipelineError::file_io("gone")), "Could not read or write the file: gone");
    // sheet_read_failure yields the WorkbookFailure kind, and its message puts the sheet name in
    // quotes before the reader's text.
    const PipelineError read = PipelineError::sheet_read_failure("Data", "Workbook is password protected");
    EXPECT_EQ(read.kind, Kind::WorkbookFailure);
    EXPECT_EQ(error_to_message(read), "Could not read sheet \"Data\": Workbook is password protected");
    // from_csv_error keeps the CSV error text whole, including the reader's own prefix.
    EXPECT_EQ(from_csv_error(CsvError{"CSV parse error: x"}).kind, Kind::CsvFailure);
    EXPECT_EQ(error_to_message(from_csv_error(CsvError{"CSV parse error: x"})),
              "Could not parse the CSV file: CSV parse error: x");
}

TEST(PipelineErrors, WorkbookOpenFailures) {
    struct Case {
        const char* reader_text;
        bool protected_;
    };
    // The protected cases differ in reader prefix and letter case: texts mentioning a password or
    // encryption become PasswordProtected. A damaged zip archive, an undetected format and a
    // missing file stay general workbook failures.
    const Case cases[] = {
        {"Xls error: Workbook is password protected", true},
        {"Xlsx error: PASSWORD required", true},
        {"Ods error: content is EnCrYpTeD", true},
        {"Xlsb error: Encrypted package", true},
        {"Cannot detect file format", false},
        {"I/O error: No such file or directory (os error 2)", false},
        {"Xlsx error: Bad Zip Archive", false},
    };
    for (const auto& c : cases) {
        // Every case passes the Damaged kind, so the outcome here depends only on the reader text.
        const PipelineError error =
            from_workbook_error(WorkbookError{WorkbookErrorKind::Damaged, c.reader_text});
        const std::string message = error_to_message(error);
        if (c.protected_) {
            EXPECT_EQ(error.kind, Kind::PasswordProtected) << c.reader_text;
            // A protected file gets the fixed password message, which does not repeat what the
            // reader said.
            EXPECT_EQ(message.find(c.reader_text), std::string::npos) << "the reader's text is not quoted";
        } else {
            EXPECT_EQ(error.kind, Kind::WorkbookFailure) << c.reader_text;
            // A general failure quotes the reader text in full after a fixed prefix.
            EXPECT_EQ(message, std::string("Could not open the Excel file: ") + c.reader_text);
        }
    }
}

TEST(PipelineErrors, SystemErrorTexts) {
    // The system text is the operating system's description followed by the errno number in
    // parentheses, e.g. ENOENT gives os error 2.
    EXPECT_EQ(system_error_text(io_error_from_errno(ENOENT)), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(io_error_from_errno(ENOSPC)), "No space left on device (os error 28)");
    // Failures without an operating-system code carry their own description.
    EXPECT_EQ(system_error_text(IoError{0, "failed to write whole buffer"}), "failed to write whole buffer");
    // from_io_error maps an IoError to FileIo, and the message prefixes the system text.
    const PipelineError io = from_io_error(io_error_from_errno(EACCES));
    EXPECT_EQ(io.kind, Kind::FileIo);
    EXPECT_EQ(error_to_message(io), "Could not read or write the file: Permission denied (os error 13)");
}

}  // namespace
}  // namespace corvane
