// corvane-dump: prints a workbook's sheets and rows as the pipeline sees them.
//   corvane-dump FILE [SHEET] [--max-rows N] [--quiet]
// Each row is one line of tab-separated cell texts (tabs, line feeds and backslashes escaped).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cell_text.hpp"
#include "workbook/workbook.hpp"

namespace {

// Appends s to out with tab, line feed, carriage return and backslash turned into two-character
// escapes, so the tab separators and line ends the caller adds stay the only raw ones in a row
// line.
void write_escaped(const std::string& s, std::string& out) {
    for (char c : s) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
}

// Turns a zero-based column index into spreadsheet letters in bijective base 26: col 0 gives "A",
// 25 gives "Z", and 26 gives n=27, first 'A', then n=1 and another 'A', so "AA".
std::string column_name(std::uint32_t col) {
    std::string name;
    // Counting in 64 bits keeps col + 1 from wrapping when col is UINT32_MAX.
    for (std::uint64_t n = std::uint64_t{col} + 1; n > 0; n = (n - 1) / 26) {
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    std::string sheet;
    bool have_sheet = false;
    bool quiet = false;
    std::uint64_t max_rows = UINT64_MAX;
    // The first non-flag argument is the path and each later one replaces the sheet, so the last
    // wins; a trailing --max-rows with no value is taken as a path or sheet.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--max-rows" && i + 1 < argc) {
            // A value strtoull cannot parse becomes 0, so no rows are printed.
            max_rows = std::strtoull(argv[++i], nullptr, 10);
        } else if (path.empty()) {
            path = arg;
        } else {
            sheet = arg;
            have_sheet = true;
        }
    }
    if (path.empty()) {
        std::cerr << "usage: corvane-dump FILE [SHEET] [--max-rows N] [--quiet]\n";
        return 2;
    }

    // The timing spans opening, reading and printing every wanted sheet.
    const auto started = std::chrono::steady_clock::now();
    auto workbook = corvane::open_workbook_file(path);
    if (!workbook) {
        std::cerr << workbook.error().text << "\n";
        return 1;
    }
    const auto& names = (*workbook)->sheet_names();
    std::cout << "sheets " << names.size() << "\n";
    for (const auto& n : names) std::cout << "sheet\t" << n << "\n";

    std::vector<std::string> wanted;
    if (have_sheet) {
        wanted.push_back(sheet);
    } else {
        wanted = names;
    }
    int status = 0;
    std::vector<corvane::WorkbookCell> cells;
    std::string line;
    for (const auto& n : wanted) {
        // A sheet that fails to read is reported inline and sets exit status 1, but the remaining
        // sheets are still dumped.
        auto range = corvane::read_sheet_range(**workbook, n);
        if (!range) {
            std::cout << "== " << n << ": " << range.error().text << "\n";
            status = 1;
            continue;
        }
        if (range->empty()) {
            std::cout << "== " << n << ": empty\n";
            continue;
        }
        // Prints the used range in A1 form, adding 1 to the zero-based rows.
        std::cout << "== " << n << ": " << column_name(range->start().col) << range->start().row + 1 << ":"
                  << column_name(range->end().col) << range->end().row + 1 << " (" << range->stored_cells()
                  << " cells)\n";
        const std::uint64_t rows = std::min(range->row_count(), max_rows);
        for (std::uint64_t r = 0; r < rows; ++r) {
            // The same cells vector is passed to row() for every row and sheet.
            range->row(r, cells);
            line.clear();
            for (std::size_t c = 0; c < cells.size(); ++c) {
                if (c > 0) line += '\t';
                write_escaped(corvane::dump::cell_text(cells[c]), line);
            }
            // With --quiet each row is still read and escaped, only not written, so the time
            // printed below still covers the full read.
            if (!quiet) {
                line += '\n';
                std::fwrite(line.data(), 1, line.size(), stdout);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (quiet) std::cerr << "read in " << seconds << " s\n";
    return status;
}
