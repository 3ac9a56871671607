#pragma once
// Which number formats show a date or a time, so that a number cell under one is a DateTime cell.
// Shared by every reader that sees number-format ids and codes (xlsx, xlsb, xls).

#include <optional>
#include <string_view>

namespace corvane::wb {

// Built-in format ids that are dates or times: 14-22, 27-36, 45-47, 50-58.
bool is_builtin_date_format(int id);
// A format code with a date or time token (y m d h s, any case) outside quoted text, [brackets]
// and escapes (\x, _x, *x); elapsed-time brackets [h] [mm] [ss] count as time.
bool is_date_format_code(std::string_view code);
// A format code that shows elapsed time ([h], [mm], [ss]) rather than a point in time.
bool is_duration_format_code(std::string_view code);

// The format of a cell: its id and, when the workbook defines one for that id, its code (which
// then wins over the built-in meaning of the id).
inline bool is_date_format(int id, std::optional<std::string_view> code) {
    return code ? is_date_format_code(*code) : is_builtin_date_format(id);
}
inline bool is_duration_format(int id, std::optional<std::string_view> code) {
    return code ? is_duration_format_code(*code) : id == 46;
}

}  // namespace corvane::wb
