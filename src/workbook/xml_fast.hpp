#pragma once
// A streaming XML tokenizer for the plain UTF-8 XML that office programs write: the XML
// declaration, elements with namespaces, attributes, character data with the predefined entities and
// character references, CDATA sections, comments and processing instructions. It delivers to an
// XmlHandler exactly the events that XmlParser (expat) delivers for the same document.
//
// It reports no error of its own. Anything it does not fully handle and every malformation it sees
// (a document type declaration, another encoding, an unknown entity, broken UTF-8, a non-ASCII
// name, a mismatched or missing end tag, a duplicate attribute, an unbound prefix, ...) ends the
// parse with refused(): the caller then parses the document again from its start with expat
// (xml_expat.hpp), which gives the verdict and the error text. Events delivered before a refusal are the ones
// expat would have delivered up to that point.
//
// A handler may bring a scanner (XmlScanner) for the content of elements it knows by heart, such as
// a worksheet's rows: inside those elements the tokenizer offers it the input first, and it takes
// whole constructs that it fully handles, updating its handler as their events would have, and
// leaves everything else to the tokenizer.
//
// Memory stays constant in the document size: a token cut by a chunk boundary is carried over to
// the next chunk, and only a token longer than a chunk (a long comment, attribute or CDATA section)
// grows the carry buffer, to about its own size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/xml_events.hpp"
#include "workbook/xml_fast_scope.hpp"

namespace corvane::wb {

class FastXmlParser;

inline constexpr int kNoLane = -1;

class XmlScanner {
public:
    enum class Result : std::uint8_t {
        Done,  // p is past what was taken, maybe nothing; the tokenizer goes on from there
        More,  // a construct that the scanner would take is cut short by the end of the input
        Stop,  // the handler ended the parse
    };
    // Whether (and as which lane) the scanner reads the content of this element, which the tokenizer
    // has just opened and handed to the handler's on_start.
    virtual int lane(const XmlName& element) = 0;
    // Reads what it fully handles from p within the content of an element of `lane` and moves p
    // past it. Whatever it leaves, and only that, the tokenizer reads, with events.
    virtual Result scan(FastXmlParser& parser, int lane, const char*& p, const char* end, bool last) = 0;

protected:
    ~XmlScanner() = default;
};

class FastXmlParser final : XmlStopTarget {
public:
    FastXmlParser(std::span<const XmlNamespace> namespaces, XmlHandler& handler);
    ~FastXmlParser();
    FastXmlParser(const FastXmlParser&) = delete;
    FastXmlParser& operator=(const FastXmlParser&) = delete;

    // Feeds the next piece of the document; `last` ends it. False once the parse has ended: the
    // handler stopped it (aborted(), finished_early()) or the document was handed back (refused()).
    bool feed(std::string_view chunk, bool last);

    bool refused() const { return refusal_ != nullptr; }
    // What made the parser hand the document back, for diagnostics; null unless refused().
    const char* refusal() const { return refusal_; }
    bool finished_early() const { return finished_early_; }
    // The handler ended the parse with abort(); error() is its message.
    bool aborted() const { return aborted_; }
    // A token was longer than kMaxXmlToken: the document counts as malformed, error() says why.
    bool too_long() const { return too_long_; }
    const std::string& error() const { return error_.text; }
    // The handler's kind after an abort, Limit for a token too long.
    WorkbookErrorKind error_kind() const { return error_.kind; }
    // The bytes held over for the next chunk (capacity), for checks on memory use.
    std::size_t carried() const { return carry_.capacity(); }

    // For scanners: what an unprefixed name means here, whether a prefix is bound, and the element
    // stack, which keeps what a scanner opens so that the tokenizer can close it and the other way
    // round.
    int default_namespace() const { return scope_.default_id(); }
    bool prefix_bound(std::string_view prefix) const {
        return !xml_lex::same_text(prefix, "xmlns") && scope_.find(prefix) >= 0;
    }
    bool stopped() const { return stopped_; }
    // An unprefixed element without declarations, its start tag read by the scanner.
    void open_element(std::string_view name, int lane) {
        push_open(name, 0, scope_.size(), scope_.default_id(), lane);
    }
    // Whether the innermost open element is this unprefixed one, which the scanner may then close.
    bool open_is(std::string_view name) const {
        const OpenElement& top = open_.back();
        return open_.size() > 1 && top.bindings == scope_.size() &&
               xml_lex::same_text(std::string_view(names_.data() + top.name_offset, top.name_size), name);
    }
    void close_element() {
        names_size_ = open_.back().name_offset;
        open_.pop_back();
    }

private:
    enum class Phase : std::uint8_t { Start, Prolog, Content, Epilog };
    enum class Step : std::uint8_t { Done, More, Stop };

    struct OpenElement {
        std::size_t name_offset;  // the qualified name, into names_
        std::size_t name_size;
        std::size_t local_offset;  // within the name
        std::size_t bindings;      // scope_.size() before its declarations
        int ns;
        int lane;  // the scanner's, or kNoLane
    };
    struct RawAttribute {
        const char* name;
        std::size_t name_size;
        std::size_t colon;  // position of the prefix's ':' in the name, 0 for none
        const char* value;  // null: the normalised value is at value_offset in values_
        std::size_t value_offset;
        std::size_t value_size;
        int binding;  // the scope's index of its prefix's binding; -1 unprefixed, kDeclaration
    };
    static constexpr int kDeclaration = -2;

    void stop(WorkbookError error, bool early) override;
    bool ended() const { return stopped_ || refusal_ != nullptr; }
    Step refuse(const char* why) {
        refusal_ = why;
        return Step::Stop;
    }

    bool finish_carry(std::string_view& chunk, bool last);
    std::size_t run(const char* data, std::size_t size, bool last);
    Step start(const char*& p, const char* end, bool last);
    Step misc(const char*& p, const char* end);
    Step content(const char*& p, const char* end, bool last);
    Step xml_declaration(const char*& p, const char* end);
    Step start_tag(const char*& p, const char* end);
    Step end_tag(const char*& p, const char* end);
    Step comment(const char*& p, const char* end);
    Step processing_instruction(const char*& p, const char* end);
    Step cdata(const char*& p, const char* end);
    Step read_name(const char*& q, const char* end, std::size_t& colon);
    Step decode_reference(const char*& p, const char* end, char* out, std::size_t& size);
    Step attribute_value(const char*& q, const char* end, RawAttribute& out);
    Step normalised_value(const char*& q, const char* end, RawAttribute& out, const char* begin, char quote);
    std::string_view value_of(const RawAttribute& a) const;
    Step bind(std::size_t count);
    bool resolve_attributes(std::size_t count, std::size_t& reported);
    Step declare(const RawAttribute& a, std::string_view value);
    Step text(std::string_view s);
    void push_open(std::string_view qname, std::size_t local_offset, std::size_t bindings, int ns, int lane);

    XmlHandler& handler_;
    XmlScanner* scanner_;
    Phase phase_ = Phase::Start;

    std::string carry_;  // the unconsumed end of the previous chunks
    bool too_long_ = false;
    std::size_t retry_size_ = 0;  // a carried token that did not fit waits for this much input

    XmlNamespaceScope scope_;
    std::vector<OpenElement> open_;  // the element stack
    std::string names_;              // the open elements' qualified names, names_size_ bytes of it
    std::size_t names_size_ = 0;

    // More attributes than this on one tag are left to expat.
    static constexpr std::size_t kMaxAttributes = 256;
    std::vector<RawAttribute> raw_attributes_;  // reused from tag to tag, grown by doubling
    std::vector<XmlAttribute> attributes_;
    std::string values_;  // normalised attribute values of the tag at hand

    const char* refusal_ = nullptr;
    bool stopped_ = false;
    bool finished_early_ = false;
    bool aborted_ = false;
    WorkbookError error_;
};

}  // namespace corvane::wb
