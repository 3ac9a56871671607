/*
 * Builds the hash preview. preview_file makes one pass over the data rows, and add_preview_row
 * turns the chosen column's cell in each row into a PreviewRow, hashing only values that normalize
 * as ok. The column index is found at the first row and then reused.
 */
#include "pipeline/internal.hpp"

namespace corvane {

Result<RowFlow> add_preview_row(PreviewState& state, RowTexts headers, const DataRow& row) {
    // The row after the last one wanted is read, but not looked at.
    if (state.rows.size() >= state.limit) return RowFlow::Stop;
    // With a limit of 0 the check above stops first, so a missing column then gives an empty
    // preview, not ColumnNotFound.
    CORVANE_TRY_INTO(const std::size_t index, column_once(state.index, headers, state.column));
    const std::string_view value = row.text(index);
    NormalizedValue normalized = normalize_value(value, state.format);
    PreviewRow preview;
    preview.original = std::string(value);
    preview.status = to_string(normalized.status);
    if (normalized.status == ValueStatus::ok) {
        preview.hash = hash_value(normalized.normalized_text, state.algorithm);
    }
    // Moved only after hashing, since hash_value still reads normalized_text.
    preview.normalized = std::move(normalized.normalized_text);
    state.rows.push_back(std::move(preview));
    return RowFlow::Continue;
}

Result<std::vector<PreviewRow>> preview_file(const std::string& path, const std::string& column,
                                             DataFormat format, HashAlgorithm algorithm,
                                             const std::optional<std::string>& sheet, std::uint64_t limit) {
    PreviewState state{column, format, algorithm, limit, {}};
    CORVANE_TRY(for_each_data_row(path, sheet, [&state](RowTexts headers, const DataRow& row) {
        return add_preview_row(state, headers, row);
    }));
    return std::move(state.rows);
}

}  // namespace corvane
