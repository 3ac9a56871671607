/*
 * Decides whether a number format shows a date or an elapsed time, either from the built-in id
 * ranges or by scanning the format code. The scan skips quoted text, escaped characters and
 * bracketed sections, and marks a code as a date on any y, m, d, h or s found outside them. A
 * bracket that holds one time letter repeated marks the code as both a date and elapsed time.
 */
#include "workbook/numfmt.hpp"

namespace corvane::wb {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_date_letter(char c) {
    switch (lower(c)) {
        case 'y':
        case 'm':
        case 'd':
        case 'h':
        case 's':
            return true;
        default:
            return false;
    }
}

// [h], [hh], [mm], [sss]...: one time letter repeated.
bool is_elapsed_bracket(std::string_view inside) {
    if (inside.empty()) return false;
    const char first = lower(inside.front());
    if (first != 'h' && first != 'm' && first != 's') return false;
    for (char c : inside) {
        if (lower(c) != first) return false;
    }
    return true;
}

struct Scan {
    bool date = false;
    bool elapsed = false;
};

Scan scan(std::string_view code) {
    Scan out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            // An unclosed quote or bracket ends the scan with what was found so far. For example,
            // 0"yy is not a date because the quote never closes.
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal (or a width or fill character)
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            // Any other bracket is skipped whole, so the d in [Red] does not make a date.
            if (is_elapsed_bracket(code.substr(i + 1, close - i - 1))) out.date = out.elapsed = true;
            i = close;
        } else if (is_date_letter(c)) {
            out.date = true;
        }
    }
    return out;
}

}  // namespace

bool is_builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

bool is_date_format_code(std::string_view code) {
    return scan(code).date;
}

bool is_duration_format_code(std::string_view code) {
    return scan(code).elapsed;
}

}  // namespace corvane::wb
