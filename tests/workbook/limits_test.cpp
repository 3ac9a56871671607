// The limits that every reader shares, and the bookkeeping that enforces them while a sheet loads.

#include "workbook/limits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "workbook/xml_parts.hpp"

namespace corvane::wb {
namespace {

TEST(SheetBudget, CellsAndTextUpToTheirLimits) {
    SheetBudget cells(nullptr);
    EXPECT_TRUE(cells.add_cells(kMaxSheetCells - 1));
    EXPECT_TRUE(cells.add_cells(1));
    EXPECT_FALSE(cells.add_cells(1));
    EXPECT_EQ(cells.why(), "the sheet holds more than 50000000 cells");
    EXPECT_FALSE(cells.add_text(0));  // once failed, it stays failed

    SheetBudget text(nullptr);
    EXPECT_TRUE(text.add_text(kMaxSheetText));
    EXPECT_FALSE(text.add_text(1));
    EXPECT_EQ(text.why(), "the sheet holds more than 268435456 bytes of text");
}

TEST(SheetBudget, NoticesTheCancelFlagEvery65536Cells) {
    std::atomic<bool> cancel{false};
    SheetBudget budget(&cancel);
    EXPECT_TRUE(budget.add_cells(65535));
    cancel = true;
    EXPECT_TRUE(budget.add_cells(0));  // no boundary crossed: the flag is not read
    EXPECT_FALSE(budget.add_cells(1));
    EXPECT_EQ(budget.why(), "the loading was cancelled");

    SheetBudget unwatched(nullptr);
    EXPECT_TRUE(unwatched.add_cells(1'000'000));
}

TEST(SharedStrings, RefusesEntriesPastTheLimit) {
    SharedStrings table;
    for (std::uint64_t i = 0; i + 1 < kMaxSharedStrings; ++i) ASSERT_EQ(table.add({}), "");
    EXPECT_EQ(table.add("last"), "");
    EXPECT_EQ(table.add("x"), "the shared-string table holds more than 16777216 strings");
    EXPECT_EQ(table.size(), kMaxSharedStrings);
    EXPECT_EQ(table.get(kMaxSharedStrings - 1), "last");
}

TEST(RichText, StopsKeepingTextAtTheCellLimit) {
    RichText text;
    text.reset();
    text.start("t");
    EXPECT_TRUE(text.text(std::string(kMaxCellText - 1, 'a')));
    EXPECT_TRUE(text.text("b"));
    EXPECT_FALSE(text.text("c"));
    EXPECT_EQ(text.finish().size(), kMaxCellText);
}

}  // namespace
}  // namespace corvane::wb
