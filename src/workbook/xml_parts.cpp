/*
 * Turns the raw texts of OOXML package parts into the values the readers use: part-name arithmetic
 * for relationships, A1 references and row numbers checked against kMaxRows and kMaxColumns, xsd
 * doubles and booleans, and SpreadsheetML's _xHHHH_ escapes. RichText is fed the start, end and
 * text events of one string item, keeps only <t> text outside phonetic runs, and decodes escapes
 * once in finish(). SharedStrings lays texts end to end in blocks that never move and records
 * where each one ends, so a lookup binary-searches the block starts. RelationshipsHandler gathers
 * a .rels part's internal relationships, resolved against its base directory.
 */
#include "workbook/xml_parts.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/utf8.hpp"

namespace corvane::wb {

// Only the two lexical forms match, with no trimming, so " true" or "TRUE" is false.
bool xml_true(std::string_view v) {
    return v == "1" || v == "true";
}

// The trailing slash is kept so the result can be prefixed straight onto a relative target:
// "xl/worksheets/sheet1.xml" gives "xl/worksheets/", and a name without a slash gives an empty
// directory.
std::string part_directory(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// The _rels folder sits beside the part: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and
// "" gives "_rels/.rels".
std::string relationships_part_name(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

std::string resolve_part_name(std::string_view base_directory, std::string_view target) {
    std::string joined;
    // A leading slash or backslash makes the target package-absolute: the base directory is
    // dropped, and the slash too, since zip entry names have none.
    if (!target.empty() && (target.front() == '/' || target.front() == '\\')) {
        joined = std::string(target.substr(1));
    } else {
        joined = std::string(base_directory) + std::string(target);
    }
    std::vector<std::string_view> segments;
    std::string_view rest(joined);
    // Splits on either separator and drops empty and "." segments; ".." removes the previous
    // segment and is ignored at the root, so no result climbs above the package. Example: base
    // "xl/worksheets/" and target "../media/./a.png" join to "xl/worksheets/../media/./a.png" and
    // come out as "xl/media/a.png".
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of("/\\");
        const std::string_view seg = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(seg);
    }
    std::string out;
    for (const auto& seg : segments) {
        if (!out.empty()) out += '/';
        out.append(seg);
    }
    return out;
}

// Letters of either case are read as a base-26 column with no zero digit (A=1, Z=26, AA=27),
// checked after each letter so a long run of letters stops before it can overflow. "XFD1048576"
// gives column 24*676 + 6*26 + 4 = 16384 and row 1048576, stored zero-based as 16383 and 1048575
// when both are within the limits.
bool parse_cell_ref(std::string_view ref, CellRef& out) {
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size()) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        if (col > kMaxColumns) return false;
        ++i;
    }
    // Without letters there is no column, so "12" alone fails.
    if (i == 0) return false;
    std::uint64_t row = 0;
    if (!parse_row_number(ref.substr(i), row)) return false;
    out.row = row - 1;
    out.col = col - 1;
    return true;
}

bool parse_row_number(std::string_view text, std::uint64_t& out) {
    text = trim_xml_space(text);
    // More than 12 digits is refused before the loop, which also keeps n far from overflowing 64
    // bits.
    if (text.empty() || text.size() > 12) return false;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Zero is refused because rows are one-based, which keeps the subtraction of one in
    // parse_cell_ref from wrapping.
    if (n == 0 || n > kMaxRows) return false;
    out = n;
    return true;
}

std::string_view trim_xml_space(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool parse_xml_double(std::string_view s, double& out) {
    s = trim_xml_space(s);
    // std::from_chars takes no leading plus, so one is stripped here; a text that is only "+" or
    // whitespace then fails as empty.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole trimmed text must be consumed, so "1.5x" fails.
    return ec == std::errc() && p == s.data() + s.size();
}

// An exact, case-sensitive match against the eight texts below; anything else gives nullopt.
std::optional<CellErrorKind> error_kind_from_text(std::string_view text) {
    static constexpr struct {
        std::string_view text;
        CellErrorKind kind;
    } kErrors[] = {
        {"#DIV/0!", CellErrorKind::Div0},  {"#N/A", CellErrorKind::NA},
        {"#NAME?", CellErrorKind::Name},   {"#NULL!", CellErrorKind::Null},
        {"#NUM!", CellErrorKind::Num},     {"#REF!", CellErrorKind::Ref},
        {"#VALUE!", CellErrorKind::Value}, {"#GETTING_DATA", CellErrorKind::GettingData},
    };
    for (const auto& e : kErrors) {
        if (e.text == text) return e.kind;
    }
    return std::nullopt;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of an escape "_xHHHH_" at the start of `s`, or -1.
int escape_at(std::string_view s) {
    // Needs all seven characters: underscore, a lowercase x, four hex digits of either case,
    // underscore.
    if (s.size() < 7 || s[0] != '_' || s[1] != 'x' || s[6] != '_') return -1;
    int v = 0;
    for (int i = 2; i < 6; ++i) {
        const int h = hex_value(s[static_cast<std::size_t>(i)]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

// The text up to each underscore goes out in one append, so text without escapes costs one find
// and one append. An underscore that does not begin a valid escape is copied alone, and scanning
// resumes just after it.
void decode_ooxml_escapes(std::string_view in, std::string& out) {
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t us = in.find('_', i);
        if (us == std::string_view::npos) {
            out.append(in.substr(i));
            return;
        }
        out.append(in.substr(i, us - i));
        i = us;
        const int unit = escape_at(in.substr(i));
        if (unit < 0) {
            out += '_';
            ++i;
            continue;
        }
        // A high surrogate directly followed by a low-surrogate escape forms one supplementary
        // code point over 14 characters: "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escape_at(in.substr(i + 7));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                utf8::append(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                      (static_cast<char32_t>(low) - 0xDC00));
                i += 14;
                continue;
            }
        }
        // Reached by units outside the surrogate range and by surrogates that were not paired
        // above.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate has no UTF-8 form: keep the escape as written.
            out.append(in.substr(i, 7));
        } else {
            utf8::append(out, static_cast<char32_t>(unit));
        }
        i += 7;
    }
}

// decoded_ is not cleared here, because finish() clears it before each use.
void RichText::reset() {
    raw_.clear();
    phonetic_depth_ = 0;
    in_t_ = false;
}

// Each <rPh> raises the depth, so a <t> inside any phonetic run is never marked and its text is
// skipped.
void RichText::start(std::string_view local) {
    if (local == "rPh") {
        ++phonetic_depth_;
    } else if (local == "t" && phonetic_depth_ == 0) {
        in_t_ = true;
    }
}

void RichText::end(std::string_view local) {
    if (local == "rPh") {
        // The guard keeps an unbalanced </rPh> from making the depth negative.
        if (phonetic_depth_ > 0) --phonetic_depth_;
    } else if (local == "t") {
        in_t_ = false;
    }
}

// Text outside a <t> is accepted and dropped. The limit test is a subtraction, which cannot
// overflow because raw_ is only appended to after passing it, so raw_ never exceeds kMaxCellText.
bool RichText::text(std::string_view s) {
    if (!in_t_) return true;
    if (s.size() > kMaxCellText - raw_.size()) return false;
    raw_.append(s);
    return true;
}

// Escapes are decoded once over the joined runs, so an escape split across two runs is still
// decoded.
std::string_view RichText::finish() {
    decoded_.clear();
    decode_ooxml_escapes(raw_, decoded_);
    return decoded_;
}

SharedStrings::SharedStrings() : table_(std::make_shared<Table>()) {}

// Both limits are checked before anything is stored, so a refused text leaves the table unchanged.
// An empty text takes no block space but still records an end, equal to the one before it.
std::string SharedStrings::add(std::string_view text) {
    Table& t = *table_;
    if (t.ends.size() >= kMaxSharedStrings) {
        return "the shared-string table holds more than " + std::to_string(kMaxSharedStrings) + " strings";
    }
    if (text.size() > kMaxSharedText - t.size) {
        return "the shared strings hold more than " + std::to_string(kMaxSharedText) + " bytes of text";
    }
    if (!text.empty()) {
        // A new block starts when the text would not fit in the rest of the last one, so no text
        // straddles blocks. Its capacity is two huge pages, or the text's size rounded up to huge
        // pages if larger, and its start is the running total at that point.
        if (t.blocks.empty() || t.size - t.blocks.back().start + text.size() > t.blocks.back().capacity) {
            const std::size_t capacity = round_to_huge_pages(std::max(2 * kHugePage, text.size()));
            t.blocks.push_back({allocate_huge(capacity), t.size, capacity});
        }
        Block& block = t.blocks.back();
        // t.size - block.start is the offset of the next free byte inside this block.
        std::memcpy(block.data.get() + (t.size - block.start), text.data(), text.size());
        t.size += text.size();
    }
    t.ends.push_back(static_cast<std::uint32_t>(t.size));
    return {};
}

// Entry i spans ends[i-1] to ends[i] in the running total, and an empty entry returns before any
// block search. Blocks are appended in order of start, so upper_bound finds the first block
// starting after begin and the one before it holds the text. Example: blocks starting at 0 and
// 4096 with begin 5000 give end(), so the second block is read at offset 904.
std::string_view SharedStrings::Table::text(std::uint32_t index) const {
    const std::uint64_t begin = index == 0 ? 0 : ends[index - 1];
    const std::uint64_t end = ends[index];
    if (begin == end) return {};
    // The last block that starts at or before the text.
    const auto after = std::upper_bound(blocks.begin(), blocks.end(), begin,
                                        [](std::uint64_t at, const Block& b) { return at < b.start; });
    const Block& block = *(after - 1);
    return {block.data.get() + (begin - block.start), static_cast<std::size_t>(end - begin)};
}

void SharedStrings::compact() {
    Table& t = *table_;
    t.ends.shrink_to_fit();
    if (t.blocks.empty()) return;
    // Huge pages are whole as soon as touched: the last block's tail would be held for nothing.
    Block& last = t.blocks.back();
    const std::size_t used = static_cast<std::size_t>(t.size - last.start);
    if (used == last.capacity) return;
    // The used bytes are copied into an exact-size buffer that replaces the huge allocation; if
    // malloc fails, the block is kept as it was.
    char* data = static_cast<char*>(std::malloc(used));
    if (data == nullptr) return;
    std::memcpy(data, last.data.get(), used);
    last.data.reset(data);
    last.capacity = used;
}

void SharedStrings::expect(std::uint64_t entries) {
    // Clamped so a count read from a file cannot force an outsized reservation; only ends is
    // reserved, since the texts' sizes are not known yet.
    table_->ends.reserve(static_cast<std::size_t>(std::min(entries, kMaxSharedStrings)));
}

// Only attributes without a namespace are read, and a Relationship lacking Id, Type or Target is
// skipped rather than failing the part.
void RelationshipsHandler::on_start(const XmlName& name, const XmlAttributes& a) {
    if (name.local != "Relationship") return;
    const auto mode = a.find(kNoNamespace, "TargetMode");
    if (mode && *mode == "External") return;
    const auto id = a.find(kNoNamespace, "Id");
    const auto type = a.find(kNoNamespace, "Type");
    const auto target = a.find(kNoNamespace, "Target");
    if (!id || !type || !target) return;
    relationships.push_back({std::string(*id), std::string(*type), resolve_part_name(base_, *target)});
}

// emplace keeps the first target of a repeated id. The views point into rels, which must outlive
// the map and stay unchanged while it is used.
std::unordered_map<std::string_view, std::string_view> targets_by_id(const std::vector<Relationship>& rels) {
    std::unordered_map<std::string_view, std::string_view> targets;
    targets.reserve(rels.size());
    for (const auto& rel : rels) targets.emplace(rel.id, rel.target);
    return targets;
}

// A slash must come right before the segment, so "worksheet" matches ".../relationships/worksheet"
// but neither ".../relationships/chartworksheet" nor a type that is just "worksheet".
bool relationship_type_is(std::string_view type, std::string_view last_segment) {
    return type.size() > last_segment.size() && type.ends_with(last_segment) &&
           type[type.size() - last_segment.size() - 1] == '/';
}

}  // namespace corvane::wb
