#pragma once
// OLE2 compound files (.xls workbooks, encrypted OOXML packages) on libgsf, read-only. Streams are
// read whole; their size is bounded by the container's, so a corrupt directory cannot make us
// allocate more than the file holds.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "workbook/error.hpp"

namespace corvane::wb {

inline constexpr std::string_view kOle2Signature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

class Ole2File {
public:
    // Fails with a description without format prefix, except that a failure of the file system is an
    // Io failure whose text is "I/O error: ...".
    static Expected<std::unique_ptr<Ole2File>, WorkbookError> open_path(const std::string& path);
    // `data` must outlive the returned object.
    static Expected<std::unique_ptr<Ole2File>, WorkbookError> open_memory(std::string_view data);
    ~Ole2File();

    // The streams and storages directly below the root, as the directory names them.
    const std::vector<std::string>& entry_names() const { return names_; }
    // The first top-level entry whose name equals `name` ignoring ASCII case; empty when none.
    std::string find_entry(std::string_view name) const;
    // The whole stream; fails when it cannot be read to its end or is larger than `max_size` (Limit).
    Expected<std::string, WorkbookError> read_stream(const std::string& name, std::uint64_t max_size) const;

private:
    struct Impl;
    explicit Ole2File(std::unique_ptr<Impl> impl);
    static Expected<std::unique_ptr<Ole2File>, WorkbookError> finish_open(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::vector<std::string> names_;
};

// True when an OLE2 container holds the two streams of an encrypted OOXML package.
bool holds_encrypted_package(const Ole2File& file);

}  // namespace corvane::wb
