// Fuzzes the .ods reader: open, then read every sheet and walk its rows.
#include <cstdint>
#include <vector>

#include "fuzz_input_file.hpp"
#include "workbook/workbook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = corvane::fuzz::input_path("ods");
    if (!corvane::fuzz::write_input(path, data, size)) return 0;
    auto wb = corvane::open_workbook_file(path);
    if (!wb) return 0;
    std::vector<corvane::WorkbookCell> row;
    for (const auto& name : (*wb)->sheet_names()) {
        auto range = corvane::read_sheet_range(**wb, name);
        if (!range) continue;
        const std::uint64_t rows = range->row_count() < 64 ? range->row_count() : 64;
        for (std::uint64_t r = 0; r < rows && range->width() <= 4096; ++r) range->row(r, row);
    }
    return 0;
}
