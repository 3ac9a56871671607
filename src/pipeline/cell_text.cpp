/*
 * Turns workbook cells into the text the pipeline sees. Integers and whole floats become plain
 * integers, other floats and date-times become fixed decimals, text kinds pass through unchanged,
 * booleans become true or false, and errors become #ERROR(Name). assign_cell_text writes into a
 * caller's string so its buffer is reused, and cell_to_text and row_to_texts wrap it. SheetRow
 * reads cells through a cursor and hands out views. Text cells are viewed in place, while other
 * cells are viewed through strings the row owns, which later calls overwrite.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "pipeline/internal.hpp"

namespace corvane {

namespace {

// Shortest text that reads back as the same double, never in exponent form (1e20 is written with
// its twenty zeros). The largest finite double needs 309 integer digits; the smallest subnormal
// 324 fraction digits.
void append_shortest_decimal(double value, std::string& out) {
    if (std::isnan(value)) {
        out.append("NaN");
    } else if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
    } else {
        // 400 bytes is more than the longest fixed form needs: a sign, "0." and 324 fraction
        // digits.
        char buffer[400];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        out.append(buffer, result.ptr);
    }
}

void append_integer(std::int64_t value, std::string& out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_float(double value, std::string& out) {
    constexpr double kTwoPow63 = 9223372036854775808.0;
    // For example, 3.0 gives "3" and 2.5 gives "2.5". 1e19 is above 2^63, so it is written by
    // append_shortest_decimal as twenty digits.
    if (std::isfinite(value) && std::fabs(value) <= kTwoPow63 && std::trunc(value) == value) {
        // Only +2^63 itself lies outside the signed range; the conversion saturates there.
        if (value >= kTwoPow63) {
            append_integer(std::numeric_limits<std::int64_t>::max(), out);
        } else {
            append_integer(static_cast<std::int64_t>(value), out);
        }
        return;
    }
    append_shortest_decimal(value, out);
}

const char* error_name(CellErrorKind kind) {
    switch (kind) {
        case CellErrorKind::Div0:
            return "Div0";
        case CellErrorKind::NA:
            return "NA";
        case CellErrorKind::Name:
            return "Name";
        case CellErrorKind::Null:
            return "Null";
        case CellErrorKind::Num:
            return "Num";
        case CellErrorKind::Ref:
            return "Ref";
        case CellErrorKind::Value:
            return "Value";
        case CellErrorKind::GettingData:
            return "GettingData";
    }
    // A value outside the listed enumerators falls back to "Value".
    return "Value";
}

}  // namespace

void assign_cell_text(const WorkbookCell& cell, std::string& out) {
    out.clear();
    switch (cell.kind) {
        case CellKind::Empty:
            break;
        case CellKind::Integer:
            append_integer(cell.integer, out);
            break;
        case CellKind::Float:
            append_float(cell.number, out);
            break;
        case CellKind::Text:
        case CellKind::IsoDateTime:
        case CellKind::IsoDuration:
            out.append(cell.text);
            break;
        case CellKind::Boolean:
            out.append(cell.boolean ? "true" : "false");
            break;
        case CellKind::DateTime:
            append_shortest_decimal(cell.number, out);
            break;
        case CellKind::Error:
            out.append("#ERROR(");
            out.append(error_name(cell.error));
            out.push_back(')');
            break;
    }
}

std::string cell_to_text(const WorkbookCell& cell) {
    std::string text;
    assign_cell_text(cell, text);
    return text;
}

std::vector<std::string> row_to_texts(std::span<const WorkbookCell> cells) {
    std::vector<std::string> texts;
    assign_row_texts(cells, texts);
    return texts;
}

namespace {

// A cell whose text is its own: the range's copy serves, no conversion needed.
bool is_text(const WorkbookCell& cell) {
    return cell.kind == CellKind::Text || cell.kind == CellKind::IsoDateTime ||
           cell.kind == CellKind::IsoDuration;
}

}  // namespace

SheetRow::SheetRow(const SheetRange& range) : cursor_(range), width_(range.width()) {}

void SheetRow::seek(std::uint64_t index) {
    cursor_.seek(index);
}

std::string_view SheetRow::text(std::size_t col) const {
    // Columns at or past the range's width read as empty text.
    if (col >= width_) return {};
    const WorkbookCell cell = cursor_.cell(static_cast<std::uint32_t>(col));
    if (is_text(cell)) return cell.text;
    // number_ is reused by every non-text call, so a view returned earlier from it is stale after
    // this call.
    assign_cell_text(cell, number_);
    return number_;
}

RowTexts SheetRow::texts() const {
    // If the width has changed, every view is reset to empty.
    if (views_.size() != width_) views_.assign(width_, std::string_view{});
    // Only the positions the previous row stored need emptying.
    for (const std::uint32_t col : filled_) views_[col] = {};
    filled_.clear();
    // stored_ receives the (column, cell) pairs the cursor reports, and any column not listed
    // keeps an empty view.
    cursor_.stored(stored_);
    // Each stored cell gets its own string at index i, so views in one row never share a buffer.
    // numbers_ only grows, which keeps the strings' capacity.
    if (numbers_.size() < stored_.size()) numbers_.resize(stored_.size());
    for (std::size_t i = 0; i < stored_.size(); ++i) {
        const auto& [col, cell] = stored_[i];
        if (is_text(cell)) {
            views_[col] = cell.text;
        } else {
            assign_cell_text(cell, numbers_[i]);
            views_[col] = numbers_[i];
        }
        filled_.push_back(col);
    }
    return views_;
}

std::string_view DataRow::sheet_text(std::size_t index) const {
    return sheet_->text(index);
}

RowTexts DataRow::sheet_texts() const {
    return sheet_->texts();
}

void assign_row_texts(std::span<const WorkbookCell> cells, std::vector<std::string>& texts) {
    // Shrinking keeps the strings' buffers for the next row.
    if (texts.size() > cells.size()) {
        texts.resize(cells.size());
    } else {
        // One reserve, then empty strings are appended until the sizes match.
        texts.reserve(cells.size());
        while (texts.size() < cells.size()) texts.emplace_back();
    }
    // Each slot is fully overwritten, because assign_cell_text clears its output first.
    for (std::size_t i = 0; i < cells.size(); ++i) assign_cell_text(cells[i], texts[i]);
}

}  // namespace corvane
