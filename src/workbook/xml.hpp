#pragma once
// Streaming, namespace-aware XML for the zip-based formats. Element and attribute names arrive
// split into a namespace id (from a table the reader supplies, so that e.g. the strict and the
// transitional URI of one vocabulary share an id) and a local name; prefixes never matter.
// A document type declaration is refused outright: these parts have no use for one, and refusing
// it rules out entity-expansion bombs.
//
// Two parsers deliver the same events: expat (XmlParser), the reference, and a tokenizer of our own
// (FastXmlParser, xml_fast.hpp) for the plain UTF-8 XML that office programs write, several times
// faster on large sheets. The fast one never reports an error of its own: whatever it does not
// fully handle it hands back, and parse_zip_entry then parses the part again with expat.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace corvane::wb {

class ZipArchive;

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

// What a handler's abort() and finish_early() reach: the parser that feeds it.
class XmlStopTarget {
public:
    virtual void stop(std::string message, bool early) = 0;

protected:
    ~XmlStopTarget() = default;
};

// Receives the events of one parse. A handler may end the parse from inside an event.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void on_start(const XmlName& name, const XmlAttributes& attributes) = 0;
    virtual void on_end(const XmlName& name) = 0;
    // Character data, possibly in several pieces for one run of text.
    virtual void on_text(std::string_view text) = 0;

protected:
    // Ends the parse with this message.
    void abort(std::string message);
    // Ends the parse without error: the reader has what it wants.
    void finish_early();

private:
    friend class XmlParser;
    friend class FastXmlParser;
    XmlStopTarget* parser_ = nullptr;
};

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
    const std::string& error() const { return error_; }

private:
    struct Impl;
    void stop(std::string message, bool early) override;
    void refuse(std::string message);

    Impl* impl_;
    std::string error_;
    bool finished_early_ = false;
    bool aborted_ = false;
};

// Makes a fresh handler, over fresh results, for each attempt at a part: the fast parser's handler
// may have seen part of the document before it handed the part over to expat.
using XmlHandlerFactory = std::function<XmlHandler&()>;

// Parses one zip entry as a stream, with the fast parser and, when it hands the part back, once more
// from the start with expat. Fails with the handler's abort message as it stands, or with the zip or
// parse error naming the entry; succeeds also when the handler ends the parse early.
Expected<Ok, std::string> parse_zip_entry(const ZipArchive& zip, std::string_view entry,
                                          std::span<const XmlNamespace> namespaces,
                                          const XmlHandlerFactory& make_handler);
// The same with expat alone.
Expected<Ok, std::string> parse_zip_entry_expat(const ZipArchive& zip, std::string_view entry,
                                                std::span<const XmlNamespace> namespaces,
                                                XmlHandler& handler);

}  // namespace corvane::wb
