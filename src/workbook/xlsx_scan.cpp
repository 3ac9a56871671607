/*
 * Reads the two bulk parts of an .xlsx package, the shared-string table and a worksheet, along two
 * roads that end in the same handler state. One road is the tokenizer's events through on_start,
 * on_end and on_text. The other is an in-place scanner that scan_each runs over a chunk while the
 * handler is between items or between cells. The scanner's helpers read a start-tag name, its
 * attributes, character data and an end tag, and each answers Ok, Cut or Other. For any construct
 * that is not Ok, the input pointer stays at its '<', and leave either hands it to the events or
 * asks for more input. Both roads finish in add_item for strings and emit for cells, so limits,
 * budget and value rules apply in one place; in_si_, in_sheet_data_ and in_cell_ tell scan when it
 * may run.
 */
#include "workbook/xlsx_scan.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>

#include "workbook/xml_fast_lex.hpp"

namespace corvane::wb {

using namespace xml_lex;

namespace {

// A construct cut short this far from its start is left to the tokenizer rather than carried over to
// the next chunk: it streams long texts in pieces, where a scanner would hold them whole.
constexpr std::ptrdiff_t kMaxCarried = 4096;

// The lane that lane() returns for sst, sheetData and row, and that the sheet scanner passes to
// open_element for each non-empty row it opens; every other element gets kNoLane.
constexpr int kLane = 0;

// Plain pointers and sizes, so that a tag's attribute slots cost nothing to set up.
struct RawAttribute {
    // Points into the input chunk or a carried token, so an attribute is only good while that
    // buffer is.
    const char* name;
    const char* value;
    // The sizes fit in 32 bits because one attribute never spans more than the buffer a scanner
    // sees at once.
    std::uint32_t name_size;
    std::uint32_t value_size;
    // Offset of the prefix's colon within the name, as qualified_name reports it; 0 means
    // unprefixed, which find and the duplicate check both rely on.
    std::uint32_t colon;

    std::string_view name_text() const { return {name, name_size}; }
};

// Attributes past this many on one tag are left to the tokenizer.
constexpr std::size_t kMaxAttributes = 16;

// Reused for every tag: read_attributes resets count, and empty is only meaningful after it
// returned Ok.
struct Attributes {
    std::array<RawAttribute, kMaxAttributes> items;  // the first `count` are set
    std::size_t count = 0;
    bool empty = false;  // the tag ended in "/>"

    // The value of an unprefixed attribute, as the events find it.
    std::optional<std::string_view> find(std::string_view name) const {
        // A linear walk; read_attributes rejects duplicates, so at most one slot can match, and
        // prefixed attributes never do.
        for (std::size_t i = 0; i < count; ++i) {
            if (items[i].colon == 0 && same_text(items[i].name_text(), name)) {
                return std::string_view(items[i].value, items[i].value_size);
            }
        }
        return std::nullopt;
    }
};

// A qualified name at q as the scanner takes it: whole, cut by the end of the piece, or not for it.
ScanTag scan_name(const char*& q, const char* end, std::size_t& colon) {
    // A name that runs into the end of the piece is Cut, so more input may finish it; a malformed
    // name is Other, so the events report it.
    switch (qualified_name(q, end, colon)) {
        case Name::Ok:
            return ScanTag::Ok;
        case Name::More:
            return ScanTag::Cut;
        case Name::Bad:
            break;
    }
    return ScanTag::Other;
}

// The name of the start tag at p ('<'), unprefixed; q is left past it.
ScanTag start_name(const char* p, const char* end, const char*& q, std::string_view& name) {
    // Skips the '<'; a '<' that is the last byte of the piece is Cut, since its name is still to
    // come.
    q = p + 1;
    if (q == end) return ScanTag::Cut;
    std::size_t colon = 0;
    if (const ScanTag read = scan_name(q, end, colon); read != ScanTag::Ok) return read;
    // A prefixed element name needs namespace resolution, so the events take it.
    if (colon != 0) return ScanTag::Other;
    name = std::string_view(p + 1, static_cast<std::size_t>(q - (p + 1)));
    return ScanTag::Ok;
}

// The rest of a start tag from q (past its name): attributes whose values need no normalisation,
// without namespace declarations, prefixes bound, none twice. q is left past the tag.
ScanTag read_attributes(const FastXmlParser& parser, const char*& q, const char* end, Attributes& out) {
    // Each call starts with no attributes, whatever the last tag left in out.
    out.count = 0;
    for (;;) {
        if (q == end) return ScanTag::Cut;
        if (*q == '>') {
            ++q;
            out.empty = false;
            return ScanTag::Ok;
        }
        if (*q == '/') {
            if (q + 1 == end) return ScanTag::Cut;
            if (q[1] != '>') return ScanTag::Other;
            q += 2;
            out.empty = true;
            return ScanTag::Ok;
        }
        // XML requires white space between the name and an attribute and between attributes, so a
        // byte such as a letter right after a closing quote is Other.
        if (!is_space(*q)) return ScanTag::Other;
        // skip_space answers false when it reaches end, which makes the tag Cut.
        if (!skip_space(q, end)) return ScanTag::Cut;
        // White space before '>' or "/>" is allowed, and the loop goes round to read the tag's
        // end.
        if (*q == '>' || *q == '/') continue;
        // A seventeenth attribute hands the whole tag to the events rather than dropping any.
        if (out.count == kMaxAttributes) return ScanTag::Other;
        const char* name = q;
        std::size_t colon = 0;
        if (const ScanTag read = scan_name(q, end, colon); read != ScanTag::Ok) return read;
        const std::string_view n(name, static_cast<std::size_t>(q - name));
        // A prefixed name needs its prefix bound in the parser; an unprefixed name of exactly
        // "xmlns" is a default-namespace declaration, which the events must see.
        if (colon != 0 ? !parser.prefix_bound(n.substr(0, colon)) : same_text(n, "xmlns")) {
            return ScanTag::Other;
        }
        // White space is allowed on both sides of '=' and before the opening quote.
        if (*q != '=') {
            if (!skip_space(q, end)) return ScanTag::Cut;
            if (*q != '=') return ScanTag::Other;
        }
        if (++q == end) return ScanTag::Cut;
        if (*q != '"' && *q != '\'') {
            if (!skip_space(q, end)) return ScanTag::Cut;
            if (*q != '"' && *q != '\'') return ScanTag::Other;
        }
        // The opening quote fixes the closing one, so the other quote character inside the value
        // is plain data, as in title="it's".
        const char quote = *q++;
        const char* value = q;
        for (;; ++q) {
            if (q == end) return ScanTag::Cut;
            const std::uint8_t cls = kAttributeClass[static_cast<unsigned char>(*q)];
            if (cls == kPlain) continue;
            if (cls == kQuote) {
                if (*q == quote) break;
                continue;
            }
            if (cls != kHigh) return ScanTag::Other;  // '<', a reference, white space to normalise
            // utf8_sequence gives a negative count for a sequence cut by end, 0 for an invalid
            // one, and otherwise its length; q moves len - 1 because the loop's ++q adds the last
            // byte.
            const int len = utf8_sequence(q, end);
            if (len < 0) return ScanTag::Cut;
            if (len == 0) return ScanTag::Other;
            q += len - 1;
        }
        // The value excludes both quotes, and q then steps past the closing one.
        const std::string_view v(value, static_cast<std::size_t>(q - value));
        ++q;
        // The first test compares whole qualified names; the second compares the ":local" tails,
        // such as ":x" in "a:x" and "b:x", whenever both names are prefixed.
        for (std::size_t i = 0; i < out.count; ++i) {
            const RawAttribute& o = out.items[i];
            if (same_text(o.name_text(), n)) return ScanTag::Other;
            // Two prefixes may name one namespace, and so one attribute.
            if (colon != 0 && o.colon != 0 && same_text(o.name_text().substr(o.colon), n.substr(colon))) {
                return ScanTag::Other;
            }
        }
        // Both fit: a scanner sees no more than a chunk or a carried token at once.
        out.items[out.count++] = {n.data(), v.data(), static_cast<std::uint32_t>(n.size()),
                                  static_cast<std::uint32_t>(v.size()), static_cast<std::uint32_t>(colon)};
    }
}

// The end tag of the unprefixed element `name` at q; q is left past it.
ScanTag end_tag(const char*& q, const char* end, std::string_view name) {
    // The shortest form is "</" + name + ">", so "row" needs 6 bytes; fewer is Cut even if the
    // bytes present already differ.
    const auto need = static_cast<std::ptrdiff_t>(name.size() + 3);
    if (end - q < need) return ScanTag::Cut;
    // A longer name such as "</cx>" passes the memcmp for "c", and the check of the next byte
    // below turns it down.
    if (q[0] != '<' || q[1] != '/' || std::memcmp(q + 2, name.data(), name.size()) != 0)
        return ScanTag::Other;
    const char* r = q + 2 + name.size();
    if (*r != '>') {
        // Only white space may come between the name and '>', as in "</row  >".
        if (!is_space(*r)) return ScanTag::Other;
        if (!skip_space(r, end)) return ScanTag::Cut;
        if (*r != '>') return ScanTag::Other;
    }
    q = r + 1;
    return ScanTag::Ok;
}

// Character data from q up to the next '<', where q is left. `text` is the data as the events give
// it: in place when nothing in it needs decoding, else decoded into `scratch`.
ScanTag read_text(const char*& q, const char* end, std::string& scratch, std::string_view& text) {
    // run marks where the stretch not yet copied into scratch begins, and copied says whether text
    // will be scratch or a view of the input.
    const char* begin = q;
    const char* run = q;
    bool copied = false;
    for (;;) {
        // Character data is only whole once its following '<' is seen, so reaching end is always
        // Cut.
        if (q == end) return ScanTag::Cut;
        const std::uint8_t cls = kTextClass[static_cast<unsigned char>(*q)];
        if (cls == kPlain) {
            ++q;
            continue;
        }
        switch (cls) {
            case kLess:
                // A view of scratch is only good until scratch is next written, so callers use
                // text before reading again with the same buffer.
                if (!copied) {
                    text = std::string_view(begin, static_cast<std::size_t>(q - begin));
                } else {
                    scratch.append(run, static_cast<std::size_t>(q - run));
                    text = scratch;
                }
                return ScanTag::Ok;
            case kAmp: {
                // scratch is cleared only at the first decoding, so stretches appended earlier in
                // this same text stay.
                if (!copied) scratch.clear();
                copied = true;
                scratch.append(run, static_cast<std::size_t>(q - run));
                // A decoded character reference takes at most four UTF-8 bytes; reference moves q
                // past the reference.
                char buf[4];
                std::size_t n = 0;
                switch (reference(q, end, buf, n)) {
                    case Ref::Ok:
                        break;
                    case Ref::More:
                        return ScanTag::Cut;
                    case Ref::Bad:
                        return ScanTag::Other;
                }
                scratch.append(buf, n);
                run = q;
                continue;
            }
            // Line ends are normalised: "a\r\nb" and "a\rb" both become "a\nb". The byte after the
            // CR decides which, so a CR at the end of the piece is Cut.
            case kCr:
                if (q + 1 == end) return ScanTag::Cut;
                if (!copied) scratch.clear();
                copied = true;
                scratch.append(run, static_cast<std::size_t>(q - run));
                scratch += '\n';
                q += q[1] == '\n' ? 2 : 1;
                run = q;
                continue;
            // "]]>" may not appear in character data and goes to the events; three bytes are
            // needed to tell, and a lone ']' is plain.
            case kBracket:
                if (end - q < 3) return ScanTag::Cut;
                if (q[1] == ']' && q[2] == '>') return ScanTag::Other;
                ++q;
                continue;
            case kHigh: {
                const int n = utf8_sequence(q, end);
                if (n < 0) return ScanTag::Cut;
                if (n == 0) return ScanTag::Other;
                q += n;
                continue;
            }
            // Any other class of byte is left to the events.
            default:
                return ScanTag::Other;
        }
    }
}

// What to tell the tokenizer about a construct at p that was not taken whole.
XmlScanner::Result leave(ScanTag tag, const char* p, const char* end, bool last) {
    // Example: a cell cut 100 bytes before the end of a non-final chunk is carried on (More). One
    // that began 5000 bytes back, a cut in the final chunk, or any Other goes to the tokenizer
    // from p (Done).
    if (tag == ScanTag::Cut && !last && end - p < kMaxCarried) return XmlScanner::Result::More;
    return XmlScanner::Result::Done;
}

template <class Unsigned>
bool parse_unsigned(std::string_view s, Unsigned& out) {
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end;
}
bool parse_u32(std::string_view s, std::uint32_t& out) {
    return parse_unsigned(s, out);
}
bool parse_u64(std::string_view s, std::uint64_t& out) {
    return parse_unsigned(s, out);
}

CellType cell_type(std::optional<std::string_view> t) {
    // A cell with no t attribute is a number; any unknown value of t, compared case-sensitively,
    // becomes Other.
    if (!t) return CellType::Number;
    const std::string_view v = *t;
    if (v == "n") return CellType::Number;
    if (v == "s") return CellType::Shared;
    if (v == "str") return CellType::FormulaString;
    if (v == "inlineStr") return CellType::Inline;
    if (v == "b") return CellType::Boolean;
    if (v == "e") return CellType::Error;
    if (v == "d") return CellType::Date;
    return CellType::Other;
}

}  // namespace

template <class Take>
XmlScanner::Result ScanningHandler::scan_each(FastXmlParser& parser, const char*& p, const char* end,
                                              bool last, Take take) {
    // p is moved only over white space and whole constructs, so on Done, Stop or More it rests at
    // a '<' the scanner did not finish, or at text that is not white space.
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        // Text that is not white space, or the end of the piece, goes back to the tokenizer.
        if (p == end || *p != '<') return Result::Done;
        // take works on a copy, so a construct left half read does not move p, and leave measures
        // the carry from its start.
        const char* q = p;
        const ScanTag tag = take(q);
        if (tag != ScanTag::Ok) return leave(tag, p, end, last);
        p = q;
        ++scanned_;
        // Each construct may have aborted the handler through add_item, emit or add, and
        // parser.stopped() is checked before the next one.
        if (parser.stopped()) return Result::Stop;
    }
}

// The content of a string item or an inline string from q up to its end tag `close`, where q is
// left past it: each element fed to `rich` as its events would be. An element inside named `close`
// or in `left` is left to the events, as are deeper nestings than a run's properties need.
ScanTag read_rich_text(const FastXmlParser& parser, const char*& q, const char* end, RichText& rich,
                       std::string& scratch, std::string_view close, std::span<const std::string_view> left) {
    // The names of the open elements, innermost last; a seventeenth level goes to the events.
    std::array<std::string_view, 16> open;
    std::size_t depth = 0;
    std::string_view text;
    std::string_view name;
    Attributes attributes;
    for (;;) {
        if (const ScanTag t = read_text(q, end, scratch, text); t != ScanTag::Ok) return t;
        // Text is fed at once because, once decoded, it lives in scratch, which the next read_text
        // overwrites.
        if (!text.empty() && !rich.text(text)) return ScanTag::Other;  // the events say what is too long
        // Two bytes tell an end tag from a start tag.
        if (end - q < 2) return ScanTag::Cut;
        if (q[1] == '/') {
            // At depth 0, only the closing `close` tag may end the content; end_tag answers Other
            // for any other name.
            if (depth == 0) return end_tag(q, end, close);
            // An end tag must match the innermost open element; a mismatch is Other, and the
            // events judge it.
            if (const ScanTag t = end_tag(q, end, open[depth - 1]); t != ScanTag::Ok) return t;
            rich.end(open[--depth]);
            continue;
        }
        if (const ScanTag t = start_name(q, end, q, name); t != ScanTag::Ok) return t;
        if (same_text(name, close) || depth == open.size()) return ScanTag::Other;
        for (const std::string_view l : left) {
            if (same_text(name, l)) return ScanTag::Other;
        }
        // Attributes are read to find the tag's end and check it, but rich gets names only.
        if (const ScanTag t = read_attributes(parser, q, end, attributes); t != ScanTag::Ok) return t;
        rich.start(name);
        // A self-closing child reaches rich as a start followed at once by an end, as the events
        // would give it.
        if (attributes.empty) {
            rich.end(name);
        } else {
            open[depth++] = name;
        }
    }
}

// --- shared strings -----------------------------------------------------------------------------

void SharedStringsHandler::on_start(const XmlName& name, const XmlAttributes& a) {
    // Elements outside the spreadsheet namespace are ignored on this road, as the scanner ignores
    // prefixed ones.
    if (!is_spreadsheet_ns(name.ns)) return;
    // An si seen while already inside an item restarts it, dropping what the earlier one held.
    if (name.local == "si") {
        text_.reset();
        in_si_ = true;
    } else if (in_si_) {
        text_.start(name.local);
    } else if (name.local == "sst") {
        std::uint64_t n = 0;
        // uniqueCount is only a hint for out_; a missing or unparsable value is ignored.
        if (const auto count = a.find(kNoNamespace, "uniqueCount"); count && parse_u64(*count, n))
            out_.expect(n);
    }
}

void SharedStringsHandler::on_end(const XmlName& name) {
    if (!is_spreadsheet_ns(name.ns)) return;
    if (name.local == "si") {
        add_item(text_.finish());
    } else if (in_si_) {
        text_.end(name.local);
    }
}

void SharedStringsHandler::on_text(std::string_view s) {
    // The message names the index the item would get, which is the table's current size.
    if (in_si_ && !text_.text(s))
        abort(
            limit_failure("shared string " + std::to_string(out_.size()) + ": " + cell_text_too_long_text()));
}

void SharedStringsHandler::add_item(std::string_view text) {
    // Both roads end an item here, so in_si_ is cleared whichever road read it.
    in_si_ = false;
    if (auto full = out_.add(text); !full.empty()) abort(limit_failure(std::move(full)));
}

int SharedStringsHandler::lane(const XmlName& element) {
    // Only the table's root is on the lane, so the scanner runs over the items as the root's
    // children.
    return is_spreadsheet_ns(element.ns) && element.local == "sst" ? kLane : kNoLane;
}

XmlScanner::Result SharedStringsHandler::scan(FastXmlParser& parser, int, const char*& p, const char* end,
                                              bool last) {
    // While an item is open through the events, the scanner stays out. The scanner reads
    // unprefixed names, so the default namespace must be the spreadsheet's for those names to mean
    // si and t.
    if (in_si_ || !is_spreadsheet_ns(parser.default_namespace())) return Result::Done;
    return scan_each(parser, p, end, last, [&](const char*& q) { return item(parser, q, end); });
}

ScanTag SharedStringsHandler::item(FastXmlParser& parser, const char*& p, const char* end) {
    const char* q = nullptr;
    std::string_view name;
    Attributes attributes;
    if (const ScanTag t = start_name(p, end, q, name); t != ScanTag::Ok) return t;
    if (!same_text(name, "si")) return ScanTag::Other;
    if (const ScanTag t = read_attributes(parser, q, end, attributes); t != ScanTag::Ok) return t;
    // "<si/>" adds an empty string.
    if (attributes.empty) {
        p = q;
        add_item({});
        return ScanTag::Ok;
    }
    const char* body = q;

    // Most items are one plain <t>, whose text goes into the table straight from the input.
    std::string_view text;
    // The fast path takes exactly "<si><t>text</t></si>" with no white space between tags. Any
    // failure, a Cut included, drops back to the general path below from body, with p untouched.
    if (q != end && *q == '<' && start_name(q, end, q, name) == ScanTag::Ok && same_text(name, "t") &&
        read_attributes(parser, q, end, attributes) == ScanTag::Ok && !attributes.empty &&
        read_text(q, end, scratch_, text) == ScanTag::Ok && end_tag(q, end, "t") == ScanTag::Ok &&
        end_tag(q, end, "si") == ScanTag::Ok) {
        // An over-long item goes to the events, which give the limit failure.
        if (text.size() > kMaxCellText) return ScanTag::Other;
        p = q;
        // Text with no underscore goes in as it is; only text holding an underscore is run through
        // decode_ooxml_escapes into decoded_.
        if (std::memchr(text.data(), '_', text.size()) == nullptr) {
            add_item(text);
        } else {
            decoded_.clear();
            decode_ooxml_escapes(text, decoded_);
            add_item(decoded_);
        }
        return ScanTag::Ok;
    }

    // Anything else inside an item: rich-text runs, phonetic readings and their properties. An item
    // inside an item starts afresh, as the events have it; rare enough to leave to them.
    q = body;
    text_.reset();
    if (const ScanTag t = read_rich_text(parser, q, end, text_, scratch_, "si", {}); t != ScanTag::Ok)
        return t;
    p = q;
    add_item(text_.finish());
    return ScanTag::Ok;
}

// --- worksheet ----------------------------------------------------------------------------------

void SheetHandler::on_start(const XmlName& name, const XmlAttributes& a) {
    if (!is_spreadsheet_ns(name.ns)) return;
    const std::string_view l = name.local;
    // Before sheetData, the only element of interest is sheetData itself.
    if (!in_sheet_data_) {
        if (l == "sheetData") in_sheet_data_ = true;
        return;
    }
    // Within a cell, only v, is and the children of is matter; formulas and other children are
    // passed over.
    if (in_cell_) {
        if (l == "v") {
            in_v_ = true;
            has_v_ = true;
            v_.clear();
        } else if (l == "is") {
            in_is_ = true;
            has_is_ = true;
            inline_.reset();
        } else if (in_is_) {
            inline_.start(l);
        }
    } else if (l == "row") {
        const auto r = a.find(kNoNamespace, "r");
        std::uint64_t n = 0;
        if (r) {
            if (!parse_row_number(*r, n)) return abort(("invalid row number \"" + std::string(*r) + "\""));
            // Row numbers are 1-based in the markup and 0-based here, so r="5" gives row_ 4.
            row_ = n - 1;
        } else {
            // A row with no number follows the previous one; its limit check matches the scanner's
            // n > kMaxRows on next_row_ + 1.
            row_ = next_row_;
            if (row_ >= kMaxRows)
                return abort(limit_failure("a row lies beyond row " + std::to_string(kMaxRows)));
        }
        // next_col_ resets so that cells without r start from column 0 in each row.
        next_row_ = row_ + 1;
        next_col_ = 0;
    } else if (l == "c") {
        in_cell_ = true;
        has_v_ = has_is_ = false;
        const auto r = a.find(kNoNamespace, "r");
        if (r) {
            CellRef ref;
            if (!parse_cell_ref(*r, ref)) {
                return abort(("invalid cell reference \"" + std::string(*r) + "\""));
            }
            cell_row_ = ref.row;
            cell_col_ = ref.col;
        } else {
            // A cell with no reference takes the current row and the column after the previous
            // cell.
            cell_row_ = row_;
            cell_col_ = next_col_;
            if (cell_col_ >= kMaxColumns) {
                return abort(limit_failure("a cell lies beyond column " + std::to_string(kMaxColumns)));
            }
        }
        next_col_ = cell_col_ + 1;
        type_ = cell_type(a.find(kNoNamespace, "t"));
        style_ = 0;
        if (const auto s = a.find(kNoNamespace, "s")) {
            std::uint32_t n = 0;
            // An unparsable style leaves style_ at 0, as the scanner does.
            if (parse_u32(*s, n)) style_ = n;
        }
    }
}

void SheetHandler::on_end(const XmlName& name) {
    if (!is_spreadsheet_ns(name.ns) || !in_sheet_data_) return;
    const std::string_view l = name.local;
    if (in_cell_) {
        if (l == "c") {
            in_cell_ = false;
            // On this road, v_ holds the value text gathered by on_text.
            emit(v_);
        } else if (l == "v") {
            in_v_ = false;
        } else if (l == "is") {
            in_is_ = false;
        } else if (in_is_) {
            inline_.end(l);
        }
    } else if (l == "sheetData") {
        in_sheet_data_ = false;
    }
}

void SheetHandler::on_text(std::string_view s) {
    if (in_v_) {
        // Written as a subtraction so that the test cannot overflow; v_ only grows after a text
        // passes it, so v_.size() never exceeds kMaxCellText here.
        if (s.size() > kMaxCellText - v_.size()) return abort(limit_failure(cell_text_too_long_text()));
        v_.append(s);
    } else if (in_is_) {
        if (!inline_.text(s)) abort(limit_failure(cell_text_too_long_text()));
    }
}

int SheetHandler::lane(const XmlName& element) {
    if (!is_spreadsheet_ns(element.ns)) return kNoLane;
    // Both sheetData and row take the lane, so the scanner can read rows directly under sheetData
    // and cells directly under a row.
    return element.local == "sheetData" || element.local == "row" ? kLane : kNoLane;
}

XmlScanner::Result SheetHandler::scan(FastXmlParser& parser, int, const char*& p, const char* end,
                                      bool last) {
    // Outside a cell of the sheet's data, rows and cells mean the same at every depth.
    if (!in_sheet_data_ || in_cell_ || !is_spreadsheet_ns(parser.default_namespace())) return Result::Done;
    return scan_each(parser, p, end, last, [&](const char*& q) { return row_or_cell(parser, q, end); });
}

ScanTag SheetHandler::row_or_cell(FastXmlParser& parser, const char*& p, const char* end) {
    const char* q = p;
    if (end - q < 2) return ScanTag::Cut;
    // An end tag is taken only when it closes a row the parser has open; anything else, such as
    // "</sheetData>", goes to the events, which clear in_sheet_data_.
    if (q[1] == '/') {
        // A row's end means nothing to the handler outside a cell.
        if (!parser.open_is("row")) return ScanTag::Other;
        if (const ScanTag t = end_tag(q, end, "row"); t != ScanTag::Ok) return t;
        // Pops the row from the parser's open elements, as the events would on "</row>".
        parser.close_element();
        p = q;
        return ScanTag::Ok;
    }
    std::string_view name;
    Attributes attributes;
    if (const ScanTag t = start_name(p, end, q, name); t != ScanTag::Ok) return t;
    const bool row = same_text(name, "row");
    if (!row && !same_text(name, "c")) return ScanTag::Other;
    if (const ScanTag t = read_attributes(parser, q, end, attributes); t != ScanTag::Ok) return t;
    // Positions and types come from unprefixed attributes only, as the events look them up with
    // kNoNamespace.
    const auto r = attributes.find("r");

    // A position that fails is left to the events, which give the failure.
    if (row) {
        std::uint64_t n = next_row_ + 1;
        // Without r, n is next_row_ + 1; with next_row_ at kMaxRows, n is kMaxRows + 1 and the row
        // goes to the events, which abort.
        if (r ? !parse_row_number(*r, n) : n > kMaxRows) return ScanTag::Other;
        row_ = n - 1;
        next_row_ = n;
        next_col_ = 0;
        // A non-empty row is opened on the parser's lane so that its cells and its "</row>" reach
        // this scanner; "<row/>" needs nothing opened.
        if (!attributes.empty) parser.open_element("row", kLane);
        p = q;
        return ScanTag::Ok;
    }
    // The defaults are the row in force and the next column, which a valid r overrides.
    CellRef ref{row_, next_col_};
    if (r ? !parse_cell_ref(*r, ref) : ref.col >= kMaxColumns) return ScanTag::Other;
    const CellType type = cell_type(attributes.find("t"));
    std::uint32_t style = 0;
    // from_chars can store a value and still fail the whole-string test, as with "12x", so style
    // goes back to 0.
    if (const auto s = attributes.find("s"); s && !parse_u32(*s, style)) style = 0;

    // The cell's children: values, and others (formulas) whose text nothing keeps.
    bool has_v = false;
    bool has_is = false;
    std::string_view v;
    if (!attributes.empty) {
        std::string_view text;
        for (;;) {
            // Text between a cell's children, most often white space, is read and dropped.
            if (const ScanTag t = read_text(q, end, scratch_, text); t != ScanTag::Ok) return t;
            if (end - q < 2) return ScanTag::Cut;
            if (q[1] == '/') {
                // At this level, the only end tag allowed is the cell's own.
                if (const ScanTag t = end_tag(q, end, "c"); t != ScanTag::Ok) return t;
                break;
            }
            if (const ScanTag t = start_name(q, end, q, name); t != ScanTag::Ok) return t;
            // A cell inside the cell would end it, which the events sort out.
            if (same_text(name, "c")) return ScanTag::Other;
            if (const ScanTag t = read_attributes(parser, q, end, attributes); t != ScanTag::Ok) return t;
            if (same_text(name, "is")) {
                // An inline string; a value or a cell inside it would be the cell's.
                static constexpr std::string_view kCellParts[] = {"v", "c"};
                has_is = true;
                inline_.reset();
                // "<is/>" still marks the cell as holding an inline string, with empty text.
                if (attributes.empty) continue;
                if (const ScanTag t = read_rich_text(parser, q, end, inline_, scratch_, "is", kCellParts);
                    t != ScanTag::Ok) {
                    return t;
                }
                continue;
            }
            const bool value = same_text(name, "v");
            if (value) {
                has_v = true;
                v = {};
            }
            // A self-closing v marks the cell as having an empty value.
            if (attributes.empty) continue;
            // Value text is decoded into v_ rather than scratch_, so it survives the read_text
            // calls for later children such as a formula.
            if (const ScanTag t = read_text(q, end, value ? v_ : scratch_, text); t != ScanTag::Ok) return t;
            // A child with its own children stops read_text at their '<', end_tag then answers
            // Other, and the cell goes to the events.
            if (const ScanTag t = end_tag(q, end, name); t != ScanTag::Ok) return t;
            if (value) {
                if (text.size() > kMaxCellText) return ScanTag::Other;
                v = text;
            }
        }
    }
    // Handler state is only written once the whole cell has been read, so a cell left to the
    // events finds the state as it was.
    p = q;
    cell_row_ = ref.row;
    cell_col_ = ref.col;
    next_col_ = ref.col + 1;
    type_ = type;
    style_ = style;
    has_is_ = has_is;
    has_v_ = has_v;
    emit(v);
    return ScanTag::Ok;
}

void SheetHandler::add(const WorkbookCell& cell) {
    // Empty cells cost no budget and add nothing to the range.
    if (cell.kind == CellKind::Empty) return;
    if (!budget_.add_cells(1) || !budget_.add_text(cell.text.size())) return abort(budget_.failure());
    range_.add_cell(static_cast<std::uint32_t>(cell_row_), static_cast<std::uint32_t>(cell_col_), cell);
}

// The cell that ends here, from its type and its value text `v` (when has_v_).
void SheetHandler::emit(std::string_view v) {
    switch (type_) {
        case CellType::Number: {
            if (!has_v_) return;
            v = trim_xml_space(v);
            if (v.empty()) return;
            double d = 0;
            // A number that does not parse is kept as its text.
            if (!parse_xml_double(v, d)) return add(WorkbookCell::make_text(v));
            // A style beyond xf_kinds_ counts as kind 0, giving a plain float; kind 2 passes true
            // to make_date_time, and any other nonzero kind passes false.
            const std::uint8_t kind = style_ < xf_kinds_.size() ? xf_kinds_[style_] : 0;
            if (kind != 0) return add(WorkbookCell::make_date_time(d, kind == 2, date1904_));
            return add(WorkbookCell::make_float(d));
        }
        case CellType::Shared: {
            if (!has_v_) return;
            v = trim_xml_space(v);
            std::uint64_t index = 0;
            if (!parse_u64(v, index) || index >= strings_.size()) {
                return abort(("shared string index \"" + std::string(v) +
                              "\" is out of range (the table holds " + std::to_string(strings_.size()) +
                              ")"));
            }
            // Each shared-string cell counts against the cell budget, but its text counts only
            // once per index: index 3 used in ten cells adds ten cells and item 3's length once.
            if (!budget_.add_cells(1)) return abort(budget_.failure());
            if (!counted_[index]) {
                if (!budget_.add_text(strings_.get(index).size())) return abort(budget_.failure());
                counted_[index] = true;
            }
            range_.add_table_cell(static_cast<std::uint32_t>(cell_row_),
                                  static_cast<std::uint32_t>(cell_col_), static_cast<std::uint32_t>(index));
            return;
        }
        case CellType::Inline:
            // An inline string takes precedence over a v in the same cell, and a v's text is
            // decoded for escapes.
            if (has_is_) return add(WorkbookCell::make_text(inline_.finish()));
            if (has_v_) return add(WorkbookCell::make_text(decode_escapes(v)));
            return;
        case CellType::FormulaString:
        case CellType::Other:
            if (has_v_) add(WorkbookCell::make_text(decode_escapes(v)));
            return;
        case CellType::Boolean: {
            if (!has_v_) return;
            v = trim_xml_space(v);
            if (v.empty()) return;
            // "1" and "true" are true; any other non-empty text is false.
            return add(WorkbookCell::make_bool(v == "1" || v == "true"));
        }
        case CellType::Error: {
            if (!has_v_) return;
            v = trim_xml_space(v);
            if (v.empty()) return;
            if (auto kind = error_kind_from_text(v)) return add(WorkbookCell::make_error(*kind));
            // Error text that error_kind_from_text does not recognise is kept as text.
            return add(WorkbookCell::make_text(v));
        }
        case CellType::Date: {
            if (!has_v_) return;
            v = trim_xml_space(v);
            if (!v.empty()) add(WorkbookCell::make_iso_date_time(v));
            return;
        }
    }
}

std::string_view SheetHandler::decode_escapes(std::string_view s) {
    // decoded_ is reused, so the returned view is only good until the next call.
    decoded_.clear();
    decode_ooxml_escapes(s, decoded_);
    return decoded_;
}

}  // namespace corvane::wb
