#pragma once
// The parts of a zip-based package (.xlsx, .xlsm, .xlsb, .ods) as the format readers reach them, and
// the package relationships that lead from one part to the next.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook.hpp"
#include "workbook/xml.hpp"
#include "workbook/xml_parts.hpp"
#include "workbook/zip.hpp"

namespace corvane::wb {

// Failures carry their kind and a text without format prefix; the format reader adds its own.
class PartSource {
public:
    virtual ~PartSource() = default;

    // Exact name first, then a case-insensitive match (some writers differ in case).
    virtual bool has(std::string_view name) const = 0;
    // The whole part, which may not be larger than `max_size` bytes.
    virtual WorkbookResult<std::string> read(std::string_view name, std::uint64_t max_size) const = 0;
    // The part in chunks; `sink` returns false to stop early.
    virtual WorkbookResult<Ok> stream(std::string_view name,
                                      const std::function<bool(std::string_view chunk)>& sink) const = 0;
};

// A package in a zip file. Every read looks at the cancel flag before each chunk.
class ZipPartSource final : public PartSource {
public:
    // An OLE2 compound file in place of the zip fails Encrypted with the password text when it holds
    // an encrypted package, else with `not_zip_text`.
    static WorkbookResult<std::unique_ptr<ZipPartSource>> open(const std::string& path,
                                                               const std::atomic<bool>* cancel,
                                                               std::string_view not_zip_text);

    bool has(std::string_view name) const override { return zip_->has(name); }
    WorkbookResult<std::string> read(std::string_view name, std::uint64_t max_size) const override {
        return zip_->read(name, max_size);
    }
    WorkbookResult<Ok> stream(std::string_view name,
                              const std::function<bool(std::string_view chunk)>& sink) const override {
        return zip_->stream(name, sink);
    }

    // Parses an XML part as a stream, into a fresh `handler` built from `args` (see parse_zip_entry).
    template <class Handler, class... Args>
    WorkbookResult<Ok> parse_xml(std::string_view name, std::span<const XmlNamespace> namespaces,
                                 std::optional<Handler>& handler, const Args&... args) const {
        return parse_zip_entry(*zip_, name, namespaces, handler, args...);
    }

private:
    explicit ZipPartSource(std::unique_ptr<ZipArchive> zip) : zip_(std::move(zip)) {}

    std::unique_ptr<ZipArchive> zip_;
};

// The relationships of `part` ("" for the package itself), parsed as a stream; a package without
// that part's rels part gives none. A rels part that is not well-formed fails with
// `malformed_prefix`, the rels part's name, ": " and the parser's text (without the prefix when no
// parser could be had).
WorkbookResult<std::vector<Relationship>> read_relationships(const PartSource& source, std::string_view part,
                                                             std::string_view malformed_prefix);

}  // namespace corvane::wb
