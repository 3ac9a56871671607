#pragma once
// A data row as the readers hand it to a row step.

#include <functional>
#include <span>
#include <string_view>

#include "pipeline/errors.hpp"

namespace corvane {

// Texts of one row, lent for the call of a row step.
using RowTexts = std::span<const std::string_view>;

struct DataRow {
    RowTexts fields;
    // The fields lie one comma apart in one piece of memory, none with a line break or a quote (a CSV
    // record without a quote character), so that a step may copy runs of them out as they stand.
    bool comma_joined = false;

    // A step that looks only at the texts takes the row as its texts.
    operator RowTexts() const { return fields; }
};

enum class RowFlow { Continue, Stop };

using RowStep = std::function<Result<RowFlow>(RowTexts headers, const DataRow& row)>;

}  // namespace corvane
