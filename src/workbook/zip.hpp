#pragma once
// Zip containers (xlsx, xlsm, xlsb, ods) on libzip, with limits against zip bombs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "workbook/error.hpp"

namespace corvane::wb {

struct ZipLimits {
    std::uint64_t max_entry_size = std::uint64_t{2} << 30;  // inflated bytes of one entry
    std::uint64_t max_ratio = 1000;                         // inflated / compressed, above a floor
    std::uint64_t ratio_floor = std::uint64_t{16} << 20;    // entries smaller than this skip the ratio test
};

class ZipArchive {
public:
    // Failures carry their kind (Io for the system's, Encrypted for an encrypted entry, Limit for the
    // limits above and a whole read's cap, Cancelled for the watched flag, else Damaged) and a text
    // without format prefix: the format reader adds its own.
    static Expected<std::unique_ptr<ZipArchive>, WorkbookError> open(const std::string& path,
                                                                     ZipLimits limits = {});
    ~ZipArchive();

    // Exact name first, then a case-insensitive match (some writers differ in case).
    bool has(std::string_view name) const;
    // The whole inflated entry, which may not inflate past `max_size` bytes.
    Expected<std::string, WorkbookError> read(std::string_view name,
                                              std::uint64_t max_size = ~std::uint64_t{0}) const;
    // Streams the inflated entry in chunks; `sink` returns false to stop early.
    Expected<Ok, WorkbookError> stream(std::string_view name,
                                       const std::function<bool(std::string_view chunk)>& sink) const;
    // From now on every read looks at `cancel` before each chunk and fails once it is set.
    void watch(const std::atomic<bool>* cancel) { cancel_ = cancel; }

private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace corvane::wb
