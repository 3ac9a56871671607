/*
 * Implements the sheet budget's counting and its one-time failure, the huge-page allocator and the
 * cache of stored shared strings. A budget keeps only its first failure, so later calls report
 * that first cause. StoredStrings copies a shared string into the range and counts its text
 * against the budget only on the string's first use.
 */
#include "workbook/limits.hpp"

#include <sys/mman.h>

#include <new>

namespace corvane::wb {

std::string cell_text_too_long_text() {
    return "a cell's text is longer than " + std::to_string(kMaxCellText) + " bytes";
}

bool SheetBudget::fail(WorkbookErrorKind kind, std::string why) {
    if (why_.empty()) {
        why_ = std::move(why);
        kind_ = kind;
    }
    return false;
}

bool SheetBudget::add_cells(std::uint64_t n) {
    if (failed()) return false;
    const std::uint64_t before = cells_;
    cells_ += n;
    if (cells_ > kMaxSheetCells) {
        return fail(WorkbookErrorKind::Limit,
                    "the sheet holds more than " + std::to_string(kMaxSheetCells) + " cells");
    }
    // The cancel flag is read only when the count crosses a multiple of 65536. For example, going
    // from 65530 to 65540 changes the shifted value from 0 to 1 and triggers a check, while going
    // from 10 to 20 does not.
    if ((before >> 16) != (cells_ >> 16) && cancel_ && cancel_->load())
        return fail(WorkbookErrorKind::Cancelled, "the loading was cancelled");
    return true;
}

bool SheetBudget::add_text(std::uint64_t bytes) {
    if (failed()) return false;
    text_ += bytes;
    if (text_ > kMaxSheetText) {
        return fail(WorkbookErrorKind::Limit,
                    "the sheet holds more than " + std::to_string(kMaxSheetText) + " bytes of text");
    }
    return true;
}

HugeBlock allocate_huge(std::size_t size) {
    const std::size_t capacity = round_to_huge_pages(size);
    char* data = static_cast<char*>(std::aligned_alloc(kHugePage, capacity));
    if (data == nullptr) throw std::bad_alloc();
    madvise(data, capacity, MADV_HUGEPAGE);
    return HugeBlock(data);
}

bool StoredStrings::get(std::size_t index, std::string_view text, SheetRange& range, SheetBudget& budget,
                        SheetRange::StoredText& out) {
    // A later use of the same entry reuses the stored offset and is not counted against the
    // sheet's text again.
    if (at_[index] != kNone) {
        out = {at_[index], static_cast<std::uint32_t>(text.size())};
        return true;
    }
    if (!budget.add_text(text.size())) return false;
    out = range.store_text(text);
    at_[index] = out.offset;
    return true;
}

}  // namespace corvane::wb
