// .ods reader: content.xml, one table:table per sheet. Repeated empty rows and cells only move the
// position; repeated cells with a value are expanded, within the sheet's cell budget.

#include <charconv>
#include <cstring>
#include <optional>

#include "workbook/formats.hpp"
#include "workbook/limits.hpp"
#include "workbook/package.hpp"
#include "workbook/xml.hpp"
#include "workbook/xml_parts.hpp"

namespace corvane::wb {

namespace {

constexpr int kNsOffice = 1;
constexpr int kNsTable = 2;
constexpr int kNsText = 3;
constexpr int kNsCalcext = 4;
constexpr int kNsManifest = 5;
constexpr int kNsDraw = 6;
constexpr XmlNamespace kOdsNamespaces[] = {
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", kNsOffice},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", kNsTable},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", kNsText},
    {"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0", kNsCalcext},
    {"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0", kNsManifest},
    {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", kNsDraw},
};

constexpr const char* kContent = "content.xml";

constexpr ReaderFailure fail{"Ods error: "};

// A missing, malformed, trailing-junk or zero count means 1. A count too large for 64 bits becomes
// UINT64_MAX, so the row and column limits still reject it instead of it wrapping.
std::uint64_t repeat_count(const XmlAttributes& a, std::string_view local) {
    const auto v = a.find(kNsTable, local);
    if (!v) return 1;
    std::uint64_t n = 0;
    const char* end = v->data() + v->size();
    auto [p, ec] = std::from_chars(v->data(), end, n);
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    if (ec != std::errc() || p != end || n == 0) return 1;
    return n;
}

bool is_table(const XmlName& n) {
    return n.is(kNsTable, "table");
}
bool is_cell(const XmlName& n) {
    return n.is(kNsTable, "table-cell") || n.is(kNsTable, "covered-table-cell");
}

// --- sheet names --------------------------------------------------------------------------------

class NamesHandler final : public XmlHandler {
public:
    std::vector<std::string> names;

    void on_start(const XmlName& name, const XmlAttributes& a) override {
        if (!is_table(name)) return;
        // Only outermost tables are sheets. The depth counts table:table elements nested inside
        // cells so that their names are skipped. A table with no name gets an empty name.
        if (depth_++ > 0) return;
        names.push_back(std::string(a.find(kNsTable, "name").value_or("")));
    }
    void on_end(const XmlName& name) override {
        if (is_table(name) && depth_ > 0) --depth_;
    }
    void on_text(std::string_view) override {}

private:
    int depth_ = 0;
};

// --- encryption ---------------------------------------------------------------------------------

class ManifestHandler final : public XmlHandler {
public:
    bool encrypted = false;
    void on_start(const XmlName& name, const XmlAttributes&) override {
        // The first encryption-data element is enough to mark the package as encrypted, so the
        // parse stops there.
        if (name.is(kNsManifest, "encryption-data")) {
            encrypted = true;
            finish_early();
        }
    }
    void on_end(const XmlName&) override {}
    void on_text(std::string_view) override {}
};

// --- one sheet ----------------------------------------------------------------------------------

enum class ValueType : std::uint8_t { None, Float, Date, Time, Boolean, String, Other };

ValueType value_type(std::optional<std::string_view> v) {
    if (!v) return ValueType::None;
    const std::string_view t = *v;
    // Percentage and currency keep their number in office:value, just as float does. Unknown types
    // become Other, and the cell then falls back to its paragraph text.
    if (t == "float" || t == "percentage" || t == "currency") return ValueType::Float;
    if (t == "date") return ValueType::Date;
    if (t == "time") return ValueType::Time;
    if (t == "boolean") return ValueType::Boolean;
    if (t == "string") return ValueType::String;
    return ValueType::Other;
}

class SheetHandler final : public XmlHandler {
public:
    // `target` is the zero-based index of the outermost table to load, in document order, which is
    // the same order in which NamesHandler collected the names.
    SheetHandler(std::size_t target, const std::atomic<bool>* cancel) : target_(target), budget_(cancel) {}

    // What the target table holds.
    SheetRange& range() { return range_; }

    void on_start(const XmlName& name, const XmlAttributes& a) override {
        if (is_table(name)) {
            // Only an outermost table decides whether the target is being entered. Tables nested
            // in cells only raise the depth, so the depth check below ignores everything inside
            // them.
            if (table_depth_++ == 0) in_target_ = (table_index_ == target_);
            return;
        }
        if (!in_target_ || table_depth_ != 1) return;
        // Once inside a cell, every element belongs to the cell's content, even one named like a
        // row or a cell.
        if (in_cell_) return cell_start(name, a);
        if (name.is(kNsTable, "table-row")) {
            // A new row starts at column 0, and any cells left pending from an unclosed row are
            // dropped.
            row_repeat_ = repeat_count(a, "number-rows-repeated");
            col_ = 0;
            pending_.clear();
            pending_text_.clear();
        } else if (is_cell(name)) {
            begin_cell(a);
        }
    }

    void on_end(const XmlName& name) override {
        if (is_table(name)) {
            // Leaving the target table stops the parse, so the sheets after it are never read.
            if (--table_depth_ == 0) {
                ++table_index_;
                if (in_target_) {
                    in_target_ = false;
                    finish_early();
                }
            }
            return;
        }
        if (!in_target_ || table_depth_ != 1) return;
        if (in_cell_) {
            if (is_cell(name)) {
                in_cell_ = false;
                end_cell();
            } else {
                cell_end(name);
            }
            return;
        }
        if (name.is(kNsTable, "table-row")) end_row();
    }

    void on_text(std::string_view s) override {
        // Text counts only inside a paragraph of a cell in the target table, and never inside a
        // drawing or annotation.
        if (!in_cell_ || ignored_depth_ > 0 || paragraph_depth_ == 0 || !in_target_ || table_depth_ != 1)
            return;
        // Paragraph white space collapses: tabs and line ends are spaces, runs of them one space.
        for (char c : s) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (space) {
                if (last_space_) continue;
                last_space_ = true;
                c = ' ';
            } else {
                last_space_ = false;
            }
            // When append fails, the handler has already been aborted with the limit failure, so
            // the rest of the chunk is dropped.
            if (!append(c)) return;
        }
    }

private:
    // The current row's cells are held until the row ends, so that the budget can be charged for
    // the whole row times its repeat count before anything is stored.
    struct PendingCell {
        std::uint64_t col;
        std::uint64_t repeat;
        WorkbookCell cell;  // its text lives in pending_text_ until the row's end
        std::size_t text_offset;
        std::size_t text_size;
    };

    // Takes the value from the attribute that matches the value type. When string-value is absent,
    // the paragraph text serves as the string instead.
    void begin_cell(const XmlAttributes& a) {
        in_cell_ = true;
        col_repeat_ = repeat_count(a, "number-columns-repeated");
        type_ = value_type(a.find(kNsOffice, "value-type"));
        const auto calc = a.find(kNsCalcext, "value-type");
        // This calcext attribute marks a formula whose result is an error, whatever
        // office:value-type says.
        calc_error_ = calc && *calc == "error";
        has_formula_ = a.find(kNsTable, "formula").has_value();
        attr_value_.clear();
        has_attr_value_ = false;
        std::optional<std::string_view> v;
        switch (type_) {
            case ValueType::Float:
                v = a.find(kNsOffice, "value");
                break;
            case ValueType::Date:
                v = a.find(kNsOffice, "date-value");
                break;
            case ValueType::Time:
                v = a.find(kNsOffice, "time-value");
                break;
            case ValueType::Boolean:
                v = a.find(kNsOffice, "boolean-value");
                break;
            case ValueType::String:
                v = a.find(kNsOffice, "string-value");
                break;
            default:
                break;
        }
        if (v) {
            attr_value_ = *v;
            has_attr_value_ = true;
        }
        text_.clear();
        paragraphs_ = 0;
        paragraph_depth_ = 0;
        ignored_depth_ = 0;
        last_space_ = false;
    }

    void cell_start(const XmlName& name, const XmlAttributes& a) {
        // Drawings and annotations add no text. Each element nested inside them is counted, so
        // that their matching end tags are skipped as well.
        if (ignored_depth_ > 0 || name.ns == kNsDraw || name.is(kNsOffice, "annotation")) {
            ++ignored_depth_;
            return;
        }
        if (name.ns != kNsText) return;
        if (name.local == "p" || name.local == "h") {
            // Only an outermost paragraph starts a new line. For example, two text:p in one cell
            // give "first\nsecond", and a first paragraph adds no leading line end.
            if (paragraph_depth_++ == 0) {
                if (paragraphs_++ > 0) append('\n');
                last_space_ = false;
            }
        } else if (paragraph_depth_ > 0) {
            if (name.local == "s") {
                // A missing or malformed c attribute means one space. An out-of-range value
                // becomes UINT64_MAX and is then capped at kMaxCellText + 1, so the loop always
                // ends, at the latest when append refuses at the cap.
                std::uint64_t n = 1;
                if (const auto c = a.find(kNsText, "c")) {
                    const char* end = c->data() + c->size();
                    auto [p, ec] = std::from_chars(c->data(), end, n);
                    if (ec == std::errc::result_out_of_range) n = UINT64_MAX;
                    if ((ec != std::errc() && ec != std::errc::result_out_of_range) || p != end) n = 1;
                }
                if (n > kMaxCellText) n = kMaxCellText + 1;
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (!append(' ')) return;
                }
                // Spaces written with text:s do not merge with white space that follows in the
                // text.
                last_space_ = false;
            } else if (name.local == "tab") {
                append('\t');
                last_space_ = false;
            } else if (name.local == "line-break") {
                append('\n');
                last_space_ = false;
            }
        }
    }

    void cell_end(const XmlName& name) {
        if (ignored_depth_ > 0) {
            --ignored_depth_;
            return;
        }
        if (name.ns == kNsText && (name.local == "p" || name.local == "h") && paragraph_depth_ > 0) {
            --paragraph_depth_;
        }
    }

    bool append(char c) {
        // text:s can ask for any number of spaces, so the cap is checked a byte at a time.
        if (text_.size() >= kMaxCellText) {
            abort(limit_failure(cell_text_too_long_text()));
            return false;
        }
        text_ += c;
        return true;
    }

    // The cell's value; its text, if any, is left in value_text_.
    WorkbookCell cell_value() {
        // has_text depends on paragraphs and not on text_, so a cell with one empty paragraph has
        // text that is empty.
        const bool has_text = paragraphs_ > 0;
        // A formula cell's shown text is tested as an error literal, except when the cell is
        // string-typed. When error_kind_from_text recognises it, the cell becomes an Error. A
        // calcext error whose text is not recognised keeps its text.
        if (calc_error_ || (has_formula_ && has_text && type_ != ValueType::String)) {
            if (auto kind = error_kind_from_text(text_)) return WorkbookCell::make_error(*kind);
            if (calc_error_) return text_cell(text_);
        }
        switch (type_) {
            case ValueType::Float: {
                double d = 0;
                // A float cell whose value is missing or unparsable falls through to its paragraph
                // text.
                if (has_attr_value_ && parse_xml_double(attr_value_, d)) return WorkbookCell::make_float(d);
                break;
            }
            case ValueType::Date:
                if (has_attr_value_) return iso_cell(attr_value_, false);
                break;
            case ValueType::Time:
                if (has_attr_value_) return iso_cell(attr_value_, true);
                break;
            case ValueType::Boolean:
                if (has_attr_value_) return WorkbookCell::make_bool(xml_true(trim_xml_space(attr_value_)));
                break;
            case ValueType::String:
                // For strings, the string-value attribute wins over the paragraph text, even when
                // that attribute is empty.
                return text_cell(has_attr_value_ ? attr_value_ : text_);
            case ValueType::None:
            case ValueType::Other:
                break;
        }
        // With no usable typed value, non-empty paragraph text makes a text cell. Otherwise the
        // cell is empty and only moves the position.
        if (has_text && !text_.empty()) return text_cell(text_);
        return {};
    }

    WorkbookCell text_cell(const std::string& s) {
        // The cell is built with an empty text, and its real text waits in value_text_ until
        // end_cell copies it into pending_text_.
        value_text_ = s;
        return WorkbookCell::make_text({});
    }
    WorkbookCell iso_cell(const std::string& s, bool duration) {
        value_text_ = std::string(trim_xml_space(s));
        return duration ? WorkbookCell::make_iso_duration({}) : WorkbookCell::make_iso_date_time({});
    }

    void end_cell() {
        const std::uint64_t col = col_;
        // The column advances by the repeat count, saturating instead of wrapping. For example, a
        // cell at column 3 with a repeat of 5 covers columns 3 to 7 and leaves col_ at 8.
        col_ = col_repeat_ > UINT64_MAX - col_ ? UINT64_MAX : col_ + col_repeat_;
        const WorkbookCell cell = cell_value();
        // Empty cells, however often repeated, only move the position. This lets the long runs of
        // trailing blanks that writers emit cost nothing.
        if (cell.kind == CellKind::Empty) return;
        // col_ is the end of the run, one past its last column. So a run ending exactly at column
        // 16384 is accepted, and anything past it fails.
        if (col_ > kMaxColumns)
            return abort(
                limit_failure("a cell with a value lies beyond column " + std::to_string(kMaxColumns)));
        PendingCell p{col, col_repeat_, cell, pending_text_.size(), 0};
        if (cell.kind == CellKind::Text || cell.kind == CellKind::IsoDateTime ||
            cell.kind == CellKind::IsoDuration) {
            pending_text_.append(value_text_);
            p.text_size = value_text_.size();
        }
        pending_.push_back(p);
    }

    void end_row() {
        const std::uint64_t row = row_;
        // The row advances by its repeat count with the same saturation, even for empty rows, so
        // later rows keep their true index.
        row_ = row_repeat_ > UINT64_MAX - row_ ? UINT64_MAX : row_ + row_repeat_;
        if (pending_.empty()) return;
        // row_ is one past the last copy of this row, so all copies must fit within kMaxRows.
        if (row_ > kMaxRows)
            return abort(limit_failure("a row with values lies beyond row " + std::to_string(kMaxRows)));

        std::uint64_t per_row = 0;
        for (const auto& p : pending_) per_row += p.repeat;  // each repeat <= kMaxColumns
        // Past the cell limit the product could overflow: ask for one cell more than the limit.
        const std::uint64_t cells = per_row > kMaxSheetCells || row_repeat_ > kMaxSheetCells / per_row
                                        ? kMaxSheetCells + 1
                                        : per_row * row_repeat_;
        if (!budget_.add_cells(cells)) return abort(budget_.failure());
        // A text cell's text is stored once for all its copies; the other texts go with each copy.
        std::uint64_t text = 0;
        for (const auto& p : pending_) {
            // For example, a 10-byte text cell repeated over 3 columns and 2 rows counts 10 bytes,
            // while a 10-byte date cell with the same repeats counts 60. The cell check has
            // already passed at this point, so the product stays far below 64-bit overflow.
            text += p.cell.kind == CellKind::Text ? p.text_size : p.text_size * p.repeat * row_repeat_;
        }
        if (!budget_.add_text(text)) return abort(budget_.failure());

        // Texts are stored once and shared by every copy a repeat makes.
        stored_.clear();
        // stored_ runs in parallel with pending_ by index. Non-text entries get an empty
        // placeholder.
        for (auto& p : pending_) {
            const std::string_view t = std::string_view(pending_text_).substr(p.text_offset, p.text_size);
            stored_.push_back(p.cell.kind == CellKind::Text ? range_.store_text(t)
                                                            : SheetRange::StoredText{});
            // Views of non-text cells point into pending_text_, which stays unchanged until the
            // copies below have been added.
            if (p.cell.kind != CellKind::Text) p.cell.text = t;
        }
        for (std::uint64_t r = 0; r < row_repeat_; ++r) {
            // row + r stays below kMaxRows, as checked above, so it fits in 32 bits. The same
            // holds for p.col + k against kMaxColumns.
            const auto rr = static_cast<std::uint32_t>(row + r);
            for (std::size_t i = 0; i < pending_.size(); ++i) {
                const auto& p = pending_[i];
                for (std::uint64_t k = 0; k < p.repeat; ++k) {
                    const auto cc = static_cast<std::uint32_t>(p.col + k);
                    if (p.cell.kind == CellKind::Text) {
                        range_.add_text_cell(rr, cc, stored_[i]);
                    } else {
                        range_.add_cell(rr, cc, p.cell);
                    }
                }
            }
        }
        // The buffers are cleared only after every copy has been added, because cell views point
        // into pending_text_.
        pending_.clear();
        pending_text_.clear();
    }

    std::size_t target_;
    SheetRange range_;
    std::size_t table_index_ = 0;
    int table_depth_ = 0;
    bool in_target_ = false;

    // row_ and col_ are the next row and column to be filled, counted from 0 and saturating at
    // UINT64_MAX.
    std::uint64_t row_ = 0;
    std::uint64_t row_repeat_ = 1;
    std::uint64_t col_ = 0;
    SheetBudget budget_;
    std::vector<PendingCell> pending_;
    std::string pending_text_;
    std::vector<SheetRange::StoredText> stored_;

    bool in_cell_ = false;
    std::uint64_t col_repeat_ = 1;
    ValueType type_ = ValueType::None;
    bool calc_error_ = false;
    bool has_formula_ = false;
    std::string attr_value_;
    bool has_attr_value_ = false;
    std::string text_;
    std::string value_text_;
    int paragraphs_ = 0;
    int paragraph_depth_ = 0;
    int ignored_depth_ = 0;
    bool last_space_ = false;
};

class OdsWorkbook final : public Workbook {
public:
    OdsWorkbook(std::unique_ptr<ZipPartSource> zip, std::vector<std::string> names,
                const std::atomic<bool>* cancel)
        : zip_(std::move(zip)) {
        sheet_names_ = std::move(names);
        cancel_ = cancel;
    }

    WorkbookResult<SheetRange> read_sheet(std::string_view name) override {
        std::size_t index = 0;
        while (index < sheet_names_.size() && sheet_names_[index] != name) ++index;
        if (index == sheet_names_.size()) {
            return unexpected(fail("the workbook has no sheet named \"" + std::string(name) + "\""));
        }
        std::optional<SheetHandler> handler;
        // index and cancel_ match SheetHandler's constructor arguments. Each call parses
        // content.xml again from its start, up to the end of the target table.
        auto parsed = zip_->parse_xml(kContent, kOdsNamespaces, handler, index, cancel_);
        if (!parsed) return unexpected(fail(std::move(parsed).error()));
        SheetRange range = std::move(handler->range());
        // The range is finished after the parse has stopped, whether it ended at the target's end
        // or at the end of the file.
        range.finish();
        return range;
    }

private:
    std::unique_ptr<ZipPartSource> zip_;
};

}  // namespace

WorkbookResult<std::unique_ptr<Workbook>> open_ods(const std::string& path, const std::atomic<bool>* cancel) {
    // The message given here is used when the path holds a compound document instead of a zip
    // package.
    auto zip = ZipPartSource::open(path, cancel, "the file is an OLE2 compound document, not a zip package");
    if (!zip) return unexpected(fail(std::move(zip).error()));

    constexpr const char* kManifest = "META-INF/manifest.xml";
    if ((*zip)->has(kManifest)) {
        std::optional<ManifestHandler> manifest;
        auto parsed = (*zip)->parse_xml(kManifest, kOdsNamespaces, manifest);
        // The encryption flag is checked before the parse result, so an encrypted package reports
        // Encrypted even when its manifest also fails to parse.
        if (manifest->encrypted) return unexpected(fail(kPasswordProtected, WorkbookErrorKind::Encrypted));
        if (!parsed) return unexpected(fail(std::move(parsed).error()));
    }
    if (!(*zip)->has(kContent)) return unexpected(fail("the package has no content.xml"));

    std::optional<NamesHandler> names;
    // The first pass over content.xml only collects sheet names. Each sheet's cells are parsed
    // later, when read_sheet asks for it.
    if (auto parsed = (*zip)->parse_xml(kContent, kOdsNamespaces, names); !parsed) {
        return unexpected(fail(std::move(parsed).error()));
    }
    return std::unique_ptr<Workbook>(new OdsWorkbook(std::move(*zip), std::move(names->names), cancel));
}

}  // namespace corvane::wb
