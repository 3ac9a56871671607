/*
 * Holds the namespace bindings in scope as a stack over one text buffer: declare pushes a prefix
 * and URI or returns why it refuses, and unbind pops back to an earlier count, trimming the text.
 */
#include "workbook/xml_fast_scope.hpp"

namespace corvane::wb {

const char* XmlNamespaceScope::declare(std::string_view prefix, std::string_view uri) {
    if (!prefix.empty()) {
        if (uri.empty()) return "a prefix undeclared";
        if (prefix == "xml" || prefix == "xmlns") return "a declaration of a reserved prefix";
    }
    if (uri == kXmlUri || uri == kXmlnsUri) return "a reserved namespace bound";
    if (bindings_.size() == kMaxBindings) return "too many namespace declarations in scope";
    // xmlns="" unbinds the default namespace: an empty URI gets kNoNamespace rather than an id.
    const int id = uri.empty() ? kNoNamespace : namespace_id(uri);
    const std::size_t prefix_offset = text_.size();
    text_.append(prefix);
    text_.append(uri);
    bindings_.push_back({prefix_offset, prefix.size(), prefix_offset + prefix.size(), uri.size(), id});
    if (prefix.empty()) default_ns_ = id;
    return nullptr;
}

void XmlNamespaceScope::unbind(std::size_t keep) {
    text_.resize(bindings_[keep].prefix_offset);
    bindings_.resize(keep);
    // Reset first, so that when no empty-prefix binding remains the default is no namespace.
    default_ns_ = kNoNamespace;
    const int d = find({});
    if (d >= 0) default_ns_ = bindings_[static_cast<std::size_t>(d)].id;
}

}  // namespace corvane::wb
