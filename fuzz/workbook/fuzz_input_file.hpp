#pragma once
// The readers open paths, so each input is written to a per-process file in memory-backed /dev/shm
// (or the temp directory) before it is read.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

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

}  // namespace corvane::fuzz
