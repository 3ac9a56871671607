#pragma once
// A workbook held in memory, for the workbook branches of the passes without any file format.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane::pipeline_test {

class FakeWorkbook final : public Workbook {
public:
    using Builder = std::function<void(SheetRange&)>;

    // Rows of texts from A1; an empty text is an empty cell.
    void add_sheet(const std::string& name, std::vector<std::vector<std::string>> rows) {
        add_built(name, [rows = std::move(rows)](SheetRange& range) {
            for (std::size_t r = 0; r < rows.size(); ++r) {
                for (std::size_t c = 0; c < rows[r].size(); ++c) {
                    if (rows[r][c].empty()) continue;
                    range.add_cell(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c),
                                   WorkbookCell::make_text(rows[r][c]));
                }
            }
        });
    }
    // Each read builds the range afresh, as a reader loading the sheet would.
    void add_built(const std::string& name, Builder builder) {
        sheet_names_.push_back(name);
        builders_[name] = std::move(builder);
    }
    // A sheet that is listed but cannot be read.
    void add_unreadable(const std::string& name, std::string text) {
        sheet_names_.push_back(name);
        failures_[name] = std::move(text);
    }
    int reads() const { return reads_; }

    WorkbookResult<SheetRange> read_sheet(std::string_view name) override {
        ++reads_;
        const std::string key(name);
        if (auto failure = failures_.find(key); failure != failures_.end()) {
            return unexpected(WorkbookError{WorkbookErrorKind::Damaged, failure->second});
        }
        auto found = builders_.find(key);
        if (found == builders_.end())
            return unexpected(WorkbookError{WorkbookErrorKind::Damaged, "no sheet named '" + key + "'"});
        SheetRange range;
        found->second(range);
        range.finish();
        return range;
    }

private:
    std::map<std::string, Builder> builders_;
    std::map<std::string, std::string> failures_;
    int reads_ = 0;
};

}  // namespace corvane::pipeline_test
