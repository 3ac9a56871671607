#pragma once
// The readers open paths, so each input is written to a per-process file in memory-backed /dev/shm
// (or the temp directory) before it is read.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane::fuzz {

inline std::string input_path(const char* extension) {
    std::filesystem::path dir = "/dev/shm";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) dir = std::filesystem::temp_directory_path();
    return (dir / ("corvane-fuzz-" + std::to_string(::getpid()) + "." + extension)).string();
}

inline bool write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Writes the input under `extension` and reads it as a workbook: every sheet, the first rows.
inline void read_workbook(const char* extension, const std::uint8_t* data, std::size_t size) {
    static const std::string path = input_path(extension);
    if (!write_input(path, data, size)) return;
    auto wb = open_workbook_file(path);
    if (!wb) return;
    std::vector<WorkbookCell> row;
    for (const auto& name : (*wb)->sheet_names()) {
        auto range = read_sheet_range(**wb, name);
        if (!range) continue;
        const std::uint64_t rows = range->row_count() < 64 ? range->row_count() : 64;
        for (std::uint64_t r = 0; r < rows && range->width() <= 4096; ++r) range->row(r, row);
    }
}

}  // namespace corvane::fuzz
