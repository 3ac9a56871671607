// The limits that every reader shares, and the bookkeeping that enforces them while a sheet loads.

#include "workbook/limits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "workbook/xml.hpp"
#include "workbook/xml_parts.hpp"
#include "workbook/zip.hpp"
#include "workbook/zip_fixture.hpp"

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
    EXPECT_EQ(text.why(), "the sheet holds more than 201326592 bytes of text");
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

class CountingHandler final : public XmlHandler {
public:
    std::size_t starts = 0;
    std::size_t text = 0;
    void on_start(const XmlName&, const XmlAttributes&) override { ++starts; }
    void on_end(const XmlName&) override {}
    void on_text(std::string_view s) override { text += s.size(); }
};

// Markup is held whole while it is parsed, so a tag longer than the limit ends the parse; text of
// any length streams through. (Expat keeps to the same limit, but it rescans a long token at every
// chunk and takes most of a minute to get there, too long for a unit test.)
TEST(XmlTokens, MarkupPastTheLimitIsMalformedTextIsNot) {
    corvane::testing::TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::string long_value(kMaxXmlToken + (1 << 20), 'v');
    const std::string long_text(kMaxXmlToken * 2, 't');
    ASSERT_TRUE(corvane::testing::write_zip(
        path,
        {{"attribute.xml", "<r><c a=\"" + long_value + "\"/></r>", true},
         {"comment.xml", "<r><!--" + long_value + "--></r>", true},
         {"text.xml", "<r><t>" + long_text + "</t><c a=\"" + std::string(1 << 20, 'v') + "\"/></r>", true}}));
    auto zip = ZipArchive::open(path);
    ASSERT_TRUE(zip) << zip.error();
    const std::string refused = ": a tag or other markup is longer than 33554432 bytes";
    for (const char* entry : {"attribute.xml", "comment.xml"}) {
        std::optional<CountingHandler> handler;
        auto fast = parse_zip_entry(**zip, entry, {}, handler);
        ASSERT_FALSE(fast) << entry;
        EXPECT_EQ(fast.error().text, "malformed XML in " + std::string(entry) + refused);
        EXPECT_EQ(fast.error().kind, WorkbookErrorKind::Limit);
    }
    std::optional<CountingHandler> handler;
    ASSERT_TRUE(parse_zip_entry(**zip, "text.xml", {}, handler));
    EXPECT_EQ(handler->text, long_text.size());
    CountingHandler alone;
    ASSERT_TRUE(parse_zip_entry_expat(**zip, "text.xml", {}, alone));
    EXPECT_EQ(alone.text, long_text.size());
    EXPECT_EQ(alone.starts, 3u);
}

}  // namespace
}  // namespace corvane::wb
