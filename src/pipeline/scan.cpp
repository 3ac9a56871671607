/*
 * Counts how one named column's values fall into hashed, blank and invalid as the data rows go
 * past. scan_file gives for_each_data_row a step that calls scan_row for each row, and scan_row
 * finds the column from the headers, normalizes that row's text and counts it by status.
 */
#include "pipeline/internal.hpp"

namespace corvane {

namespace {

// At most kSampleByteLimit bytes, cut on a character boundary, then "…".
std::string make_sample(std::string_view value) {
    if (value.size() <= kSampleByteLimit) return std::string(value);
    std::size_t cut = kSampleByteLimit;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    std::string sample(value.substr(0, cut));
    sample.append("\xE2\x80\xA6");
    return sample;
}

}  // namespace

Result<RowFlow> scan_row(ScanState& state, RowTexts headers, const DataRow& row) {
    CORVANE_TRY_INTO(const std::size_t index, column_once(state.index, headers, state.column));
    // A row shorter than the column gives an empty text.
    const std::string_view value = row.text(index);
    normalize_value_into(value, state.format, state.normalized);
    switch (state.normalized.status) {
        case ValueStatus::ok:
            ++state.scan.hashed;
            break;
        case ValueStatus::blank:
            ++state.scan.blank;
            break;
        case ValueStatus::invalid:
            ++state.scan.invalid;
            if (state.scan.invalid_samples.size() < kMaxInvalidSamples) {
                state.scan.invalid_samples.push_back(make_sample(value));
            }
            break;
    }
    return RowFlow::Continue;
}

Result<ColumnScan> scan_file(const std::string& path, const std::string& column, DataFormat format,
                             const std::optional<std::string>& sheet) {
    ScanState state{column, format, {}};
    CORVANE_TRY(for_each_data_row(path, sheet, [&state](RowTexts headers, const DataRow& row) {
        return scan_row(state, headers, row);
    }));
    return std::move(state.scan);
}

}  // namespace corvane
