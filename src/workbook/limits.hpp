#pragma once
// What one file may make a reader hold, the same for every format, and the bookkeeping that keeps a
// sheet's loading to it. A file past a limit fails to read, of kind Limit, with a text that names the
// limit. Chosen so that all of them reached at once (a part read whole, the shared strings
// and one loaded sheet with its 8-byte cells) stay below a gigabyte, with room for the largest
// contact lists anyone keeps in a spreadsheet.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane::wb {

// The formats' own sheet size, which every writer keeps to: a position beyond it marks a damaged
// file (and would make a used range of billions of empty rows).
inline constexpr std::uint64_t kMaxRows = 1'048'576;
inline constexpr std::uint64_t kMaxColumns = 16'384;

// One cell's text, in UTF-8 bytes (Excel itself stops at 32767 characters).
inline constexpr std::uint64_t kMaxCellText = std::uint64_t{16} << 20;
// A part or stream that is read into memory whole rather than as a stream (.xlsb parts, the .xls
// workbook stream).
inline constexpr std::uint64_t kMaxWholePart = std::uint64_t{256} << 20;
// The shared-string table: its entries and their text. Each entry costs 12 bytes of bookkeeping
// however short it is, so a small part of empty entries is bounded by their number.
inline constexpr std::uint64_t kMaxSharedStrings = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxSharedText = std::uint64_t{128} << 20;
// One loaded sheet: its stored cells and the text they hold.
inline constexpr std::uint64_t kMaxSheetCells = 50'000'000;
inline constexpr std::uint64_t kMaxSheetText = std::uint64_t{192} << 20;

std::string cell_text_too_long_text();

// Counts what one sheet's loading stores, against the sheet limits, and watches the cancel flag
// every 65536 cells. Once it has failed it stays failed; why() says what happened, failure() says it
// with its kind (Limit, or Cancelled).
class SheetBudget {
public:
    explicit SheetBudget(const std::atomic<bool>* cancel) : cancel_(cancel) {}

    bool add_cells(std::uint64_t n);
    bool add_text(std::uint64_t bytes);
    bool failed() const { return !why_.empty(); }
    const std::string& why() const { return why_; }
    WorkbookError failure() const { return {kind_, why_}; }

private:
    bool fail(WorkbookErrorKind kind, std::string why);

    const std::atomic<bool>* cancel_;
    std::uint64_t cells_ = 0;
    std::uint64_t text_ = 0;
    std::string why_;
    WorkbookErrorKind kind_ = WorkbookErrorKind::Limit;
};

// Memory for the large blocks of a loaded sheet and its shared strings: millions of cells otherwise
// spend more time in page faults than in parsing.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
struct FreeHuge {
    void operator()(char* p) const { std::free(p); }
};
using HugeBlock = std::unique_ptr<char[], FreeHuge>;
// `size` bytes, rounded up to whole huge pages, aligned to one and held in huge pages where the
// system has them. Untouched pages cost nothing.
HugeBlock allocate_huge(std::size_t size);
inline std::size_t round_to_huge_pages(std::size_t size) {
    return (size + kHugePage - 1) / kHugePage * kHugePage;
}

// Where each shared string went in the range being loaded, so that each is copied in once however
// many cells show it (8 bytes an entry).
class StoredStrings {
public:
    explicit StoredStrings(std::size_t count) : at_(count, kNone) {}
    // The stored form of entry `index`, whose text is `text`; stores it (and counts its text) first
    // when this is its first use. False when the budget has run out.
    bool get(std::size_t index, std::string_view text, SheetRange& range, SheetBudget& budget,
             SheetRange::StoredText& out);

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::vector<std::uint64_t> at_;
};

}  // namespace corvane::wb
