// Hand-written JSON writers: compact, keys in declaration order. They sit on the progress path, so they
// append into one text and format numbers without locale or stream machinery.

#include "app/json_writer.hpp"

#include <charconv>

namespace corvane {

namespace {

// Writes the decimal digits with std::to_chars. The largest 64-bit value, 18446744073709551615,
// has 20 digits, so the buffer always holds the result, and 0 gives "0".
void append_number(std::string& out, std::uint64_t value) {
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Writes the separator unless the member is the first, then the key and the colon.
void append_key(std::string& out, std::string_view key, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// Elements are separated by commas with none before the first, so an empty vector gives [] and
// {"a","b"} gives ["a","b"].
void append_string_array(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, texts[i]);
    }
    out += ']';
}

// An absent value is written as the literal null rather than as an empty string.
void append_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

}  // namespace

// Copies each run of bytes that needs no escape in one append and escapes only quotes, backslashes
// and bytes below 0x20. Bytes 0x80 and above pass through unchanged, so multi-byte UTF-8 text
// stays as given.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        // Flushes the run before the escaped byte, then restarts the run just past it.
        out.append(text, run, i - run);
        run = i + 1;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
        }
    }
    // Copies what follows the last escape; a text with nothing to escape is copied here in one
    // piece.
    out.append(text, run, text.size() - run);
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    // Two extra bytes for the quotes; escapes can still make the string grow beyond this.
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

void file_kind_to_json(std::string& out, FileKind kind) {
    append_key(out, "kind");
    // Every kind other than excel is written as "csv".
    out += kind == FileKind::excel ? "\"excel\"" : "\"csv\"";
}

void cancelled_to_json(std::string& out, bool cancelled) {
    append_key(out, "cancelled");
    out += cancelled ? "true" : "false";
}

std::string spreadsheet_inspection_to_json(const SpreadsheetInspection& inspection) {
    std::string out = "{";
    // Only the first member passes true, so it gets no leading comma; file_kind_to_json adds its
    // own comma like the later keys.
    append_key(out, "path", true);
    append_json_string(out, inspection.path);
    append_key(out, "file_name");
    append_json_string(out, inspection.file_name);
    file_kind_to_json(out, inspection.kind);
    append_key(out, "sheets");
    append_string_array(out, inspection.sheets);
    append_key(out, "selected_sheet");
    append_optional_string(out, inspection.selected_sheet);
    append_key(out, "columns");
    append_string_array(out, inspection.columns);
    append_key(out, "row_count");
    append_number(out, inspection.row_count);
    append_key(out, "delimiter");
    append_optional_string(out, inspection.delimiter);
    out += '}';
    return out;
}

std::string column_scan_to_json(const ColumnScan& scan) {
    std::string out = "{";
    append_key(out, "hashed", true);
    append_number(out, scan.hashed);
    append_key(out, "blank");
    append_number(out, scan.blank);
    append_key(out, "invalid");
    append_number(out, scan.invalid);
    append_key(out, "invalid_samples");
    append_string_array(out, scan.invalid_samples);
    out += '}';
    return out;
}

std::size_t json_string_size(std::string_view text) {
    std::size_t size = text.size() + 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        const bool short_form = byte == '"' || byte == '\\' || byte == '\b' || byte == '\t' || byte == '\n' ||
                                byte == '\f' || byte == '\r';
        size += short_form ? 1 : 5;
    }
    return size;
}

namespace {

// The exact size of the preview's JSON text, so that it is built without growing (a value can be
// as large as the file it came from).
std::size_t preview_rows_json_size(const std::vector<PreviewRow>& rows) {
    // The fixed characters of one row object: braces, the four quoted keys with their colons, and
    // the three commas between members.
    constexpr std::string_view kKeys = R"({"original":,"normalized":,"status":,"hash":})";
    // Two brackets plus one comma between neighbouring rows; an empty vector gives 2, the size of
    // [].
    std::size_t size = 2 + (rows.empty() ? 0 : rows.size() - 1);
    for (const PreviewRow& row : rows) {
        // An absent hash is written as null, which is four bytes.
        size += kKeys.size() + json_string_size(row.original) + json_string_size(row.normalized) +
                json_string_size(row.status) + (row.hash ? json_string_size(*row.hash) : 4);
    }
    return size;
}

}  // namespace

std::string preview_rows_to_json(std::vector<PreviewRow>&& rows) {
    std::string out;
    out.reserve(preview_rows_json_size(rows));
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ',';
        // Only original and normalized are released early; status and hash stay until the vector
        // is cleared.
        PreviewRow& row = rows[i];
        out += '{';
        append_key(out, "original", true);
        append_json_string(out, row.original);
        // Each text goes as soon as it is written: the rows and their JSON are never held whole at once.
        std::string().swap(row.original);
        append_key(out, "normalized");
        append_json_string(out, row.normalized);
        std::string().swap(row.normalized);
        append_key(out, "status");
        append_json_string(out, row.status);
        append_key(out, "hash");
        append_optional_string(out, row.hash);
        out += '}';
    }
    out += ']';
    // Destroys the status and hash texts that remain.
    rows.clear();
    return out;
}

std::string process_summary_to_json(const ProcessSummary& summary) {
    std::string out = "{";
    append_key(out, "total_rows", true);
    append_number(out, summary.total_rows);
    append_key(out, "hashed");
    append_number(out, summary.hashed);
    append_key(out, "blank");
    append_number(out, summary.blank);
    append_key(out, "invalid");
    append_number(out, summary.invalid);
    append_key(out, "output_path");
    append_json_string(out, summary.output_path);
    append_key(out, "output_file_name");
    append_json_string(out, summary.output_file_name);
    cancelled_to_json(out, summary.cancelled);
    out += '}';
    return out;
}

EventRecord process_progress_to_json(std::string_view name, const ProcessProgress& progress) {
    // The payload is {"processed":N,"total":M}. The reserve only sizes the first allocation, and
    // longer numbers let the string grow.
    EventRecord event{std::string(name), {}};
    event.payload.reserve(48);
    event.payload += '{';
    append_key(event.payload, "processed", true);
    append_number(event.payload, progress.processed);
    append_key(event.payload, "total");
    append_number(event.payload, progress.total);
    event.payload += '}';
    return event;
}

}  // namespace corvane
