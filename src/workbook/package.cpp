#include "workbook/package.hpp"

#include "workbook/formats.hpp"

namespace corvane::wb {

WorkbookResult<std::unique_ptr<ZipPartSource>> ZipPartSource::open(const std::string& path,
                                                                   const std::atomic<bool>* cancel,
                                                                   std::string_view not_zip_text) {
    if (has_ole2_signature(path)) {
        if (is_encrypted_ooxml_package(path)) {
            return unexpected(WorkbookError{WorkbookErrorKind::Encrypted, kPasswordProtected});
        }
        return unexpected(WorkbookError{WorkbookErrorKind::Damaged, std::string(not_zip_text)});
    }
    CORVANE_TRY_INTO(auto zip, ZipArchive::open(path));
    zip->watch(cancel);
    return std::unique_ptr<ZipPartSource>(new ZipPartSource(std::move(zip), cancel));
}

WorkbookResult<Ok> ZipPartSource::parse_xml(std::string_view name, std::span<const XmlNamespace> namespaces,
                                            const XmlHandlerFactory& make_handler) const {
    auto parsed = parse_zip_entry(*zip_, name, namespaces, make_handler);
    if (parsed) return Ok{};
    const bool cancelled = cancel_ != nullptr && cancel_->load();
    return unexpected(WorkbookError{cancelled ? WorkbookErrorKind::Cancelled : WorkbookErrorKind::Damaged,
                                    std::move(parsed.error())});
}

WorkbookResult<std::vector<Relationship>> read_relationships(const PartSource& source, std::string_view part,
                                                             std::string_view malformed_prefix) {
    std::vector<Relationship> rels;
    const std::string name = relationships_part_name(part);
    if (!source.has(name)) return rels;
    RelationshipsHandler handler(part_directory(part), rels);
    XmlParser parser(kOoxmlNamespaces, handler);
    bool parsed = true;
    CORVANE_TRY(source.stream(name, [&](std::string_view chunk) {
        parsed = parser.feed(chunk, false);
        return parsed;
    }));
    if (parsed) parsed = parser.feed({}, true);
    if (!parsed && !parser.finished_early()) {
        return unexpected(WorkbookError{WorkbookErrorKind::Damaged,
                                        std::string(malformed_prefix) + name + ": " + parser.error()});
    }
    return rels;
}

}  // namespace corvane::wb
