#include "workbook/xml.hpp"

#include <string>

#include "workbook/xml_expat.hpp"
#include "workbook/xml_fast.hpp"
#include "workbook/zip.hpp"

namespace corvane::wb {

namespace {

// The zip layer words its failures but gives them no kind yet: a damaged entry and a cancelled read
// both arrive here as text. Taken as Damaged; the readers' callers turn a failure into Cancelled
// when their cancel flag is set. Once the zip layer answers kinds, pass its error on as it is.
WorkbookError from_zip_failure(std::string text) {
    return {WorkbookErrorKind::Damaged, std::move(text)};
}

// A failure of the document itself (or of its parser) names the part; a handler's abort stands as
// the handler gave it.
template <class Parser>
WorkbookError parse_failure(const Parser& parser, std::string_view entry) {
    WorkbookError error{parser.error_kind(), parser.error()};
    if (parser.aborted()) return error;
    if (error.kind == WorkbookErrorKind::Io) return std::move(error).within(std::string(entry) + ": ");
    return std::move(error).within("malformed XML in " + std::string(entry) + ": ");
}

// Streams the entry into `parser`; false in `going` once the parser has ended the parse.
template <class Parser>
Expected<Ok, WorkbookError> stream_entry(const ZipArchive& zip, std::string_view entry, Parser& parser,
                                         bool& going) {
    going = true;
    auto streamed = zip.stream(entry, [&](std::string_view chunk) {
        going = parser.feed(chunk, false);
        return going;
    });
    if (!streamed) return unexpected(from_zip_failure(std::move(streamed).error()));
    if (going) going = parser.feed({}, true);
    return Ok{};
}

}  // namespace

Expected<Ok, WorkbookError> parse_zip_entry_expat(const ZipArchive& zip, std::string_view entry,
                                                  std::span<const XmlNamespace> namespaces,
                                                  XmlHandler& handler) {
    XmlParser parser(namespaces, handler);
    bool parsed = true;
    CORVANE_TRY(stream_entry(zip, entry, parser, parsed));
    if (!parsed && !parser.finished_early()) return unexpected(parse_failure(parser, entry));
    return Ok{};
}

namespace detail {

Expected<Ok, WorkbookError> parse_zip_entry(const ZipArchive& zip, std::string_view entry,
                                            std::span<const XmlNamespace> namespaces,
                                            const XmlHandlerFactory& make_handler) {
    {
        FastXmlParser parser(namespaces, make_handler());
        bool going = true;
        CORVANE_TRY(stream_entry(zip, entry, parser, going));
        if (!parser.refused()) {
            if (parser.too_long() || parser.aborted()) return unexpected(parse_failure(parser, entry));
            return Ok{};
        }
    }
    // Handed back: expat reads the part afresh, with a handler that has seen nothing of it.
    return parse_zip_entry_expat(zip, entry, namespaces, make_handler());
}

}  // namespace detail

}  // namespace corvane::wb
