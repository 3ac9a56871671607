// .xlsx / .xlsm reader: the package's relationships lead to the workbook part, its sheets, shared
// strings and styles; each part is parsed as a stream.

#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "workbook/formats.hpp"
#include "workbook/limits.hpp"
#include "workbook/numfmt.hpp"
#include "workbook/package.hpp"
#include "workbook/xlsx_scan.hpp"
#include "workbook/xml.hpp"
#include "workbook/xml_parts.hpp"

namespace corvane::wb {

namespace {

// Prefix for every error that open_xlsx and read_sheet return.
constexpr ReaderFailure fail{"Xlsx error: "};

// --- package: relationships ---------------------------------------------------------------------

// The relationships of `part` (empty for the package itself); a missing rels part gives none.
WorkbookResult<std::vector<Relationship>> relationships(const PartSource& parts, std::string_view part) {
    // Errors come back without the prefix; open_xlsx adds it with fail.
    return read_relationships(parts, part, "malformed XML in ");
}

// --- workbook part ------------------------------------------------------------------------------

struct SheetEntry {
    std::string name;
    std::string rel_id;
};

// Collects sheets in document order, plus the date system flag. Elements outside the spreadsheet
// namespaces are ignored.
class WorkbookHandler final : public XmlHandler {
public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;

    void on_start(const XmlName& name, const XmlAttributes& a) override {
        if (!is_spreadsheet_ns(name.ns)) return;
        if (name.local == "sheet") {
            const auto sheet_name = a.find(kNoNamespace, "name");
            const auto id = a.find(kNsRelationships, "id");
            // A sheet with no name is dropped. A missing relationship id is stored empty, which
            // later gives that sheet an empty part.
            if (sheet_name) sheets.push_back({std::string(*sheet_name), std::string(id.value_or(""))});
        } else if (name.local == "workbookPr") {
            if (const auto v = a.find(kNoNamespace, "date1904")) date1904 = xml_true(*v);
        }
    }
    void on_end(const XmlName&) override {}
    void on_text(std::string_view) override {}
};

// --- styles: which cell formats are dates -------------------------------------------------------

class StylesHandler final : public XmlHandler {
public:
    // Per cellXfs index: 0 plain, 1 date or time, 2 elapsed time.
    std::vector<std::uint8_t> xf_kinds;

    // numFmt entries fill custom_ by id. Each xf inside cellXfs appends one slot, so the slot's
    // position equals the cell style index. Nothing is classified until resolve runs after the
    // parse.
    void on_start(const XmlName& name, const XmlAttributes& a) override {
        if (!is_spreadsheet_ns(name.ns)) return;
        if (name.local == "numFmts") {
            in_num_fmts_ = true;
        } else if (name.local == "cellXfs") {
            in_cell_xfs_ = true;
        } else if (name.local == "numFmt" && in_num_fmts_) {
            const auto id = a.find(kNoNamespace, "numFmtId");
            const auto code = a.find(kNoNamespace, "formatCode");
            int n = 0;
            if (id && code && parse_int(*id, n)) custom_[n] = std::string(*code);
        } else if (name.local == "xf" && in_cell_xfs_) {
            // The -1 is pushed first so that an xf with a missing or unparsable numFmtId still
            // holds its index and resolves as plain.
            xf_num_fmts_.push_back(-1);
            const auto id = a.find(kNoNamespace, "numFmtId");
            int n = 0;
            if (id && parse_int(*id, n)) xf_num_fmts_.back() = n;
        }
    }
    void on_end(const XmlName& name) override {
        if (!is_spreadsheet_ns(name.ns)) return;
        if (name.local == "numFmts") in_num_fmts_ = false;
        if (name.local == "cellXfs") in_cell_xfs_ = false;
    }
    void on_text(std::string_view) override {}

    // Must run after the whole part is parsed, since a custom code can be found in custom_ only
    // then. For example, slots {-1, 164} with custom_[164] present give kind 0 for the first slot;
    // the second slot's kind comes from is_date_format and is_duration_format applied to that
    // code.
    void resolve() {
        xf_kinds.reserve(xf_num_fmts_.size());
        for (int id : xf_num_fmts_) {
            std::optional<std::string_view> code;
            if (auto it = custom_.find(id); it != custom_.end()) code = it->second;
            std::uint8_t kind = 0;
            if (id >= 0 && is_date_format(id, code)) kind = is_duration_format(id, code) ? 2 : 1;
            xf_kinds.push_back(kind);
        }
    }

private:
    // The whole string must be a number that fits in an int, so "12a" or an overflowing value
    // fails.
    static bool parse_int(std::string_view s, int& out) {
        const char* end = s.data() + s.size();
        auto [p, ec] = std::from_chars(s.data(), end, out);
        return ec == std::errc() && p == end;
    }

    bool in_num_fmts_ = false;
    bool in_cell_xfs_ = false;
    std::unordered_map<int, std::string> custom_;
    std::vector<int> xf_num_fmts_;
};

// --- the workbook -------------------------------------------------------------------------------

class XlsxWorkbook final : public Workbook {
public:
    // sheet_names_ and cancel_ belong to the Workbook base, so they are assigned in the body
    // rather than in the initializer list.
    XlsxWorkbook(std::unique_ptr<ZipPartSource> zip, std::vector<std::string> names,
                 std::vector<std::string> parts, SharedStrings strings, std::vector<std::uint8_t> xf_kinds,
                 bool date1904, const std::atomic<bool>* cancel)
        : zip_(std::move(zip)),
          parts_(std::move(parts)),
          strings_(std::move(strings)),
          xf_kinds_(std::move(xf_kinds)),
          date1904_(date1904) {
        sheet_names_ = std::move(names);
        cancel_ = cancel;
    }

    WorkbookResult<SheetRange> read_sheet(std::string_view name) override {
        // A linear search; with duplicate names, the first one wins.
        std::size_t index = 0;
        while (index < sheet_names_.size() && sheet_names_[index] != name) ++index;
        if (index == sheet_names_.size()) {
            return unexpected(fail("the workbook has no sheet named \"" + std::string(name) + "\""));
        }
        const std::string& part = parts_[index];
        // An unknown relationship target and a target missing from the zip give the same error.
        if (part.empty() || !zip_->has(part)) {
            return unexpected(fail("the part of sheet \"" + std::string(name) + "\" is missing"));
        }
        // handler is dereferenced only after parse_xml has reported success.
        std::optional<SheetHandler> handler;
        auto parsed =
            zip_->parse_xml(part, kOoxmlNamespaces, handler, strings_, xf_kinds_, date1904_, cancel_);
        if (!parsed) return unexpected(fail(std::move(parsed).error()));
        SheetRange range = std::move(handler->range());
        // finish runs once after the whole part has been parsed.
        range.finish();
        return range;
    }

private:
    std::unique_ptr<ZipPartSource> zip_;
    std::vector<std::string> parts_;
    SharedStrings strings_;
    std::vector<std::uint8_t> xf_kinds_;
    bool date1904_;
};

}  // namespace

WorkbookResult<std::unique_ptr<Workbook>> open_xlsx(const std::string& path,
                                                    const std::atomic<bool>* cancel) {
    auto zip = ZipPartSource::open(path, cancel, "the file is an OLE2 compound document, not a zip package");
    if (!zip) return unexpected(fail(std::move(zip).error()));

    auto package_rels = relationships(**zip, "");
    if (!package_rels) return unexpected(fail(std::move(package_rels).error()));
    std::string workbook_part;
    for (const auto& rel : *package_rels) {
        if (relationship_type_is(rel.type, "officeDocument")) {
            workbook_part = rel.target;
            break;
        }
    }
    // The fixed path is tried only when no officeDocument relationship gave a target.
    if (workbook_part.empty() && (*zip)->has("xl/workbook.xml")) workbook_part = "xl/workbook.xml";
    if (workbook_part.empty() || !(*zip)->has(workbook_part)) {
        return unexpected(fail("the package has no workbook part"));
    }

    std::optional<WorkbookHandler> workbook_handler;
    if (auto parsed = (*zip)->parse_xml(workbook_part, kOoxmlNamespaces, workbook_handler); !parsed) {
        return unexpected(fail(std::move(parsed).error()));
    }
    WorkbookHandler& workbook = *workbook_handler;
    auto rels = relationships(**zip, workbook_part);
    if (!rels) return unexpected(fail(std::move(rels).error()));

    std::string shared_strings_part;
    std::string styles_part;
    // The emptiness checks keep the first relationship of each type, unlike the xlsb reader, which
    // keeps the last.
    for (const auto& rel : *rels) {
        if (relationship_type_is(rel.type, "sharedStrings") && shared_strings_part.empty())
            shared_strings_part = rel.target;
        if (relationship_type_is(rel.type, "styles") && styles_part.empty()) styles_part = rel.target;
    }

    std::vector<std::string> names;
    std::vector<std::string> parts;
    names.reserve(workbook.sheets.size());
    parts.reserve(workbook.sheets.size());
    const auto targets = targets_by_id(*rels);
    for (auto& sheet : workbook.sheets) {
        const auto target = targets.find(sheet.rel_id);
        names.push_back(std::move(sheet.name));
        // names and parts stay parallel. An unknown id gives an empty part, which read_sheet
        // reports as missing.
        parts.emplace_back(target == targets.end() ? std::string_view() : target->second);
    }

    SharedStrings strings;
    if (!shared_strings_part.empty() && (*zip)->has(shared_strings_part)) {
        std::optional<SharedStringsHandler> handler;
        auto parsed = (*zip)->parse_xml(shared_strings_part, kOoxmlNamespaces, handler);
        if (!parsed) return unexpected(fail(std::move(parsed).error()));
        strings = std::move(handler->strings());
        // compact runs once, after the whole table is loaded.
        strings.compact();
    }
    std::optional<StylesHandler> styles_handler;
    if (!styles_part.empty() && (*zip)->has(styles_part)) {
        if (auto parsed = (*zip)->parse_xml(styles_part, kOoxmlNamespaces, styles_handler); !parsed) {
            return unexpected(fail(std::move(parsed).error()));
        }
    }
    // With no styles part, a default handler is emplaced, so resolve yields an empty xf_kinds
    // list.
    StylesHandler& styles = styles_handler ? *styles_handler : styles_handler.emplace();
    styles.resolve();

    // The sheet names, parts, strings and style kinds move into the workbook; the handlers are not
    // kept.
    return std::unique_ptr<Workbook>(new XlsxWorkbook(std::move(*zip), std::move(names), std::move(parts),
                                                      std::move(strings), std::move(styles.xf_kinds),
                                                      workbook.date1904, cancel));
}

}  // namespace corvane::wb
