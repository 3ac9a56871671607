#pragma once
// Sheet rows as texts, exactly as the pipeline turns cells into texts; the workbook tests use it too.

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/pipeline.hpp"
#include "workbook/workbook.hpp"

namespace corvane::dump {

inline std::string cell_text(const WorkbookCell& c) { return cell_to_text(c); }

// Every row of the range as texts.
inline std::vector<std::vector<std::string>> range_texts(const SheetRange& range) {
    std::vector<std::vector<std::string>> out;
    std::vector<WorkbookCell> cells;
    for (std::uint64_t r = 0; r < range.row_count(); ++r) {
        range.row(r, cells);
        out.push_back(row_to_texts(cells));
    }
    return out;
}

}  // namespace corvane::dump
