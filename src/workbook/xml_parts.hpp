#pragma once
// Pieces shared by the XML-based readers: the OOXML namespace table, part names, cell references,
// rich text and shared strings, and the value texts of SpreadsheetML.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workbook/limits.hpp"
#include "workbook/workbook.hpp"
#include "workbook/xml.hpp"

namespace corvane::wb {

// OOXML namespace ids; strict and transitional URIs share one id.
inline constexpr int kNsSpreadsheet = 1;
inline constexpr int kNsRelationships = 2;
inline constexpr int kNsPackageRelationships = 3;
inline constexpr XmlNamespace kOoxmlNamespaces[] = {
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", kNsSpreadsheet},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", kNsSpreadsheet},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", kNsRelationships},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", kNsRelationships},
    {"http://schemas.openxmlformats.org/package/2006/relationships", kNsPackageRelationships},
};

// Hand-written parts sometimes omit the namespace; their elements count as SpreadsheetML.
inline bool is_spreadsheet_ns(int ns) {
    return ns == kNsSpreadsheet || ns == kNoNamespace;
}
// xsd:boolean true.
bool xml_true(std::string_view v);

// "xl/workbook.xml" -> "xl/"; "" -> "".
std::string part_directory(std::string_view part);
// The relationships part of `part`; of the package itself for "".
std::string relationships_part_name(std::string_view part);
// A relationship target resolved against the directory of its source part, as a zip entry name.
std::string resolve_part_name(std::string_view base_directory, std::string_view target);

// A zero-based cell position from an A1 reference ("XFD1048576"), within kMaxRows x kMaxColumns.
struct CellRef {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
};
bool parse_cell_ref(std::string_view ref, CellRef& out);
// A one-based row number, within kMaxRows.
bool parse_row_number(std::string_view text, std::uint64_t& out);

std::string_view trim_xml_space(std::string_view s);
// An xsd:double ("1", "-2.5E3", "INF", "NaN").
bool parse_xml_double(std::string_view s, double& out);
// "#DIV/0!" ... "#GETTING_DATA".
std::optional<CellErrorKind> error_kind_from_text(std::string_view text);

// Appends `in` to `out` with SpreadsheetML's _xHHHH_ escapes decoded ("_x000D_" is a carriage
// return, "_x005F_" an underscore); text that only looks like an escape stays as written.
void decode_ooxml_escapes(std::string_view in, std::string& out);

// The text of a string item (<si> or <is>): its <t> texts, rich-text runs joined, phonetic
// readings (<rPh>) left out. Feed it the local names of the elements inside the item.
class RichText {
public:
    void reset();
    void start(std::string_view local);
    void end(std::string_view local);
    // False once the item's text would pass kMaxCellText; nothing more is kept then.
    bool text(std::string_view s);
    // The decoded text; valid until the next reset.
    std::string_view finish();

private:
    std::string raw_;
    std::string decoded_;
    int phonetic_depth_ = 0;
    bool in_t_ = false;
};

// The shared-string table, within kMaxSharedStrings and kMaxSharedText. The texts are laid end to
// end in blocks that are never moved, so the table grows without copying what it holds (and without
// holding twice its size while it grows); no text straddles two blocks.
class SharedStrings {
public:
    SharedStrings();
    // Empty when added, else why not (the table is full).
    std::string add(std::string_view text);
    std::size_t size() const { return table_ ? table_->ends.size() : 0; }
    std::string_view get(std::size_t index) const { return table_->text(static_cast<std::uint32_t>(index)); }
    // Room for this many entries (as a table says it holds), within kMaxSharedStrings.
    void expect(std::uint64_t entries);
    // Gives back what the last block holds in reserve, once the table is complete.
    void compact();
    // The texts, for a range whose cells show them; entries added later are not to be shown.
    std::shared_ptr<const SheetRange::TextTable> share() const { return table_; }

private:
    struct Block {
        HugeBlock data;       // the last one, once compact, from malloc
        std::uint64_t start;  // where its first text begins, counting all texts end to end
        std::size_t capacity;
    };
    struct Table final : SheetRange::TextTable {
        std::vector<Block> blocks;
        std::uint64_t size = 0;           // bytes of text
        std::vector<std::uint32_t> ends;  // kMaxSharedText keeps every end within 32 bits
        std::string_view text(std::uint32_t index) const override;
    };
    std::shared_ptr<Table> table_;
};

// One relationship of a package part, its target resolved to a part name.
struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

// Collects the relationships of a .rels part; `base` is the directory of the part they belong to.
// External targets are left out.
class RelationshipsHandler final : public XmlHandler {
public:
    std::vector<Relationship> relationships;

    explicit RelationshipsHandler(std::string base) : base_(std::move(base)) {}
    void on_start(const XmlName& name, const XmlAttributes& a) override;
    void on_end(const XmlName&) override {}
    void on_text(std::string_view) override {}

private:
    std::string base_;
};

// The targets of `rels` by relationship id, the first of each id; borrows from `rels`. A workbook
// may list hundreds of thousands of sheets, so each is looked up in constant time.
std::unordered_map<std::string_view, std::string_view> targets_by_id(const std::vector<Relationship>& rels);

// True when the relationship type's last path segment is `last_segment`.
bool relationship_type_is(std::string_view type, std::string_view last_segment);

}  // namespace corvane::wb
