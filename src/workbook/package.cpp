/*
 * Opens a zip package as a part source and reads a part's relationships by streaming its rels part
 * through the XML parser. An OLE2 container found in place of the zip becomes an Encrypted or
 * Damaged error.
 */
#include "workbook/package.hpp"

#include "workbook/formats.hpp"
#include "workbook/xml_expat.hpp"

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
    // From here on, every read of a part looks at the cancel flag before each chunk.
    zip->watch(cancel);
    return std::unique_ptr<ZipPartSource>(new ZipPartSource(std::move(zip)));
}

WorkbookResult<std::vector<Relationship>> read_relationships(const PartSource& source, std::string_view part,
                                                             std::string_view malformed_prefix) {
    const std::string name = relationships_part_name(part);
    if (!source.has(name)) return std::vector<Relationship>{};
    RelationshipsHandler handler(part_directory(part));
    XmlParser parser(kOoxmlNamespaces, handler);
    bool parsed = true;
    CORVANE_TRY(source.stream(name, [&](std::string_view chunk) {
        // Returning false here stops the stream as soon as the parser rejects a chunk.
        parsed = parser.feed(chunk, false);
        return parsed;
    }));
    // The empty final feed ends the input, so an unclosed element is reported. It is skipped when
    // a chunk has already failed.
    if (parsed) parsed = parser.feed({}, true);
    // When the parser stopped early on its own, this is not an error, and the relationships
    // gathered up to that point are returned.
    if (!parsed && !parser.finished_early()) {
        // A parser that could not be had is no fault of the document.
        const std::string_view prefix = parser.error_kind() == WorkbookErrorKind::Io ? "" : malformed_prefix;
        return unexpected(
            WorkbookError{parser.error_kind(), std::string(prefix) + name + ": " + parser.error()});
    }
    return std::move(handler.relationships);
}

}  // namespace corvane::wb
