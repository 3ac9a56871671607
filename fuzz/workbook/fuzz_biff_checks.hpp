#pragma once
// What the binary-format fuzz targets check of every workbook they manage to open.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane::fuzzing {

inline void check(bool condition) {
    if (!condition) std::abort();
}

inline bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// Failures carry their kind prefix; names and texts are UTF-8; rows have the range's width. Rows
// are walked whole only where the range is small: one far cell makes a huge, empty range.
inline void check_workbook(WorkbookResult<std::unique_ptr<Workbook>> wb, std::string_view prefix) {
    if (!wb) {
        check(wb.error().text.rfind(prefix, 0) == 0);
        return;
    }
    std::vector<WorkbookCell> row;
    for (const auto& name : (*wb)->sheet_names()) {
        check(valid_utf8(name));
        auto range = (*wb)->read_sheet(name);
        if (!range) {
            check(range.error().text.rfind(prefix, 0) == 0);
            continue;
        }
        if (range->empty()) continue;
        check(range->start().row <= range->end().row && range->start().col <= range->end().col);
        const std::uint64_t rows = range->row_count();
        const bool small = rows * range->width() <= (std::uint64_t{1} << 20);
        for (std::uint64_t i = 0; i < rows; i = small || i + 1 == rows ? i + 1 : rows - 1) {
            range->row(i, row);
            check(row.size() == range->width());
            for (const auto& c : row) check(valid_utf8(c.text));
        }
    }
}

}  // namespace corvane::fuzzing
