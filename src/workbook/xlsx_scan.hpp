#pragma once
// The .xlsx reader's handlers for the two parts that grow with the data: the shared-string table and
// the worksheet. Each brings a scanner for the markup that spreadsheet programs write in bulk (string
// items; rows and cells), which reads it in place, with no events and no copy of a text that is not
// kept, and leaves every construct it does not fully handle to the tokenizer's events; both roads
// end in the same state of the handler. Everything a scanner leaves, including each failure, the
// events decide, so answers and error texts are those of the events alone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/limits.hpp"
#include "workbook/xml_fast.hpp"
#include "workbook/xml_parts.hpp"

namespace corvane::wb {

// How far a scanner got with one construct: whole, cut short by the end of the input, or not one
// that it reads (left to the tokenizer).
enum class ScanTag : std::uint8_t { Ok, Cut, Other };

// A handler that brings its scanner.
class ScanningHandler : public XmlHandler, protected XmlScanner {
public:
    XmlScanner* scanner() final { return this; }
    // How many constructs the scanner read, for checks that it does.
    std::size_t scanned() const { return scanned_; }

protected:
    // The scan of a run of constructs, each read whole by `take` or left, with the white space
    // between them, which no handler here keeps.
    template <class Take>
    Result scan_each(FastXmlParser& parser, const char*& p, const char* end, bool last, Take take);

    std::size_t scanned_ = 0;
};

class SharedStringsHandler final : public ScanningHandler {
public:
    SharedStrings& strings() { return out_; }

    void on_start(const XmlName& name, const XmlAttributes& a) override;
    void on_end(const XmlName& name) override;
    void on_text(std::string_view s) override;

private:
    int lane(const XmlName& element) override;
    Result scan(FastXmlParser& parser, int lane, const char*& p, const char* end, bool last) override;
    ScanTag item(FastXmlParser& parser, const char*& p, const char* end);
    void add_item(std::string_view text);

    SharedStrings out_;
    RichText text_;
    bool in_si_ = false;
    std::string scratch_;
    std::string decoded_;
};

enum class CellType : std::uint8_t { Number, Shared, FormulaString, Inline, Boolean, Error, Date, Other };

class SheetHandler final : public ScanningHandler {
public:
    SheetHandler(const SharedStrings& strings, const std::vector<std::uint8_t>& xf_kinds, bool date1904,
                 const std::atomic<bool>* cancel)
        : strings_(strings),
          xf_kinds_(xf_kinds),
          date1904_(date1904),
          counted_(strings.size()),
          budget_(cancel) {
        range_.use_table(strings.share());
    }

    // What the sheet's part holds.
    SheetRange& range() { return range_; }

    void on_start(const XmlName& name, const XmlAttributes& a) override;
    void on_end(const XmlName& name) override;
    void on_text(std::string_view s) override;

private:
    int lane(const XmlName& element) override;
    Result scan(FastXmlParser& parser, int lane, const char*& p, const char* end, bool last) override;
    ScanTag row_or_cell(FastXmlParser& parser, const char*& p, const char* end);
    void add(const WorkbookCell& cell);
    void emit(std::string_view v);
    std::string_view decode_escapes(std::string_view s);

    const SharedStrings& strings_;
    const std::vector<std::uint8_t>& xf_kinds_;
    bool date1904_;
    SheetRange range_;
    // The shared strings whose text the budget has counted: each counts once, at its first cell.
    std::vector<bool> counted_;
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
    std::string scratch_;
    RichText inline_;
};

}  // namespace corvane::wb
