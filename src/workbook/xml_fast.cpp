/*
 * A hand-written XML tokenizer that is fed a part in chunks and sends the same handler events as
 * expat. feed passes any token left unfinished by the previous chunk to finish_carry, then sends
 * the rest of the chunk to run. run picks a step function by phase_ (Start, Prolog, Content,
 * Epilog). Each step moves a pointer past whole tokens only and returns Done, More (wait for
 * bytes, keep the tail in carry_) or Stop. Start tags resolve prefixes through scope_; open_ and
 * names_ keep open elements so end tags can be matched and their bindings popped. Every fault goes
 * through refuse with a text.
 */
#include "workbook/xml_fast.hpp"

#include <algorithm>
#include <cstring>

namespace corvane::wb {

using namespace xml_lex;

// scanner_ is taken from the handler once, for the whole parse. raw_attributes_ and attributes_
// start with eight slots and grow together in start_tag. attach lets the handler's abort and
// finish_early reach stop.
FastXmlParser::FastXmlParser(std::span<const XmlNamespace> namespaces, XmlHandler& handler)
    : handler_(handler), scanner_(handler.scanner()), scope_(namespaces), raw_attributes_(8), attributes_(8) {
    attach(handler);
}

// Clears the handler's link to this parser, so a later abort or finish_early on the same handler
// calls nothing.
FastXmlParser::~FastXmlParser() {
    detach(handler_);
}

// The first call wins. No parser sits underneath to halt, so stop only records the outcome: the
// step functions check stopped_ after each event they send and return Step::Stop.
void FastXmlParser::stop(WorkbookError error, bool early) {
    if (stopped_) return;
    stopped_ = true;
    finished_early_ = early;
    aborted_ = !early;
    error_ = std::move(error);
}

// A token left over from the previous chunk is finished first. Only when it is gone does the rest
// of the chunk go to run, read where it lies. The unused tail is copied into carry_ for the next
// call. Example: "<a>x</" with more to come: end_tag cannot yet see past "</", so "</" is carried.
bool FastXmlParser::feed(std::string_view chunk, bool last) {
    if (ended()) return false;
    if (!carry_.empty() && !finish_carry(chunk, last)) return false;
    if (carry_.empty()) {
        const std::size_t used = run(chunk.data(), chunk.size(), last);
        if (ended()) return false;
        if (used < chunk.size()) carry_.assign(chunk.substr(used));
    }
    // On the last chunk the root element must be closed and nothing may be carried. Otherwise the
    // document is cut short.
    if (last && (phase_ != Phase::Epilog || !carry_.empty())) {
        refuse("the document ends before its root element is complete");
        return false;
    }
    return true;
}

// Returns false only when the parse ended. On true, chunk has been advanced past the bytes the
// carry used.
bool FastXmlParser::finish_carry(std::string_view& chunk, bool last) {
    // The carried token is completed with as few bytes of the chunk as it needs, so that the chunk
    // itself is read in place, not copied. A token that still does not fit is tried again only
    // once the carry has grown by a quarter: a long token is scanned a few times over, not once
    // per chunk, and the carry holds little more than the token.
    while (!carry_.empty()) {
        // Nothing to add until the next feed. On the last feed an empty chunk still goes on, so
        // the carry is run with last set.
        if (chunk.empty() && !last) return true;
        const std::size_t old = carry_.size();
        // The carry grows by its own size, or by at least 256 bytes. Example: a 10-byte carry and
        // a 4096-byte chunk take 256 bytes.
        const std::size_t take = std::min(chunk.size(), std::max<std::size_t>(old, 256));
        const std::size_t need = old + take;
        // After a failed run, the reservation jumps straight to retry_size_, so the buffer does
        // not grow bit by bit toward it.
        if (need > carry_.capacity()) carry_.reserve(std::max(need, retry_size_));
        carry_.append(chunk.data(), take);
        chunk.remove_prefix(take);
        // Not handed to expat, which would take minutes to rescan the token chunk after chunk.
        if (carry_.size() > kMaxXmlToken) {
            too_long_ = true;
            stop(xml_token_too_long(), false);
            aborted_ = false;  // a fault of the document, as expat would report it
            return false;
        }
        // run may treat the input as ended only when the chunk is used up on the last feed.
        // Otherwise a token cut at the end of the carry would be refused as truncated.
        const bool final = last && chunk.empty();
        // Still below the retry size: take more bytes without scanning again.
        if (!final && carry_.size() < retry_size_) continue;
        const std::size_t used = run(carry_.data(), carry_.size(), final);
        if (ended()) return false;
        // run got past every byte held before this round, so the rest of the carry is the tail of
        // what was just taken. That tail lies right before chunk's data. Moving chunk back over it
        // lets feed read those bytes in place.
        if (used >= old) {
            // What was taken but not used goes back to the chunk.
            const std::size_t back = carry_.size() - used;
            chunk = std::string_view(chunk.data() - back, chunk.size() + back);
            carry_.clear();
            retry_size_ = 0;
            return true;
        }
        carry_.erase(0, used);
        // No progress at all means the token is still incomplete, so wait until the carry is a
        // quarter larger. Example: 1000 bytes unused gives 1250. Any progress means the next round
        // scans at once.
        retry_size_ = used == 0 ? carry_.size() + carry_.size() / 4 : 0;
        // On the final round whatever is left stays carried, and feed's last check reports it.
        if (final) return true;
    }
    return true;
}

// Returns how many bytes were consumed. That is where the first unfinished token starts, so the
// caller carries from there. On the last data, a step asking for more bytes means the document
// stops inside a token.
std::size_t FastXmlParser::run(const char* data, std::size_t size, bool last) {
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        Step step = Step::Done;
        switch (phase_) {
            case Phase::Start:
                step = start(p, end, last);
                break;
            case Phase::Prolog:
            case Phase::Epilog:
                step = misc(p, end);
                break;
            case Phase::Content:
                step = content(p, end, last);
                break;
        }
        if (step == Step::Stop) break;
        if (step == Step::More) {
            if (last) refuse("the document ends inside a token");
            break;
        }
    }
    return static_cast<std::size_t>(p - data);
}

// p is not moved until this returns Done. So when more bytes are needed, the byte-order mark is
// looked at again with the next data.
FastXmlParser::Step FastXmlParser::start(const char*& p, const char* end, bool last) {
    // A byte-order mark, then the XML declaration, which must come first.
    const char* q = p;
    // One or two bytes starting with 0xEF may be the start of a split byte-order mark.
    if (end - q < 3 && static_cast<unsigned char>(*q) == 0xEF && !last) return Step::More;
    if (end - q >= 3 && std::memcmp(q, "\xEF\xBB\xBF", 3) == 0) q += 3;
    // Six bytes are needed to tell "<?xml " from a processing instruction whose target only begins
    // with "xml", such as "<?xml-stylesheet".
    if (end - q < 6 && !last) return Step::More;
    if (end - q >= 6 && std::memcmp(q, "<?xml", 5) == 0 && is_space(q[5])) {
        if (const Step s = xml_declaration(q, end); s != Step::Done) return s;
    }
    p = q;
    phase_ = Phase::Prolog;
    return Step::Done;
}

// The declaration must close within about 200 bytes of "<?xml". Without "?>" in the data so far it
// waits for more. Any form beyond the plain one is refused.
FastXmlParser::Step FastXmlParser::xml_declaration(const char*& p, const char* end) {
    // <?xml version="1.0" (encoding="UTF-8")? (standalone="yes"|"no")? ?>, nothing else.
    const char* q = p + 5;
    const char* close = nullptr;
    for (const char* s = q; s + 1 < end; ++s) {
        if (s[0] == '?' && s[1] == '>') {
            close = s;
            break;
        }
        if (s - p > 200) return refuse("an XML declaration that is not the plain one");
    }
    if (close == nullptr) return Step::More;
    const std::string_view rest(q, static_cast<std::size_t>(close - q));
    std::size_t i = 0;
    auto space = [&] {
        const std::size_t from = i;
        while (i < rest.size() && is_space(rest[i])) ++i;
        return i > from;
    };
    // name = "value"; on failure nothing is consumed, so what follows cannot pass for the rest.
    auto pseudo_attribute = [&](std::string_view name, std::string_view& value) {
        const std::size_t from = i;
        auto fail = [&] {
            i = from;
            return false;
        };
        if (rest.substr(i, name.size()) != name) return fail();
        i += name.size();
        space();
        if (i >= rest.size() || rest[i] != '=') return fail();
        ++i;
        space();
        if (i >= rest.size() || (rest[i] != '"' && rest[i] != '\'')) return fail();
        const char quote = rest[i++];
        const std::size_t close_quote = rest.find(quote, i);
        if (close_quote == std::string_view::npos) return fail();
        value = rest.substr(i, close_quote - i);
        i = close_quote + 1;
        return true;
    };
    auto lower_equals = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k) {
            char c = a[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != b[k]) return false;
        }
        return true;
    };
    std::string_view value;
    // version must come first, after white space, and be exactly "1.0".
    if (!space() || !pseudo_attribute("version", value) || value != "1.0") {
        return refuse("an XML declaration that is not the plain one");
    }
    // spaced says whether white space came before the next pseudo-attribute. Example:
    // 'version="1.0"encoding="UTF-8"' matches nothing more and is refused by the final check.
    bool spaced = space();
    if (spaced && pseudo_attribute("encoding", value)) {
        // The encoding is compared without regard to case: "UTF-8" passes, "utf8" does not.
        if (!lower_equals(value, "utf-8")) return refuse("an encoding other than UTF-8");
        spaced = space();
    }
    if (spaced && pseudo_attribute("standalone", value)) {
        if (value != "yes" && value != "no") return refuse("an XML declaration that is not the plain one");
        space();
    }
    // Anything left over, such as an unknown pseudo-attribute or a wrong order, is refused.
    if (i != rest.size()) return refuse("an XML declaration that is not the plain one");
    p = close + 2;
    return Step::Done;
}

// A start tag found in the Prolog moves the phase to Content. It returns at once, so run sends the
// remaining bytes to content. In the Epilog only white space, comments and processing instructions
// pass.
FastXmlParser::Step FastXmlParser::misc(const char*& p, const char* end) {
    // Before and after the root element: white space, comments and processing instructions.
    while (p < end) {
        if (is_space(*p)) {
            ++p;
            continue;
        }
        if (*p != '<') return refuse("text outside the root element");
        if (end - p < 2) return Step::More;
        Step s = Step::Done;
        if (p[1] == '?') {
            s = processing_instruction(p, end);
        } else if (p[1] == '!') {
            if (end - p < 4) return Step::More;
            // In the Prolog, "<!" that does not begin a comment is taken as a document type
            // declaration.
            if (std::memcmp(p, "<!--", 4) != 0) return refuse("a document type declaration");
            s = comment(p, end);
        } else if (phase_ == Phase::Prolog) {
            s = start_tag(p, end);
            if (s == Step::Done && phase_ == Phase::Content) return Step::Done;
        } else {
            return refuse("markup after the root element");
        }
        if (s != Step::Done) return s;
    }
    return Step::Done;
}

// Empty pieces are never sent. The result tells the caller whether the handler stopped the parse
// inside on_text.
FastXmlParser::Step FastXmlParser::text(std::string_view s) {
    if (s.empty()) return Step::Done;
    handler_.on_text(s);
    return stopped_ ? Step::Stop : Step::Done;
}

// Plain bytes build up into one run, and the run goes out through flush before any byte that needs
// handling. So one stretch of text can reach the handler in several pieces. flush always comes
// before a More, because run counts everything before p as consumed. Unsent text would otherwise
// be lost.
FastXmlParser::Step FastXmlParser::content(const char*& p, const char* end, bool last) {
    const char* run = p;  // the start of the text not yet handed on
    auto flush = [&] {
        const Step s = text(std::string_view(run, static_cast<std::size_t>(p - run)));
        run = p;
        return s;
    };
    while (p < end) {
        const std::uint8_t cls = kTextClass[static_cast<unsigned char>(*p)];
        if (cls == kPlain) {
            ++p;
            continue;
        }
        switch (cls) {
            case kLess: {
                if (flush() == Step::Stop) return Step::Stop;
                // When the innermost open element has a lane, the handler's scanner may read the
                // following markup itself. If it moved p, go on from there. If it did not, the tag
                // is parsed here as usual. open_ is never empty in the Content phase.
                if (const int lane = open_.back().lane; lane != kNoLane) {
                    const char* from = p;
                    switch (scanner_->scan(*this, lane, p, end, last)) {
                        case XmlScanner::Result::Done:
                            break;
                        case XmlScanner::Result::More:
                            return Step::More;
                        case XmlScanner::Result::Stop:
                            return Step::Stop;
                    }
                    if (p != from) {
                        run = p;
                        continue;
                    }
                }
                if (end - p < 2) return Step::More;
                Step s = Step::Done;
                switch (p[1]) {
                    case '/':
                        s = end_tag(p, end);
                        break;
                    case '?':
                        s = processing_instruction(p, end);
                        break;
                    case '!':
                        if (end - p < 4) return Step::More;
                        if (std::memcmp(p, "<!--", 4) == 0) {
                            s = comment(p, end);
                        } else if (end - p < 9) {
                            // Fewer than nine bytes: wait if they could still become "<![CDATA[",
                            // otherwise refuse.
                            return std::memcmp(p, "<![CDATA[", static_cast<std::size_t>(end - p)) == 0
                                       ? Step::More
                                       : refuse("a declaration inside the root element");
                        } else if (std::memcmp(p, "<![CDATA[", 9) == 0) {
                            s = cdata(p, end);
                        } else {
                            return refuse("a declaration inside the root element");
                        }
                        break;
                    default:
                        s = start_tag(p, end);
                        break;
                }
                if (s != Step::Done) return s;
                run = p;
                // The root element just closed: return, so run sends the rest to misc in the
                // Epilog phase.
                if (phase_ != Phase::Content) return Step::Done;
                break;
            }
            case kAmp: {
                if (flush() == Step::Stop) return Step::Stop;
                // Room for four bytes, enough for the one UTF-8 character a reference decodes to.
                char buf[4];
                std::size_t n = 0;
                if (const Step s = decode_reference(p, end, buf, n); s != Step::Done) return s;
                run = p;
                if (text(std::string_view(buf, n)) == Step::Stop) return Step::Stop;
                break;
            }
            case kCr:
                if (flush() == Step::Stop) return Step::Stop;
                // A CR at the end of the data waits for the next byte. This keeps a CR LF split
                // across chunks from becoming two line ends.
                if (end - p < 2 && !last) return Step::More;
                p += (end - p >= 2 && p[1] == '\n') ? 2 : 1;
                run = p;
                if (text("\n") == Step::Stop) return Step::Stop;
                break;
            case kBracket:
                // Too few bytes to rule out "]]>": wait, unless the input has ended, in which case
                // the bracket is plain text.
                if (end - p < 3) {
                    if (!last) {
                        if (flush() == Step::Stop) return Step::Stop;
                        return Step::More;
                    }
                } else if (p[1] == ']' && p[2] == '>') {
                    return refuse("\"]]>\" in text");
                }
                ++p;
                break;
            case kHigh: {
                // Used here as follows: a positive result is the length of a valid sequence, a
                // negative one a sequence cut off by the end of the data, and zero an invalid one.
                const int n = utf8_sequence(p, end);
                if (n > 0) {
                    p += n;
                    break;
                }
                if (n < 0 && !last) {
                    if (flush() == Step::Stop) return Step::Stop;
                    return Step::More;
                }
                return refuse("text that is not UTF-8");
            }
            default:
                return refuse("a character that XML does not allow");
        }
    }
    return flush();
}

// Maps the three outcomes of reference onto Step. A reference cut off by the end of the data waits
// for more.
FastXmlParser::Step FastXmlParser::decode_reference(const char*& p, const char* end, char* out,
                                                    std::size_t& size) {
    switch (reference(p, end, out, size)) {
        case Ref::Ok:
            return Step::Done;
        case Ref::More:
            return Step::More;
        case Ref::Bad:
            break;
    }
    return refuse("an unknown entity or a bad character reference");
}

// Most values need no normalising, so they are used as they stand in the input. The first byte
// that needs work hands the value to normalised_value. The other quote character counts as plain.
// Without a closing quote the whole tag waits for more data.
FastXmlParser::Step FastXmlParser::attribute_value(const char*& q, const char* end, RawAttribute& out) {
    // Most values hold nothing to normalise and are handed on where they stand.
    const char quote = *q;
    const char* begin = ++q;
    for (; q < end; ++q) {
        const std::uint8_t cls = kAttributeClass[static_cast<unsigned char>(*q)];
        if (cls == kPlain) continue;
        if (cls != kQuote) return normalised_value(q, end, out, begin, quote);
        if (*q != quote) continue;
        out.value = begin;
        out.value_size = static_cast<std::size_t>(q - begin);
        ++q;
        return Step::Done;
    }
    return Step::More;
}

// The value is stored by offset into values_, because values_ may reallocate while later values
// are added. A null value pointer tells value_of to read from values_. values_ is cleared at each
// start tag, so a tag read again after More rebuilds its values from the start.
FastXmlParser::Step FastXmlParser::normalised_value(const char*& q, const char* end, RawAttribute& out,
                                                    const char* begin, char quote) {
    // The value is built in values_ from `begin`; q is at the first byte that needs a closer look.
    out.value_offset = values_.size();
    const char* run = begin;
    auto copy_run = [&] { values_.append(run, static_cast<std::size_t>(q - run)); };
    for (;;) {
        if (q == end) return Step::More;
        const std::uint8_t cls = kAttributeClass[static_cast<unsigned char>(*q)];
        if (cls == kPlain) {
            ++q;
            continue;
        }
        switch (cls) {
            case kQuote:
                if (*q != quote) {
                    ++q;
                    continue;
                }
                copy_run();
                out.value = nullptr;
                out.value_size = values_.size() - out.value_offset;
                ++q;
                return Step::Done;
            case kSpace:
                // Line ends are normalised first, so CR LF becomes one space.
                if (*q == '\r' && q + 1 == end) return Step::More;
                copy_run();
                values_ += ' ';
                q += (*q == '\r' && q[1] == '\n') ? 2 : 1;
                run = q;
                continue;
            case kAmp: {
                copy_run();
                char buf[4];
                std::size_t n = 0;
                if (const Step s = decode_reference(q, end, buf, n); s != Step::Done) return s;
                values_.append(buf, n);
                run = q;
                continue;
            }
            case kHigh: {
                const int n = utf8_sequence(q, end);
                if (n < 0) return Step::More;
                if (n == 0) return refuse("an attribute value that is not UTF-8");
                q += n;
                continue;
            }
            case kLess:
                return refuse("'<' in an attribute value");
            default:
                return refuse("a character that XML does not allow");
        }
    }
}

// An "xmlns:p" declaration binds the prefix after the colon. A bare "xmlns" leaves the prefix
// empty, which sets the default namespace. scope_.declare returns the reason for a refusal, or
// null.
FastXmlParser::Step FastXmlParser::declare(const RawAttribute& a, std::string_view uri) {
    std::string_view prefix;
    if (a.colon != 0) prefix = std::string_view(a.name + a.colon + 1, a.name_size - a.colon - 1);
    if (const char* why = scope_.declare(prefix, uri)) return refuse(why);
    return Step::Done;
}

// qualified_name sets colon to where the colon falls; zero means no prefix.
inline FastXmlParser::Step FastXmlParser::read_name(const char*& q, const char* end, std::size_t& colon) {
    switch (qualified_name(q, end, colon)) {
        case Name::Ok:
            return Step::Done;
        case Name::More:
            return Step::More;
        case Name::Bad:
            break;
    }
    return refuse("a name that is not a plain ASCII qualified name");
}

// Nothing is sent and p is not moved until the whole tag has been read. A More therefore restarts
// from "<" with more data.
FastXmlParser::Step FastXmlParser::start_tag(const char*& p, const char* end) {
    const char* q = p + 1;
    std::size_t colon = 0;
    if (const Step s = read_name(q, end, colon); s != Step::Done) return s;
    const std::string_view qname(p + 1, static_cast<std::size_t>(q - (p + 1)));

    std::size_t count = 0;  // attributes of this tag, in raw_attributes_
    bool plain = true;      // no declaration and no prefixed attribute among them
    values_.clear();
    bool empty = false;
    for (;;) {
        if (q == end) return Step::More;
        const bool spaced = is_space(*q);
        // When skip_space runs out of data, the tag waits for more.
        if (spaced && !skip_space(++q, end)) return Step::More;
        if (*q == '>') {
            ++q;
            break;
        }
        if (*q == '/') {
            if (q + 1 == end) return Step::More;
            if (q[1] != '>') return refuse("a malformed start tag");
            q += 2;
            empty = true;
            break;
        }
        // Each attribute must follow white space. Example: '<a b="1"c="2">' is refused.
        if (!spaced) return refuse("a malformed start tag");
        if (count == raw_attributes_.size()) {
            // Both attribute arrays double together, up to kMaxAttributes.
            if (count == kMaxAttributes) return refuse("too many attributes");
            raw_attributes_.resize(2 * count);
            attributes_.resize(2 * count);
        }
        RawAttribute& a = raw_attributes_[count];
        a.name = q;
        if (const Step s = read_name(q, end, a.colon); s != Step::Done) return s;
        a.name_size = static_cast<std::size_t>(q - a.name);
        a.binding = -1;
        // A prefixed name or a bare xmlns sends the tag down the namespace path. Otherwise every
        // attribute is unqualified and no lookups are needed.
        if (a.colon != 0 || (a.name_size == 5 && same_text({a.name, 5}, "xmlns"))) plain = false;
        // Usually name="value" without spaces, so the byte at hand is checked before any skipping.
        if (*q != '=') {
            if (!skip_space(q, end)) return Step::More;
            if (*q != '=') return refuse("a malformed start tag");
        }
        if (++q == end) return Step::More;
        if (*q != '"' && *q != '\'') {
            if (!skip_space(q, end)) return Step::More;
            if (*q != '"' && *q != '\'') return refuse("a malformed start tag");
        }
        if (const Step s = attribute_value(q, end, a); s != Step::Done) return s;
        ++count;
    }
    for (std::size_t i = 1; i < count; ++i) {
        const RawAttribute& a = raw_attributes_[i];
        for (std::size_t j = 0; j < i; ++j) {
            const RawAttribute& o = raw_attributes_[j];
            // Identical raw names are compared here; the first byte is checked first because it is
            // cheap. The same local name reached through two prefixes is caught in
            // resolve_attributes.
            if (o.name[0] == a.name[0] && same_text({o.name, o.name_size}, {a.name, a.name_size})) {
                return refuse("a duplicate attribute");
            }
        }
    }

    // The scope size before this tag's declarations. The end tag or a failure pops back to it.
    const std::size_t bindings_before = scope_.size();
    if (!plain && bind(count) == Step::Stop) return Step::Stop;
    XmlName element{scope_.default_id(), qname};
    std::size_t local_offset = 0;
    if (colon != 0) {
        const std::string_view prefix = qname.substr(0, colon);
        // The element itself may not use the prefix xmlns. Such a name and an unbound prefix are
        // both refused, after this tag's bindings are undone.
        const int b = prefix == "xmlns" ? -1 : scope_.find(prefix);
        if (b < 0) {
            scope_.pop(bindings_before);
            return refuse("an unbound or reserved element prefix");
        }
        local_offset = colon + 1;
        element = {scope_.id(b), qname.substr(local_offset)};
    }
    std::size_t reported = 0;
    if (plain) {
        for (std::size_t i = 0; i < count; ++i) {
            const RawAttribute& a = raw_attributes_[i];
            attributes_[i] = {{kNoNamespace, {a.name, a.name_size}}, value_of(a)};
        }
        reported = count;
    } else if (!resolve_attributes(count, reported)) {
        scope_.pop(bindings_before);
        return Step::Stop;
    }

    p = q;
    handler_.on_start(element, XmlAttributes(std::span(attributes_.data(), reported)));
    if (empty) {
        // expat hands on both events of an empty element, even when the first one stopped it.
        handler_.on_end(element);
        scope_.pop(bindings_before);
        if (stopped_) return Step::Stop;
        // An empty root element goes straight to the Epilog.
        phase_ = open_.empty() ? Phase::Epilog : Phase::Content;
        return Step::Done;
    }
    // The lane for this element's children. It is not asked for once the handler has stopped the
    // parse.
    const int lane = scanner_ != nullptr && !stopped_ ? scanner_->lane(element) : kNoLane;
    push_open(qname, local_offset, bindings_before, element.ns, lane);
    phase_ = Phase::Content;
    return stopped_ ? Step::Stop : Step::Done;
}

void FastXmlParser::push_open(std::string_view qname, std::size_t local_offset, std::size_t bindings, int ns,
                              int lane) {
    // The qualified name is copied into names_, because the bytes it points to may belong to a
    // chunk that is gone by the time the end tag arrives. names_size_ works as a stack top, which
    // end_tag resets. The buffer grows to twice the size needed.
    open_.push_back({names_size_, qname.size(), local_offset, bindings, ns, lane});
    if (names_size_ + qname.size() > names_.size()) names_.resize(2 * (names_size_ + qname.size()));
    char* to = names_.data() + names_size_;
    for (const char c : qname) *to++ = c;
    names_size_ += qname.size();
}

std::string_view FastXmlParser::value_of(const RawAttribute& a) const {
    if (a.value != nullptr) return {a.value, a.value_size};
    return std::string_view(values_).substr(a.value_offset, a.value_size);
}

// Declarations are bound before anything else, since the element and attribute names of the same
// tag are resolved through them. They are marked kDeclaration, so they are not reported as
// attributes. On a refused declaration, whatever this tag bound is popped again.
FastXmlParser::Step FastXmlParser::bind(std::size_t count) {
    // Declarations first, as they apply to the tag's own names.
    const std::size_t bindings_before = scope_.size();
    for (std::size_t i = 0; i < count; ++i) {
        RawAttribute& a = raw_attributes_[i];
        const std::string_view an(a.name, a.name_size);
        if (an != "xmlns" && !(a.colon == 5 && an.starts_with("xmlns"))) continue;
        a.binding = kDeclaration;
        if (declare(a, value_of(a)) == Step::Stop) {
            scope_.pop(bindings_before);
            return Step::Stop;
        }
    }
    return Step::Done;
}

// Unprefixed attributes get no namespace, not the default one. Each prefixed attribute keeps its
// binding index, so later ones can be compared against it.
bool FastXmlParser::resolve_attributes(std::size_t count, std::size_t& reported) {
    for (std::size_t i = 0; i < count; ++i) {
        RawAttribute& a = raw_attributes_[i];
        if (a.binding == kDeclaration) continue;
        const std::string_view an(a.name, a.name_size);
        if (a.colon == 0) {
            attributes_[reported++] = {{kNoNamespace, an}, value_of(a)};
            continue;
        }
        const int b = scope_.find(an.substr(0, a.colon));
        if (b < 0) {
            refuse("an unbound prefix");
            return false;
        }
        a.binding = b;
        const std::string_view local = an.substr(a.colon + 1);
        // Two prefixes for one namespace make two names for one attribute.
        for (std::size_t j = 0; j < i; ++j) {
            const RawAttribute& o = raw_attributes_[j];
            if (o.binding < 0 || o.binding == b) continue;
            if (same_text(std::string_view(o.name + o.colon + 1, o.name_size - o.colon - 1), local) &&
                scope_.uri(o.binding) == scope_.uri(b)) {
                refuse("a duplicate attribute");
                return false;
            }
        }
        attributes_[reported++] = {{scope_.id(b), local}, value_of(a)};
    }
    return true;
}

FastXmlParser::Step FastXmlParser::end_tag(const char*& p, const char* end) {
    // Only the open element's own name can follow "</": its bytes are compared as they stand, and
    // anything else there (another name, a longer one, no name) is a fault for expat too.
    if (open_.empty()) return refuse("an end tag without a start tag");
    const OpenElement& top = open_.back();
    const char* q = p + 2;
    // It waits until one byte past the name is present, so the byte after the name can be checked.
    if (static_cast<std::size_t>(end - q) <= top.name_size) return Step::More;
    const std::string_view qname(q, top.name_size);
    if (!same_text(std::string_view(names_.data() + top.name_offset, top.name_size), qname)) {
        return refuse("an end tag that does not match its start tag");
    }
    q += top.name_size;
    // A longer name such as "</ab>" for an open "a" fails here, because the byte after the name is
    // neither '>' nor white space.
    if (*q != '>') {
        if (!is_space(*q)) return refuse("an end tag that does not match its start tag");
        if (!skip_space(q, end)) return Step::More;
        if (*q != '>') return refuse("a malformed end tag");
    }
    p = q + 1;
    const XmlName name{top.ns, qname.substr(top.local_offset)};
    const std::size_t bindings = top.bindings;
    // The element is popped before on_end. Its bindings stay until after on_end, so both parsers
    // pop at the same point after the event.
    names_size_ = top.name_offset;
    open_.pop_back();
    handler_.on_end(name);
    scope_.pop(bindings);
    if (stopped_) return Step::Stop;
    if (open_.empty()) phase_ = Phase::Epilog;
    return Step::Done;
}

FastXmlParser::Step FastXmlParser::comment(const char*& p, const char* end) {
    // p is at "<!--"; "--" may appear only in the closing "-->".
    const char* close = nullptr;
    // scan_markup stops at the first "--". It must be the closing "-->". Example: "<!-- a -- b
    // -->" is refused.
    switch (scan_markup(p + 4, end, "--", close)) {
        case Scan::Found:
            break;
        case Scan::More:
            return Step::More;
        case Scan::Bad:
            return refuse("a comment that is not UTF-8 text");
    }
    if (end - close < 3) return Step::More;
    if (close[2] != '>') return refuse("\"--\" inside a comment");
    p = close + 3;
    return Step::Done;
}

FastXmlParser::Step FastXmlParser::processing_instruction(const char*& p, const char* end) {
    const char* q = p + 2;
    if (q == end) return Step::More;
    if (!name_start(*q)) return refuse("a processing instruction target that is not plain ASCII");
    while (++q < end && name_char(*q)) {
    }
    if (q == end) return Step::More;
    const std::string_view target(p + 2, static_cast<std::size_t>(q - (p + 2)));
    // The target "xml" in any mix of cases is kept for the declaration at the very start, so it is
    // refused here.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
        (target[2] | 0x20) == 'l') {
        return refuse("an XML declaration that is not at the start");
    }
    // The target must be followed by white space or "?". Example: "<?t?x" is refused.
    if (*q != '?' && !is_space(*q)) return refuse("a processing instruction target that is not plain ASCII");
    if (*q == '?' && q + 1 < end && q[1] != '>') return refuse("a malformed processing instruction");
    const char* close = nullptr;
    switch (scan_markup(q, end, "?>", close)) {
        case Scan::Found:
            p = close + 2;
            return Step::Done;
        case Scan::More:
            return Step::More;
        case Scan::Bad:
            break;
    }
    return refuse("a processing instruction that is not UTF-8 text");
}

FastXmlParser::Step FastXmlParser::cdata(const char*& p, const char* end) {
    // p is at "<![CDATA["; the section is handed on once it is whole.
    const char* q = p + 9;
    const char* close = nullptr;
    switch (scan_markup(q, end, "]]>", close)) {
        case Scan::Found:
            break;
        case Scan::More:
            return Step::More;
        case Scan::Bad:
            return refuse("a CDATA section that is not UTF-8 text");
    }
    // The section is sent only once its end is in the data, in pieces split at each line end.
    // Example: "a\r\nb" goes out as "a", "\n", "b".
    p = close + 3;
    // Line ends are normalised here too.
    const char* run = q;
    for (const char* s = q; s < close; ++s) {
        if (*s != '\r') continue;
        if (text(std::string_view(run, static_cast<std::size_t>(s - run))) == Step::Stop) return Step::Stop;
        if (text("\n") == Step::Stop) return Step::Stop;
        if (s + 1 < close && s[1] == '\n') ++s;
        run = s + 1;
    }
    return text(std::string_view(run, static_cast<std::size_t>(close - run)));
}

}  // namespace corvane::wb
