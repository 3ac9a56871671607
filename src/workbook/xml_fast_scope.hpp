#pragma once
// The namespace bindings in scope while the fast XML tokenizer walks a document: which prefix means
// which URI, and so which namespace id of the reader's table, innermost declaration first.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/xml_events.hpp"
#include "workbook/xml_fast_lex.hpp"

namespace corvane::wb {

class XmlNamespaceScope {
public:
    explicit XmlNamespaceScope(std::span<const XmlNamespace> namespaces) : namespaces_(namespaces) {
        // The prefix xml is bound without a declaration.
        text_ = "xml";
        text_.append(kXmlUri);
        bindings_.push_back({0, 3, 3, kXmlUri.size(), namespace_id(kXmlUri)});
    }

    // How many bindings are in scope: a mark to pop() back to.
    std::size_t size() const { return bindings_.size(); }
    // The namespace id of the default namespace in scope.
    int default_id() const { return default_ns_; }

    // The index of the binding of this prefix, -1 when none is in scope.
    int find(std::string_view prefix) const {
        for (std::size_t i = bindings_.size(); i-- > 0;) {
            const Binding& b = bindings_[i];
            if (xml_lex::same_text(std::string_view(text_).substr(b.prefix_offset, b.prefix_size), prefix)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    int id(int index) const { return bindings_[static_cast<std::size_t>(index)].id; }
    std::string_view uri(int index) const {
        const Binding& b = bindings_[static_cast<std::size_t>(index)];
        return std::string_view(text_).substr(b.uri_offset, b.uri_size);
    }

    // Binds `prefix` (empty: the default namespace) to `uri`. Null when bound, else why the tokenizer
    // should leave the document to expat.
    const char* declare(std::string_view prefix, std::string_view uri);

    // Ends the scope of every binding made since size() was `keep`.
    void pop(std::size_t keep) {
        if (bindings_.size() != keep) unbind(keep);
    }

private:
    static constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";
    static constexpr std::string_view kXmlnsUri = "http://www.w3.org/2000/xmlns/";
    // Lookups scan the bindings in scope; beyond a few hundred, expat's hash tables do better.
    static constexpr std::size_t kMaxBindings = 512;

    struct Binding {
        std::size_t prefix_offset;  // into text_
        std::size_t prefix_size;    // 0: the default namespace
        std::size_t uri_offset;
        std::size_t uri_size;
        int id;
    };

    int namespace_id(std::string_view uri) const {
        for (const auto& ns : namespaces_) {
            if (ns.uri == uri) return ns.id;
        }
        return kUnknownNamespace;
    }
    void unbind(std::size_t keep);

    std::span<const XmlNamespace> namespaces_;
    std::vector<Binding> bindings_;  // innermost last
    std::string text_;               // their prefixes and URIs
    int default_ns_ = kNoNamespace;
};

}  // namespace corvane::wb
