/*
 * Opens an input file and feeds its data rows, one at a time, to a step callback. open_input
 * checks the path text and chooses CSV or workbook by the file name's extension. For CSV it first
 * sniffs the delimiter from the first line, then opens a CsvReader on a new descriptor; for
 * workbooks it opens the workbook. for_each_data_row copies the header into owned strings and
 * calls the step for each data row. It stops when the data ends, a step returns Stop, or an error
 * arises.
 */
#include <array>
#include <cstring>

#include "common/utf8.hpp"
#include "pipeline/internal.hpp"

namespace corvane {

namespace {

// Windows accepts both slash kinds as separators; other platforms accept only '/'.
bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

}  // namespace

const char* to_string(FileKind kind) {
    return kind == FileKind::csv ? "csv" : "excel";
}

// Returns the last real component, skipping trailing separators and "." components. For example,
// "a/b/./" skips "/" and ".", then returns "b".
std::optional<std::string> file_name_of(std::string_view path) {
#ifdef _WIN32
    // A drive prefix is no component of its own.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        path.remove_prefix(2);
    }
#endif
    // Walk back over separators and '.' components to the last real one.
    std::size_t end = path.size();
    for (;;) {
        while (end > 0 && is_separator(path[end - 1])) --end;
        // Reached when nothing but separators and "." components is left, as in "", "///" or
        // "./.".
        if (end == 0) return std::nullopt;
        std::size_t begin = end;
        while (begin > 0 && !is_separator(path[begin - 1])) --begin;
        const std::string_view component = path.substr(begin, end - begin);
        if (component == ".") {
            end = begin;
            continue;
        }
        // A trailing "..", as in "a/..", names a parent directory rather than a file, so no name
        // is returned.
        if (component == "..") return std::nullopt;
        return std::string(component);
    }
}

std::string file_name_or_default(std::string_view path) {
    auto name = file_name_of(path);
    // The result is either a valid UTF-8 name or the literal "file".
    if (!name || !utf8::is_valid(*name)) return "file";
    return std::move(*name);
}

Result<FileKind> file_kind_from_path(std::string_view path) {
    const auto name = file_name_of(path);
    std::string_view extension;
    if (name) {
        const std::size_t dot = name->rfind('.');
        // Only a dot after the first character starts an extension. So ".csv" has none and is
        // unsupported, and "DATA.CSV" gives "csv" after lowering.
        if (dot != std::string::npos && dot != 0) extension = std::string_view(*name).substr(dot + 1);
    }
    const std::string lowered = to_lower(extension);
    if (lowered == "csv") return FileKind::csv;
    if (lowered == "xlsx" || lowered == "xlsm" || lowered == "xlsb" || lowered == "xls" || lowered == "ods") {
        return FileKind::excel;
    }
    return unexpected(PipelineError::unsupported_file_type());
}

Result<char> detect_delimiter(const std::string& path) {
    CORVANE_TRY_INTO(const FileDescriptor file, open_for_reading(path).transform_error(from_io_error));
    // This descriptor is closed on return. open_csv_reader later opens the file again, so the
    // reader starts at byte 0.
    std::array<char, 8192> buffer{};
    // One read request, not a loop: the first line is looked for only in what it brings.
    CORVANE_TRY_INTO(const std::size_t got,
                     read_some(file.get(), buffer.data(), buffer.size()).transform_error(from_io_error));
    const char* const begin = buffer.data();
    const void* newline = std::memchr(begin, '\n', got);
    // Without a newline, every byte read is counted. This covers a short one-line file or a first
    // line longer than the buffer.
    const char* const end = newline ? static_cast<const char*>(newline) : begin + got;
    std::size_t counts[3] = {0, 0, 0};
    for (const char* p = begin; p < end; ++p) {
        if (*p == ',') ++counts[0];
        if (*p == ';') ++counts[1];
        if (*p == '\t') ++counts[2];
    }
    constexpr char kCandidates[3] = {',', ';', '\t'};
    std::size_t best = 0;
    // Only a strictly larger count replaces best, so ties go to the earlier candidate in the order
    // comma, semicolon, tab. A line with none of them gives a comma. For example, "a;b;c,d" has 2
    // semicolons and 1 comma, which gives ';'.
    for (std::size_t i = 1; i < 3; ++i) {
        if (counts[i] > counts[best]) best = i;
    }
    return kCandidates[best];
}

Result<Ok> check_path_text(std::string_view path) {
    // A NUL would cut the path short in any system call that takes a C string, so such a path is
    // refused before anything is opened.
    if (path.find('\0') != std::string_view::npos) {
        return unexpected(PipelineError::file_io("the path holds a NUL character (U+0000)"));
    }
    return Ok{};
}

Result<Ok> check_workbook_input(const std::string& path) {
    // The workbook reader opens the file itself and would wait for ever on a pipe.
    if (names_special_file(path)) return unexpected(from_io_error(IoError{0, kNotRegularFile}));
    return Ok{};
}

Result<CsvReader> open_csv_reader(const std::string& path, char delimiter) {
    CORVANE_TRY_INTO(FileDescriptor file, open_for_reading(path).transform_error(from_io_error));
    return new_csv_reader(std::make_unique<FileSource>(std::move(file)), delimiter);
}

// The match is exact and case-sensitive, and the first match wins. With duplicate headers, the
// leftmost index is returned.
std::optional<std::size_t> find_column(RowTexts headers, std::string_view column) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i] == column) return i;
    }
    return std::nullopt;
}

Result<std::size_t> column_once(std::optional<std::size_t>& index, RowTexts headers,
                                std::string_view column) {
    // A found index is cached in the caller's optional, so later calls ignore headers and column.
    // A missing column is searched again on every call.
    if (!index) index = find_column(headers, column);
    if (!index) return unexpected(PipelineError::column_not_found(column));
    return *index;
}

Result<std::string> choose_sheet(const Workbook& workbook, const std::optional<std::string>& sheet) {
    // A named sheet is passed on without checking that the workbook has it, unlike in
    // inspect_workbook.
    if (sheet) return *sheet;
    if (workbook.sheet_names().empty()) return unexpected(PipelineError::empty_spreadsheet());
    return workbook.sheet_names().front();
}

Result<SheetRange> load_sheet(Workbook& workbook, const std::string& name) {
    auto range = read_sheet_range(workbook, name);
    // Cancellation is tested before the generic failure, so a cancelled read gives
    // ProcessingCancelled rather than a sheet read failure.
    if (!range && range.error().cancelled()) return unexpected(PipelineError::processing_cancelled());
    if (!range) return unexpected(PipelineError::sheet_read_failure(name, range.error().text));
    return std::move(*range);
}

Result<Ok> for_each_range_row(const SheetRange& range, const RowStep& step) {
    if (range.empty()) return unexpected(PipelineError::no_headers());
    std::vector<WorkbookCell> cells;
    range.row(0, cells);
    // Row 0 is the header. Its texts are kept as owned strings so that the views handed to every
    // step stay valid for the whole loop.
    const std::vector<std::string> headers = row_to_texts(cells);
    const std::vector<std::string_view> header_views(headers.begin(), headers.end());

    // One SheetRow is reused for every data row and repositioned by seek. A range with only a
    // header calls step zero times and succeeds.
    SheetRow row(range);
    const std::uint64_t rows = range.row_count();
    for (std::uint64_t index = 1; index < rows; ++index) {
        row.seek(index);
        // An error from step ends the walk and is returned; Stop ends it with success.
        CORVANE_TRY_INTO(const RowFlow flow, step(header_views, DataRow(row)));
        if (flow == RowFlow::Stop) break;
    }
    return Ok{};
}

Result<Ok> for_each_workbook_row(Workbook& workbook, const std::optional<std::string>& sheet,
                                 const RowStep& step) {
    CORVANE_TRY_INTO(const std::string name, choose_sheet(workbook, sheet));
    CORVANE_TRY_INTO(const SheetRange range, load_sheet(workbook, name));
    return for_each_range_row(range, step);
}

Result<OpenInput> open_input(const std::string& path, const std::atomic<bool>* cancel) {
    CORVANE_TRY(check_path_text(path));
    CORVANE_TRY_INTO(const FileKind kind, file_kind_from_path(path));
    OpenInput input;
    if (kind == FileKind::excel) {
        CORVANE_TRY(check_workbook_input(path));
        CORVANE_TRY_INTO(input.workbook,
                         open_workbook_file(path, cancel).transform_error(from_workbook_error));
        return input;
    }
    // The delimiter is kept in the input so that callers such as inspect_file can report it.
    CORVANE_TRY_INTO(input.delimiter, detect_delimiter(path));
    CORVANE_TRY_INTO(input.csv, open_csv_reader(path, input.delimiter));
    return input;
}

Result<Ok> for_each_data_row(const std::string& path, const std::optional<std::string>& sheet,
                             const RowStep& step, const std::atomic<bool>* cancel) {
    CORVANE_TRY_INTO(OpenInput input, open_input(path, cancel));
    if (input.workbook) return for_each_workbook_row(*input.workbook, sheet, step);

    CsvReader& reader = *input.csv;
    CORVANE_TRY_INTO(const RowTexts header_fields, reader.read_csv_headers().transform_error(from_csv_error));
    // The reader lends header fields only until its next call, so they are copied before any
    // record is read.
    const std::vector<std::string> headers(header_fields.begin(), header_fields.end());
    const std::vector<std::string_view> header_views(headers.begin(), headers.end());
    for (;;) {
        switch (reader.next_csv_record()) {
            case CsvReader::Next::End:
                return Ok{};
            case CsvReader::Next::Failed:
                // The first failed record ends the whole walk, although the reader itself could go
                // on with the next record.
                return unexpected(from_csv_error(reader.error()));
            case CsvReader::Next::Record:
                break;
        }
        // The row views into the reader's buffer are valid only until the next next_csv_record
        // call, so step must not keep them.
        CORVANE_TRY_INTO(const RowFlow flow, step(header_views, reader.row()));
        if (flow == RowFlow::Stop) return Ok{};
    }
}

}  // namespace corvane
