#pragma once
// What an XML parse delivers, shared by both parsers and every reader: names split into a namespace
// id (from a table the reader supplies, so that e.g. the strict and the transitional URI of one
// vocabulary share an id) and a local name, attributes, text, and the handler that receives them.
// Prefixes never matter.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "workbook/error.hpp"

namespace corvane::wb {

// A tag, comment or other piece of markup longer than this ends the parse as malformed: a parser
// must hold all of it at once, and no office part has use for one (a cell's text in an attribute
// stays far below it).
inline constexpr std::size_t kMaxXmlToken = std::size_t{32} << 20;

inline constexpr int kNoNamespace = 0;        // an unqualified name
inline constexpr int kUnknownNamespace = -1;  // a namespace not in the reader's table

struct XmlNamespace {
    std::string_view uri;
    int id;  // > 0
};

struct XmlName {
    int ns = kNoNamespace;
    std::string_view local;
    bool is(int n, std::string_view l) const { return ns == n && local == l; }
};

// One attribute of a start tag, its value normalised; namespace declarations are not attributes.
struct XmlAttribute {
    XmlName name;
    std::string_view value;
};

// The attributes of one start tag, in document order; valid during the on_start call only.
class XmlAttributes {
public:
    explicit XmlAttributes(std::span<const XmlAttribute> items) : items_(items) {}
    // The value of the first attribute with this namespace id and local name, if present.
    std::optional<std::string_view> find(int ns, std::string_view local) const {
        for (const auto& a : items_) {
            if (a.name.ns == ns && a.name.local == local) return a.value;
        }
        return std::nullopt;
    }
    std::span<const XmlAttribute> items() const { return items_; }

private:
    std::span<const XmlAttribute> items_;
};

class XmlHandler;
class XmlScanner;

// The parser that feeds a handler: what the handler's abort() and finish_early() reach.
class XmlStopTarget {
public:
    // Ends the parse: with `error` as its failure, or without one when `early`.
    virtual void stop(WorkbookError error, bool early) = 0;

protected:
    ~XmlStopTarget() = default;
    // A parser attaches itself to its handler for the parse, and detaches when it is done.
    void attach(XmlHandler& handler);
    void detach(XmlHandler& handler);
};

// Receives the events of one parse. A handler may end the parse from inside an event. A handler
// keeps what it gathers in itself: a part may be parsed twice (see xml.hpp), each time by a new one.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void on_start(const XmlName& name, const XmlAttributes& attributes) = 0;
    virtual void on_end(const XmlName& name) = 0;
    // Character data, possibly in several pieces for one run of text.
    virtual void on_text(std::string_view text) = 0;
    // A scanner for the elements this handler knows by heart, which the fast tokenizer lets read
    // them in place of events (xml_fast.hpp); none by default.
    virtual XmlScanner* scanner() { return nullptr; }

protected:
    // Ends the parse with this failure, its text as given.
    void abort(WorkbookError error) {
        if (parser_ != nullptr) parser_->stop(std::move(error), false);
    }
    // The same for a fault of the document's content.
    void abort(std::string text) { abort(WorkbookError{WorkbookErrorKind::Damaged, std::move(text)}); }
    // Ends the parse without error: the reader has what it wants.
    void finish_early() {
        if (parser_ != nullptr) parser_->stop({}, true);
    }

private:
    friend class XmlStopTarget;
    XmlStopTarget* parser_ = nullptr;
};

inline void XmlStopTarget::attach(XmlHandler& handler) {
    handler.parser_ = this;
}

inline void XmlStopTarget::detach(XmlHandler& handler) {
    if (handler.parser_ == this) handler.parser_ = nullptr;
}

// The failure for a token past kMaxXmlToken, which neither parser holds whole.
inline WorkbookError xml_token_too_long() {
    return {WorkbookErrorKind::Limit,
            "a tag or other markup is longer than " + std::to_string(kMaxXmlToken) + " bytes"};
}

}  // namespace corvane::wb
