#pragma once
// A data row as the readers hand it to a row step.

#include <functional>
#include <span>
#include <string_view>

#include "pipeline/errors.hpp"

namespace corvane {

// Texts of one row, lent for the call of a row step.
using RowTexts = std::span<const std::string_view>;

class SheetRow;

// One data row, lent for the call of a row step: a CSV record's texts, or a workbook row whose cells
// become texts only when the step asks for them, so that a step reading one column pays for one cell
// and not for the sheet's width.
class DataRow {
public:
    DataRow() = default;
    // A CSV record. Comma-joined: the fields lie one comma apart in one piece of memory, none with a
    // line break or a quote (a record without a quote character), so that a step may copy runs of them
    // out as they stand.
    DataRow(RowTexts fields, bool joined = false) : fields_(fields), comma_joined_(joined) {}
    // The workbook row `row` stands on.
    explicit DataRow(const SheetRow& row) : sheet_(&row) {}

    bool comma_joined() const { return comma_joined_; }
    // The text in column `index`, empty past the row's end. A workbook number's text lasts until the
    // next text() of this row.
    std::string_view text(std::size_t index) const {
        if (sheet_ == nullptr) return index < fields_.size() ? fields_[index] : std::string_view{};
        return sheet_text(index);
    }
    // Every text of the row; a workbook row gives one for each column of its range.
    RowTexts texts() const { return sheet_ == nullptr ? fields_ : sheet_texts(); }
    // A step that looks at every text takes the row as its texts.
    operator RowTexts() const { return texts(); }

private:
    std::string_view sheet_text(std::size_t index) const;
    RowTexts sheet_texts() const;

    RowTexts fields_;
    const SheetRow* sheet_ = nullptr;
    bool comma_joined_ = false;
};

enum class RowFlow { Continue, Stop };

using RowStep = std::function<Result<RowFlow>(RowTexts headers, const DataRow& row)>;

}  // namespace corvane
