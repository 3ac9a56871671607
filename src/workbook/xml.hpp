#pragma once
// Streaming, namespace-aware XML on expat for the zip-based formats. Element and attribute names
// arrive split into a namespace id (from a table the reader supplies, so that e.g. the strict and
// the transitional URI of one vocabulary share an id) and a local name; prefixes never matter.
// A document type declaration is refused outright: these parts have no use for one, and refusing
// it rules out entity-expansion bombs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace corvane::wb {

class ZipArchive;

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

class XmlAttributes {
public:
    XmlAttributes(const char** raw, std::span<const XmlNamespace> namespaces)
        : raw_(raw), namespaces_(namespaces) {}
    // The value of the attribute with this namespace id and local name, if present.
    const char* find(int ns, std::string_view local) const;

private:
    const char** raw_;
    std::span<const XmlNamespace> namespaces_;
};

class XmlParser;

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
    XmlParser* parser_ = nullptr;
};

class XmlParser {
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
    friend class XmlHandler;
    struct Impl;
    void stop(std::string message, bool early);
    void refuse(std::string message);

    Impl* impl_;
    std::string error_;
    bool finished_early_ = false;
    bool aborted_ = false;
};

// Parses one zip entry as a stream. Fails with the handler's abort message as it stands, or with the
// zip or parse error naming the entry; succeeds also when the handler ends the parse early.
Expected<Ok, std::string> parse_zip_entry(const ZipArchive& zip, std::string_view entry,
                                          std::span<const XmlNamespace> namespaces, XmlHandler& handler);

}  // namespace corvane::wb
