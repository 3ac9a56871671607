#pragma once
// Streaming, namespace-aware XML for the zip-based formats: how a reader parses one part.
//
// Two parsers deliver the same events (xml_events.hpp): expat (xml_expat.hpp), the reference, and a
// tokenizer of our own (xml_fast.hpp) for the plain UTF-8 XML that office programs write, several
// times faster on large sheets. The fast one never reports an error of its own: whatever it does not
// fully handle it hands back, and the part is then parsed again from its start with expat, whose
// verdict and error texts stand as they are.

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "common/expected.hpp"
#include "workbook/error.hpp"
#include "workbook/xml_events.hpp"

namespace corvane::wb {

class ZipArchive;

namespace detail {
// Builds a fresh handler for one attempt at a part.
using XmlHandlerFactory = std::function<XmlHandler&()>;
Expected<Ok, WorkbookError> parse_zip_entry(const ZipArchive& zip, std::string_view entry,
                                            std::span<const XmlNamespace> namespaces,
                                            const XmlHandlerFactory& make_handler);
}  // namespace detail

// Parses one zip entry as a stream, with the fast parser and, when it hands the part back, once more
// with expat. Each attempt gets a handler of its own, built in `handler` from `args` (the same ones
// each time), so nothing that the handed-back attempt gathered survives; afterwards `handler` is the
// one whose verdict stands, also on failure. Fails with the handler's abort as it stands, with a zip
// failure as the zip layer words it, or with "malformed XML in <entry>: ..."; succeeds also when the
// handler ends the parse early.
template <class Handler, class... Args>
Expected<Ok, WorkbookError> parse_zip_entry(const ZipArchive& zip, std::string_view entry,
                                            std::span<const XmlNamespace> namespaces,
                                            std::optional<Handler>& handler, const Args&... args) {
    return detail::parse_zip_entry(zip, entry, namespaces,
                                   [&]() -> XmlHandler& { return handler.emplace(args...); });
}

// The same with expat alone, for checks of the fast parser against it.
Expected<Ok, WorkbookError> parse_zip_entry_expat(const ZipArchive& zip, std::string_view entry,
                                                  std::span<const XmlNamespace> namespaces,
                                                  XmlHandler& handler);

}  // namespace corvane::wb
