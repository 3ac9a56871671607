#include "workbook/xml_expat.hpp"

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane::wb {

namespace {

constexpr char kSeparator = '\x01';  // cannot occur in a namespace URI

// Splits expat's "uri<sep>local" into a namespace id and the local name. This runs twice for every
// element of a sheet, so the usual case, a namespace from the table, is matched without first
// measuring the whole name.
XmlName split_name(const char* raw, std::span<const XmlNamespace> namespaces) {
    for (const auto& ns : namespaces) {
        const std::size_t n = ns.uri.size();
        if (std::strncmp(raw, ns.uri.data(), n) == 0 && raw[n] == kSeparator) return {ns.id, raw + n + 1};
    }
    const std::string_view full(raw);
    const std::size_t sep = full.find(kSeparator);
    if (sep == std::string_view::npos) return {kNoNamespace, full};
    return {kUnknownNamespace, full.substr(sep + 1)};
}

}  // namespace

struct XmlParser::Impl {
    XML_Parser parser;
    std::span<const XmlNamespace> namespaces;
    XmlHandler* handler;
    bool stopped = false;
    std::vector<XmlAttribute> attributes;  // reused from tag to tag
    // Bytes fed so far, and where the last event began: what lies between is what expat holds.
    std::uint64_t fed = 0;
    std::uint64_t last_event = 0;

    void mark() { last_event = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser)); }

    static void XMLCALL start(void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* self = static_cast<Impl*>(data);
        self->mark();
        self->attributes.clear();
        for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
            self->attributes.push_back({split_name(a[0], self->namespaces), std::string_view(a[1])});
        }
        self->handler->on_start(split_name(name, self->namespaces), XmlAttributes(self->attributes));
    }
    static void XMLCALL end(void* data, const XML_Char* name) {
        auto* self = static_cast<Impl*>(data);
        self->mark();
        self->handler->on_end(split_name(name, self->namespaces));
    }
    static void XMLCALL text(void* data, const XML_Char* s, int len) {
        auto* self = static_cast<Impl*>(data);
        self->mark();
        self->handler->on_text(std::string_view(s, static_cast<std::size_t>(len)));
    }
};

XmlParser::XmlParser(std::span<const XmlNamespace> namespaces, XmlHandler& handler)
    : impl_(new Impl{XML_ParserCreateNS(nullptr, kSeparator), namespaces, &handler, false, {}}) {
    attach(handler);
    if (impl_->parser == nullptr) {
        // expat fails here only when it cannot allocate its state: every feed answers this failure.
        impl_->stopped = true;
        error_ = {WorkbookErrorKind::Io, "the XML parser could not be created (out of memory)"};
        return;
    }
    XML_SetUserData(impl_->parser, this);
    XML_SetElementHandler(
        impl_->parser,
        [](void* data, const XML_Char* name, const XML_Char** attrs) {
            Impl::start(static_cast<XmlParser*>(data)->impl_, name, attrs);
        },
        [](void* data, const XML_Char* name) { Impl::end(static_cast<XmlParser*>(data)->impl_, name); });
    XML_SetCharacterDataHandler(impl_->parser, [](void* data, const XML_Char* s, int len) {
        Impl::text(static_cast<XmlParser*>(data)->impl_, s, len);
    });
    XML_SetStartDoctypeDeclHandler(
        impl_->parser, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            static_cast<XmlParser*>(data)->refuse(
                {WorkbookErrorKind::Damaged, "document type declarations are not allowed"});
        });
    XML_SetEntityDeclHandler(impl_->parser,
                             [](void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*) {
                                 static_cast<XmlParser*>(data)->refuse(
                                     {WorkbookErrorKind::Damaged, "entity declarations are not allowed"});
                             });
}

XmlParser::~XmlParser() {
    detach(*impl_->handler);
    if (impl_->parser != nullptr) XML_ParserFree(impl_->parser);
    delete impl_;
}

void XmlParser::stop(WorkbookError error, bool early) {
    if (impl_->stopped) return;
    impl_->stopped = true;
    finished_early_ = early;
    aborted_ = !early;
    error_ = std::move(error);
    XML_StopParser(impl_->parser, XML_FALSE);
}

void XmlParser::refuse(WorkbookError error) {
    stop(std::move(error), false);
    aborted_ = false;  // a fault of the document, reported like a syntax error
}

bool XmlParser::feed(std::string_view chunk, bool last) {
    if (impl_->stopped) return false;
    // expat takes an int length; feed oversized chunks in pieces.
    constexpr std::size_t kMaxPiece = 1 << 30;
    while (chunk.size() > kMaxPiece) {
        if (!feed(chunk.substr(0, kMaxPiece), false)) return false;
        chunk.remove_prefix(kMaxPiece);
    }
    const auto status = XML_Parse(impl_->parser, chunk.data(), static_cast<int>(chunk.size()), last);
    if (impl_->stopped) return false;
    impl_->fed += chunk.size();
    if (status == XML_STATUS_OK && impl_->fed - impl_->last_event > kMaxXmlToken) {
        refuse(xml_token_too_long());
        return false;
    }
    if (status != XML_STATUS_OK) {
        impl_->stopped = true;
        error_ = {WorkbookErrorKind::Damaged, std::string(XML_ErrorString(XML_GetErrorCode(impl_->parser))) +
                                                  " at line " +
                                                  std::to_string(XML_GetCurrentLineNumber(impl_->parser))};
        return false;
    }
    return true;
}

}  // namespace corvane::wb
