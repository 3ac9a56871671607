#pragma once
// Cell to text as the pipeline writes it, kept beside the dump tool so that it depends only on the
// workbook reader; the workbook tests use it too.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane::dump {

// Shortest round-trip decimal, never with an exponent.
inline std::string shortest_decimal(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return "NaN";
    std::string out(buf, end);
    if (out == "-0") out = "0";
    return out;
}

inline std::string float_text(double v) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (std::isfinite(v) && std::fabs(v) <= kTwo63 && std::trunc(v) == v) {
        if (v >= kTwo63) return std::to_string(std::numeric_limits<std::int64_t>::max());
        return std::to_string(static_cast<std::int64_t>(v));
    }
    return shortest_decimal(v);
}

inline const char* error_name(CellErrorKind e) {
    switch (e) {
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
    return "Value";
}

inline std::string cell_text(const WorkbookCell& c) {
    switch (c.kind) {
        case CellKind::Empty:
            return {};
        case CellKind::Integer:
            return std::to_string(c.integer);
        case CellKind::Float:
            return float_text(c.number);
        case CellKind::Text:
        case CellKind::IsoDateTime:
        case CellKind::IsoDuration:
            return std::string(c.text);
        case CellKind::Boolean:
            return c.boolean ? "true" : "false";
        case CellKind::DateTime:
            return shortest_decimal(c.number);
        case CellKind::Error:
            return std::string("#ERROR(") + error_name(c.error) + ")";
    }
    return {};
}

// Every row of the range as texts.
inline std::vector<std::vector<std::string>> range_texts(const SheetRange& range) {
    std::vector<std::vector<std::string>> out;
    std::vector<WorkbookCell> cells;
    for (std::uint64_t r = 0; r < range.row_count(); ++r) {
        range.row(r, cells);
        auto& row = out.emplace_back();
        for (const auto& c : cells) row.push_back(cell_text(c));
    }
    return out;
}

}  // namespace corvane::dump
