#pragma once
// The reference XML parser: expat, namespace-aware, delivering XmlHandler events. A document type
// declaration is refused outright: these parts have no use for one, and refusing it rules out
// entity-expansion bombs.

#include <span>
#include <string>
#include <string_view>

#include "workbook/xml_events.hpp"

namespace corvane::wb {

class XmlParser final : XmlStopTarget {
public:
    XmlParser(std::span<const XmlNamespace> namespaces, XmlHandler& handler);
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Feeds the next piece of the document; `last` ends it. False on a parse error, an abort or an
    // early finish; error() is empty only for the early finish.
    bool feed(std::string_view chunk, bool last);
    bool finished_early() const { return finished_early_; }
    // The handler ended the parse with abort(); error() is its message.
    bool aborted() const { return aborted_; }
    const std::string& error() const { return error_.text; }
    // What kind of failure error() is: the handler's own after an abort, else a fault of the document
    // (Damaged), a token past kMaxXmlToken (Limit) or no parser to be had (Io).
    WorkbookErrorKind error_kind() const { return error_.kind; }

private:
    struct Impl;
    void stop(WorkbookError error, bool early) override;
    void refuse(WorkbookError error);

    Impl* impl_;
    WorkbookError error_;
    bool finished_early_ = false;
    bool aborted_ = false;
};

}  // namespace corvane::wb
