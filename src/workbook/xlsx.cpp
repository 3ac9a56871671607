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
#include "workbook/xml.hpp"
#include "workbook/xml_parts.hpp"

namespace corvane::wb {

namespace {

constexpr ReaderFailure fail{"Xlsx error: "};

// --- package: relationships ---------------------------------------------------------------------

// The relationships of `part` (empty for the package itself); a missing rels part gives none.
WorkbookResult<std::vector<Relationship>> relationships(const PartSource& parts, std::string_view part) {
    return read_relationships(parts, part, "malformed XML in ");
}

// --- workbook part ------------------------------------------------------------------------------

struct SheetEntry {
    std::string name;
    std::string rel_id;
};

class WorkbookHandler final : public XmlHandler {
public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;

    void on_start(const XmlName& name, const XmlAttributes& a) override {
        if (!is_spreadsheet_ns(name.ns)) return;
        if (name.local == "sheet") {
            const auto sheet_name = a.find(kNoNamespace, "name");
            const auto id = a.find(kNsRelationships, "id");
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

// --- shared strings -----------------------------------------------------------------------------

class SharedStringsHandler final : public XmlHandler {
public:
    SharedStrings& strings() { return out_; }

    void on_start(const XmlName& name, const XmlAttributes&) override {
        if (!is_spreadsheet_ns(name.ns)) return;
        if (name.local == "si") {
            text_.reset();
            in_si_ = true;
        } else if (in_si_) {
            text_.start(name.local);
        }
    }
    void on_end(const XmlName& name) override {
        if (!is_spreadsheet_ns(name.ns)) return;
        if (name.local == "si") {
            in_si_ = false;
            if (auto full = out_.add(text_.finish()); !full.empty()) abort(limit_failure(std::move(full)));
        } else if (in_si_) {
            text_.end(name.local);
        }
    }
    void on_text(std::string_view s) override {
        if (in_si_ && !text_.text(s))
            abort(limit_failure("shared string " + std::to_string(out_.size()) + ": " +
                                cell_text_too_long_text()));
    }

private:
    SharedStrings out_;
    RichText text_;
    bool in_si_ = false;
};

// --- worksheet ----------------------------------------------------------------------------------

enum class CellType : std::uint8_t { Number, Shared, FormulaString, Inline, Boolean, Error, Date, Other };

CellType cell_type(std::optional<std::string_view> t) {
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

class SheetHandler final : public XmlHandler {
public:
    SheetHandler(const SharedStrings& strings, const std::vector<std::uint8_t>& xf_kinds, bool date1904,
                 const std::atomic<bool>* cancel)
        : strings_(strings),
          xf_kinds_(xf_kinds),
          date1904_(date1904),
          stored_strings_(strings.size()),
          budget_(cancel) {}

    // What the sheet's part holds.
    SheetRange& range() { return range_; }

    void on_start(const XmlName& name, const XmlAttributes& a) override {
        if (!is_spreadsheet_ns(name.ns)) return;
        const std::string_view l = name.local;
        if (!in_sheet_data_) {
            if (l == "sheetData") in_sheet_data_ = true;
            return;
        }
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
                if (!parse_row_number(*r, n))
                    return abort(("invalid row number \"" + std::string(*r) + "\""));
                row_ = n - 1;
            } else {
                row_ = next_row_;
                if (row_ >= kMaxRows)
                    return abort(limit_failure("a row lies beyond row " + std::to_string(kMaxRows)));
            }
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
                const char* end = s->data() + s->size();
                auto [p, ec] = std::from_chars(s->data(), end, n);
                if (ec == std::errc() && p == end) style_ = n;
            }
        }
    }

    void on_end(const XmlName& name) override {
        if (!is_spreadsheet_ns(name.ns) || !in_sheet_data_) return;
        const std::string_view l = name.local;
        if (in_cell_) {
            if (l == "c") {
                in_cell_ = false;
                emit();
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

    void on_text(std::string_view s) override {
        if (in_v_) {
            if (s.size() > kMaxCellText - v_.size()) return abort(limit_failure(cell_text_too_long_text()));
            v_.append(s);
        } else if (in_is_) {
            if (!inline_.text(s)) abort(limit_failure(cell_text_too_long_text()));
        }
    }

private:
    void add(const WorkbookCell& cell) {
        if (cell.kind == CellKind::Empty) return;
        if (!budget_.add_cells(1) || !budget_.add_text(cell.text.size())) return abort(budget_.failure());
        range_.add_cell(static_cast<std::uint32_t>(cell_row_), static_cast<std::uint32_t>(cell_col_), cell);
    }

    void emit() {
        switch (type_) {
            case CellType::Number: {
                if (!has_v_) return;
                const std::string_view v = trim_xml_space(v_);
                if (v.empty()) return;
                double d = 0;
                if (!parse_xml_double(v, d)) return add(WorkbookCell::make_text(v));
                const std::uint8_t kind = style_ < xf_kinds_.size() ? xf_kinds_[style_] : 0;
                if (kind != 0) return add(WorkbookCell::make_date_time(d, kind == 2, date1904_));
                return add(WorkbookCell::make_float(d));
            }
            case CellType::Shared: {
                if (!has_v_) return;
                const std::string_view v = trim_xml_space(v_);
                std::uint64_t index = 0;
                auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
                if (ec != std::errc() || p != v.data() + v.size() || index >= strings_.size()) {
                    return abort(("shared string index \"" + std::string(v) +
                                  "\" is out of range (the table holds " + std::to_string(strings_.size()) +
                                  ")"));
                }
                SheetRange::StoredText stored;
                if (!budget_.add_cells(1) ||
                    !stored_strings_.get(index, strings_.get(index), range_, budget_, stored)) {
                    return abort(budget_.failure());
                }
                range_.add_text_cell(static_cast<std::uint32_t>(cell_row_),
                                     static_cast<std::uint32_t>(cell_col_), stored);
                return;
            }
            case CellType::Inline:
                if (has_is_) return add(WorkbookCell::make_text(inline_.finish()));
                if (has_v_) return add(WorkbookCell::make_text(decode_escapes(v_)));
                return;
            case CellType::FormulaString:
            case CellType::Other:
                if (has_v_) add(WorkbookCell::make_text(decode_escapes(v_)));
                return;
            case CellType::Boolean: {
                if (!has_v_) return;
                const std::string_view v = trim_xml_space(v_);
                if (v.empty()) return;
                return add(WorkbookCell::make_bool(v == "1" || v == "true"));
            }
            case CellType::Error: {
                if (!has_v_) return;
                const std::string_view v = trim_xml_space(v_);
                if (v.empty()) return;
                if (auto kind = error_kind_from_text(v)) return add(WorkbookCell::make_error(*kind));
                return add(WorkbookCell::make_text(v));
            }
            case CellType::Date: {
                if (!has_v_) return;
                const std::string_view v = trim_xml_space(v_);
                if (!v.empty()) add(WorkbookCell::make_iso_date_time(v));
                return;
            }
        }
    }

    std::string_view decode_escapes(std::string_view s) {
        decoded_.clear();
        decode_ooxml_escapes(s, decoded_);
        return decoded_;
    }

    const SharedStrings& strings_;
    const std::vector<std::uint8_t>& xf_kinds_;
    bool date1904_;
    SheetRange range_;
    StoredStrings stored_strings_;
    SheetBudget budget_;

    bool in_sheet_data_ = false;
    bool in_cell_ = false;
    bool in_v_ = false;
    bool in_is_ = false;
    bool has_v_ = false;
    bool has_is_ = false;
    std::uint64_t row_ = 0;
    std::uint64_t next_row_ = 0;
    std::uint64_t next_col_ = 0;
    std::uint64_t cell_row_ = 0;
    std::uint64_t cell_col_ = 0;
    CellType type_ = CellType::Number;
    std::uint32_t style_ = 0;
    std::string v_;
    std::string decoded_;
    RichText inline_;
};

// --- the workbook -------------------------------------------------------------------------------

class XlsxWorkbook final : public Workbook {
public:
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
        std::size_t index = 0;
        while (index < sheet_names_.size() && sheet_names_[index] != name) ++index;
        if (index == sheet_names_.size()) {
            return unexpected(fail("the workbook has no sheet named \"" + std::string(name) + "\""));
        }
        const std::string& part = parts_[index];
        if (part.empty() || !zip_->has(part)) {
            return unexpected(fail("the part of sheet \"" + std::string(name) + "\" is missing"));
        }
        std::optional<SheetHandler> handler;
        auto parsed =
            zip_->parse_xml(part, kOoxmlNamespaces, handler, strings_, xf_kinds_, date1904_, cancel_);
        if (!parsed) return unexpected(fail(std::move(parsed).error()));
        SheetRange range = std::move(handler->range());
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
        parts.emplace_back(target == targets.end() ? std::string_view() : target->second);
    }

    SharedStrings strings;
    if (!shared_strings_part.empty() && (*zip)->has(shared_strings_part)) {
        std::optional<SharedStringsHandler> handler;
        auto parsed = (*zip)->parse_xml(shared_strings_part, kOoxmlNamespaces, handler);
        if (!parsed) return unexpected(fail(std::move(parsed).error()));
        strings = std::move(handler->strings());
    }
    std::optional<StylesHandler> styles_handler;
    if (!styles_part.empty() && (*zip)->has(styles_part)) {
        if (auto parsed = (*zip)->parse_xml(styles_part, kOoxmlNamespaces, styles_handler); !parsed) {
            return unexpected(fail(std::move(parsed).error()));
        }
    }
    StylesHandler& styles = styles_handler ? *styles_handler : styles_handler.emplace();
    styles.resolve();

    return std::unique_ptr<Workbook>(new XlsxWorkbook(std::move(*zip), std::move(names), std::move(parts),
                                                      std::move(strings), std::move(styles.xf_kinds),
                                                      workbook.date1904, cancel));
}

}  // namespace corvane::wb
