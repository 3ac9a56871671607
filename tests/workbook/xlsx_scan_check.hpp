#pragma once
// Test helpers: a worksheet or shared-string part read the way the .xlsx reader reads it (the fast
// tokenizer with the handler's scanner, expat afresh when the tokenizer hands the part back) and by
// expat's events alone, each written out as text (the verdict, then every string or cell) so that
// the two can be compared.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "workbook/xlsx_scan.hpp"
#include "workbook/xml_expat.hpp"
#include "workbook/xml_fast.hpp"
#include "workbook/xml_parts.hpp"

namespace corvane::testing {

struct ScanOutcome {
    std::string text;         // the verdict and what the handler holds
    bool refused = false;     // the tokenizer handed the part to expat
    std::size_t scanned = 0;  // constructs the scanner read (0 for expat)
};

inline std::string describe(const wb::SharedStrings& strings) {
    std::string out = std::to_string(strings.size()) + " strings\n";
    for (std::size_t i = 0; i < strings.size(); ++i) out += "[" + std::string(strings.get(i)) + "]\n";
    return out;
}

inline std::string describe(const WorkbookCell& c) {
    std::string out = std::to_string(static_cast<int>(c.kind));
    switch (c.kind) {
        case CellKind::Float:
        case CellKind::DateTime:
            out += " " + std::to_string(c.number) + (c.is_duration ? " d" : "") + (c.date1904 ? " 1904" : "");
            break;
        case CellKind::Integer:
            out += " " + std::to_string(c.integer);
            break;
        case CellKind::Boolean:
            out += c.boolean ? " true" : " false";
            break;
        case CellKind::Error:
            out += " " + std::to_string(static_cast<int>(c.error));
            break;
        default:
            out += " [" + std::string(c.text) + "]";
    }
    return out;
}

// The range's bounds and, when it has no more than `max_rows` rows, every stored cell.
inline std::string describe(SheetRange& range, std::uint64_t max_rows = 4096) {
    range.finish();
    if (range.empty()) return "empty\n";
    std::string out = std::to_string(range.start().row) + ":" + std::to_string(range.start().col) + "-" +
                      std::to_string(range.end().row) + ":" + std::to_string(range.end().col) + " " +
                      std::to_string(range.stored_cells()) + " cells\n";
    if (range.row_count() > max_rows) return out;
    SheetRange::RowCursor cursor(range);
    std::vector<SheetRange::StoredCell> cells;
    for (std::uint64_t r = 0; r < range.row_count(); ++r) {
        cursor.seek(r);
        cursor.stored(cells);
        for (const auto& c : cells)
            out += std::to_string(r) + "," + std::to_string(c.col) + " " + describe(c.cell) + "\n";
    }
    return out;
}

template <class Handler>
std::string describe_handler(Handler& h) {
    if constexpr (std::is_same_v<Handler, wb::SheetHandler>) {
        return describe(h.range());
    } else {
        return describe(h.strings());
    }
}

inline std::string verdict_text(WorkbookErrorKind kind, const std::string& error) {
    return "failed " + std::to_string(static_cast<int>(kind)) + ": " + error + "\n";
}

// Feeds every piece, then the end; false once the parser has ended the parse.
template <class Parser>
bool feed_all(Parser& parser, std::span<const std::string_view> pieces) {
    for (auto piece : pieces) {
        if (!parser.feed(piece, false)) return false;
    }
    return parser.feed({}, true);
}

// expat's events alone.
template <class Handler, class... Args>
ScanOutcome read_with_expat(std::span<const std::string_view> pieces, const Args&... args) {
    std::optional<Handler> handler;
    handler.emplace(args...);
    wb::XmlParser parser(wb::kOoxmlNamespaces, *handler);
    const bool going = feed_all(parser, pieces);
    ScanOutcome out;
    if (!going && !parser.finished_early()) {
        out.text = verdict_text(parser.error_kind(), parser.error());
    } else {
        out.text = "ok\n" + describe_handler(*handler);
    }
    return out;
}

// As the reader does it: the tokenizer with the scanner, and expat afresh when it hands the part back.
template <class Handler, class... Args>
ScanOutcome read_as_reader(std::span<const std::string_view> pieces, const Args&... args) {
    ScanOutcome out;
    {
        std::optional<Handler> handler;
        handler.emplace(args...);
        wb::FastXmlParser parser(wb::kOoxmlNamespaces, *handler);
        feed_all(parser, pieces);
        out.scanned = handler->scanned();
        if (!parser.refused()) {
            if (parser.too_long() || parser.aborted()) {
                out.text = verdict_text(parser.error_kind(), parser.error());
            } else {
                out.text = "ok\n" + describe_handler(*handler);
            }
            return out;
        }
    }
    ScanOutcome expat = read_with_expat<Handler>(pieces, args...);
    expat.refused = true;
    expat.scanned = out.scanned;
    return expat;
}

// The strings of a shared-string part, for sheets that refer to them.
inline wb::SharedStrings strings_of(std::string_view sst) {
    std::optional<wb::SharedStringsHandler> handler;
    handler.emplace();
    wb::XmlParser parser(wb::kOoxmlNamespaces, *handler);
    if (parser.feed(sst, false)) parser.feed({}, true);
    return std::move(handler->strings());
}

}  // namespace corvane::testing
