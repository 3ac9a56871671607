/*
 * Exercises SheetRange, which collects cells in any order through add_cell, add_text_cell and
 * add_table_cell. After finish(), it answers for the bounding box from start() to end() through
 * row(), cell(row, col) and a RowCursor. Each test adds its cells, calls finish() once, then
 * reads. Reads take offsets from start(), not sheet positions, and always come back at the full
 * width, with Empty at places never filled. The cases cover every cell kind, numbers and texts at
 * the sizes where storage changes, and out-of-order or repeated places where the last add wins.
 * They also cover shared text tables kept alive by the range, and sheets spanning many storage
 * blocks.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane {
namespace {

// Reads one cell by sheet position. For a range starting at (2, 1), at(range, 9, 4) reads row
// offset 7 and index 3. cells.at throws if the column lies past the row's width.
WorkbookCell at(const SheetRange& range, std::uint32_t row, std::uint32_t col) {
    std::vector<WorkbookCell> cells;
    range.row(row - range.start().row, cells);
    return cells.at(col - range.start().col);
}

TEST(SheetRangeTest, EveryKindAndFlagComesBackAsAdded) {
    SheetRange range;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    range.add_cell(0, 0, WorkbookCell::make_integer(std::numeric_limits<std::int64_t>::min()));
    range.add_cell(0, 1, WorkbookCell::make_integer(-1));
    // -0.0 and NaN must come back as given. The reads check the sign bit and isnan, since ==
    // cannot tell -0.0 from 0.0 and never matches NaN.
    range.add_cell(0, 2, WorkbookCell::make_float(-0.0));
    range.add_cell(0, 3, WorkbookCell::make_float(nan));
    range.add_cell(0, 4, WorkbookCell::make_bool(true));
    range.add_cell(0, 5, WorkbookCell::make_bool(false));
    range.add_cell(0, 6, WorkbookCell::make_error(CellErrorKind::GettingData));
    // make_date_time takes the value, then is_duration, then date1904, as the checks on cells 7
    // and 8 show.
    range.add_cell(0, 7, WorkbookCell::make_date_time(45000.25, true, true));
    range.add_cell(0, 8, WorkbookCell::make_date_time(1.5, false, true));
    range.add_cell(0, 9, WorkbookCell::make_iso_date_time("2024-01-02T03:04:05"));
    range.add_cell(0, 10, WorkbookCell::make_iso_duration("PT1H"));
    range.add_cell(0, 11, WorkbookCell::make_text(""));
    range.finish();

    std::vector<WorkbookCell> c;
    // Only sheet row 0 holds cells, so offset 0 reads it, twelve cells wide.
    range.row(0, c);
    ASSERT_EQ(c.size(), 12u);
    EXPECT_EQ(c[0].kind, CellKind::Integer);
    EXPECT_EQ(c[0].integer, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(c[1].integer, -1);
    EXPECT_EQ(c[2].kind, CellKind::Float);
    EXPECT_TRUE(std::signbit(c[2].number));
    EXPECT_TRUE(std::isnan(c[3].number));
    EXPECT_EQ(c[4].kind, CellKind::Boolean);
    EXPECT_TRUE(c[4].boolean);
    EXPECT_FALSE(c[5].boolean);
    EXPECT_EQ(c[6].kind, CellKind::Error);
    EXPECT_EQ(c[6].error, CellErrorKind::GettingData);
    EXPECT_EQ(c[7].kind, CellKind::DateTime);
    EXPECT_EQ(c[7].number, 45000.25);
    EXPECT_TRUE(c[7].is_duration);
    EXPECT_TRUE(c[7].date1904);
    EXPECT_FALSE(c[8].is_duration);
    EXPECT_TRUE(c[8].date1904);
    EXPECT_EQ(c[9].kind, CellKind::IsoDateTime);
    EXPECT_EQ(c[9].text, "2024-01-02T03:04:05");
    EXPECT_EQ(c[10].kind, CellKind::IsoDuration);
    EXPECT_EQ(c[10].text, "PT1H");
    EXPECT_EQ(c[11].kind, CellKind::Text);  // an empty text is a value, not an empty cell
    EXPECT_EQ(c[11].text, "");
}

// Numbers on both sides of every width a stored number can take, side by side in one row so that
// each cell has to be found after neighbours of other widths.
TEST(SheetRangeTest, NumbersOfEveryWidthComeBackExactly) {
    // Integers at and one past each 32-bit limit, plus the 64-bit limits. A value needing a wide
    // slot thus sits next to one that fits a narrow slot.
    const std::int64_t ints[] = {0,
                                 -1,
                                 1,
                                 INT32_MIN,
                                 INT32_MAX,
                                 std::int64_t{INT32_MAX} + 1,
                                 std::int64_t{INT32_MIN} - 1,
                                 INT64_MIN,
                                 INT64_MAX};
    // Floats that are whole and fit 32 bits, whole but just outside them, fractional, huge, tiny
    // and infinite, and 2^32.
    const double floats[] = {0.0,
                             3.0,
                             -7.0,
                             0.5,
                             2147483647.0,
                             2147483648.0,
                             -2147483648.0,
                             -2147483649.0,
                             1e300,
                             -1e-300,
                             std::numeric_limits<double>::infinity(),
                             4294967296.0};
    SheetRange range;
    std::uint32_t col = 0;
    // Each value is followed by cells of other kinds, so reading a cell depends on stepping over
    // differently sized neighbours. Nine integers take 2 columns each and twelve floats 3 each, 54
    // columns in all.
    for (const auto v : ints) {
        range.add_cell(1, col++, WorkbookCell::make_integer(v));
        range.add_cell(1, col++, WorkbookCell::make_bool(v % 2 != 0));
    }
    for (const auto v : floats) {
        range.add_cell(1, col++, WorkbookCell::make_float(v));
        range.add_cell(1, col++, WorkbookCell::make_error(CellErrorKind::Ref));
        range.add_cell(1, col++, WorkbookCell::make_date_time(v, false, true));
    }
    range.finish();
    std::vector<WorkbookCell> c;
    // Every cell is in sheet row 1, which is the range's first row, so offset 0 reads it.
    range.row(0, c);
    ASSERT_EQ(c.size(), col);
    std::size_t i = 0;
    for (const auto v : ints) {
        EXPECT_EQ(c[i].kind, CellKind::Integer);
        EXPECT_EQ(c[i++].integer, v);
        EXPECT_EQ(c[i++].boolean, v % 2 != 0) << v;
    }
    for (const auto v : floats) {
        EXPECT_EQ(c[i].kind, CellKind::Float);
        EXPECT_EQ(c[i++].number, v);
        EXPECT_EQ(c[i++].error, CellErrorKind::Ref);
        // The date-time cell holds the same double as the float before it, so the check also
        // covers date-time values keeping both the number and the date1904 flag.
        EXPECT_EQ(c[i].kind, CellKind::DateTime);
        EXPECT_TRUE(c[i].date1904);
        EXPECT_EQ(c[i++].number, v);
    }
}

// Texts around every size at which storage changes shape: the length kept with the cell or in
// front of the text (and its width there), within a small first block, across
// block ends, just below and at the size that gets a block of its own, and well beyond.
TEST(SheetRangeTest, TextsOfEverySizeSurvive) {
    // Rows 0 to 21 each hold one text of these sizes, including 0. An empty text is a value, so
    // the range still starts at row 0 and row offsets equal sheet rows.
    const std::vector<std::size_t> sizes = {
        0,    30,   31,    32,    127,   128,   16383,   16384,         1, 7, 4095, 4096,
        4097, 9000, 65535, 65536, 65537, 70000, 1 << 20, (1 << 20) + 3, 3, 1};
    SheetRange range;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string text(sizes[i], '\0');
        // The letters shift with the row, so a text read from the wrong row or offset does not
        // match.
        for (std::size_t j = 0; j < text.size(); ++j) text[j] = static_cast<char>('a' + (i * 7 + j) % 26);
        expected.push_back(text);
        range.add_cell(static_cast<std::uint32_t>(i), 0, WorkbookCell::make_text(text));
    }
    // Many small texts fill several growing blocks.
    for (std::uint32_t i = 0; i < 300000; ++i) {
        expected.push_back("t" + std::to_string(i));
        range.add_cell(static_cast<std::uint32_t>(sizes.size() + i), 0,
                       WorkbookCell::make_text(expected.back()));
    }
    range.finish();
    // 22 sized texts plus 300000 short ones give 300022 rows, each one column wide.
    ASSERT_EQ(range.row_count(), expected.size());
    std::vector<WorkbookCell> cells;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        range.row(i, cells);
        ASSERT_EQ(cells.size(), 1u);
        // The message gives the size, so a failure points at the storage boundary it sits on.
        ASSERT_EQ(cells[0].text, expected[i]) << "row " << i << ", " << expected[i].size() << " bytes";
    }
}

// Rows 2 to 9 and columns 1 to 4 bound the surviving cells. Place (2, 2) is never filled and sheet
// row 5 gets only an Empty add, so both read as Empty.
TEST(SheetRangeTest, OutOfOrderCellsAreSortedAndTheLastAddedWins) {
    SheetRange range;
    // store_text gives a handle that several add_text_cell calls can share. A later add_cell at
    // (2, 1) still replaces that shared text at its own place only.
    const auto shared = range.store_text("shared");
    range.add_cell(9, 4, WorkbookCell::make_integer(1));
    range.add_cell(2, 3, WorkbookCell::make_integer(2));
    range.add_cell(9, 4, WorkbookCell::make_integer(3));  // replaces the first
    range.add_text_cell(2, 1, shared);
    range.add_cell(2, 3, WorkbookCell::make_text("later"));  // replaces the integer 2
    range.add_cell(5, 2, WorkbookCell{});                    // empty: ignored
    range.add_text_cell(9, 2, shared);
    range.add_cell(2, 1, WorkbookCell::make_bool(true));  // replaces the shared text
    range.finish();

    EXPECT_EQ(range.start(), (CellPos{2, 1}));
    EXPECT_EQ(range.end(), (CellPos{9, 4}));
    EXPECT_EQ(range.width(), 4u);
    EXPECT_EQ(range.row_count(), 8u);
    // Four places survive: the boolean at (2, 1), "later" at (2, 3), the shared text at (9, 2) and
    // the integer 3 at (9, 4). Replaced adds are not counted.
    EXPECT_EQ(range.stored_cells(), 4u);
    EXPECT_EQ(at(range, 2, 1).kind, CellKind::Boolean);
    EXPECT_EQ(at(range, 2, 2).kind, CellKind::Empty);
    EXPECT_EQ(at(range, 2, 3).text, "later");
    EXPECT_EQ(at(range, 9, 2).text, "shared");
    EXPECT_EQ(at(range, 9, 4).integer, 3);

    std::vector<WorkbookCell> cells;
    range.row(3, cells);  // sheet row 5 holds nothing
    ASSERT_EQ(cells.size(), 4u);
    for (const auto& c : cells) EXPECT_EQ(c.kind, CellKind::Empty);
    range.row(8, cells);  // past the end
    ASSERT_EQ(cells.size(), 4u);
    for (const auto& c : cells) EXPECT_EQ(c.kind, CellKind::Empty);
}

// Cells over a table the range shares: they show its texts in place, in any order and mixed with
// other cells, with the position rules of every other cell, and the range keeps the table alive.
TEST(SheetRangeTest, TableCellsShowTheSharedTextsAndKeepTheTable) {
    // A minimal TextTable over its own strings. text() returns views into texts_, which stay valid
    // for as long as the table lives.
    class Table final : public SheetRange::TextTable {
    public:
        explicit Table(std::vector<std::string> texts) : texts_(std::move(texts)) {}
        std::string_view text(std::uint32_t index) const override { return texts_.at(index); }

    private:
        std::vector<std::string> texts_;
    };
    const std::string long_text(70 * 1024, 'x');  // longer than the range's texts of their own block
    auto table = std::make_shared<Table>(std::vector<std::string>{"", "ab", long_text, "Zoë"});
    const std::weak_ptr<Table> watch = table;
    // Taken before the table is handed over, to show later that the cell reads the table's own
    // bytes.
    const char* const long_bytes = table->text(2).data();

    SheetRange range;
    // After the move, the test's own pointer is empty. So watch staying unexpired below shows that
    // the range holds the table.
    range.use_table(std::move(table));
    // add_table_cell takes a row, a column and an index into the table.
    range.add_table_cell(4, 2, 3);
    range.add_table_cell(1, 5, 2);  // out of order: the range sorts
    range.add_cell(1, 3, WorkbookCell::make_integer(7));
    range.add_table_cell(1, 3, 1);  // replaces the integer
    range.add_table_cell(4, 1, 0);
    range.add_cell(4, 2, WorkbookCell::make_bool(true));  // replaces the table cell
    range.add_table_cell(2, 4194304, 1);                  // past the columns stored: dropped
    range.finish();
    ASSERT_FALSE(watch.expired());

    // Row 2 is absent from the bounds, so the dropped cell did not widen the range: it spans rows
    // 1 to 4 and columns 1 to 5.
    EXPECT_EQ(range.start(), (CellPos{1, 1}));
    EXPECT_EQ(range.end(), (CellPos{4, 5}));
    EXPECT_EQ(range.stored_cells(), 4u);
    EXPECT_EQ(at(range, 1, 3).kind, CellKind::Text);
    EXPECT_EQ(at(range, 1, 3).text, "ab");
    EXPECT_EQ(at(range, 1, 5).text.data(), long_bytes);  // not a copy
    EXPECT_EQ(at(range, 4, 1).kind, CellKind::Text);
    EXPECT_EQ(at(range, 4, 1).text, "");
    EXPECT_EQ(at(range, 4, 2).kind, CellKind::Boolean);

    // seek(0) moves to sheet row 1. stored() lists just its two filled cells in column order, and
    // cell(4) is column offset 4, which is sheet column 5.
    SheetRange::RowCursor cursor(range);
    cursor.seek(0);
    std::vector<SheetRange::StoredCell> stored;
    cursor.stored(stored);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].cell.text, "ab");
    EXPECT_EQ(stored[1].cell.text.size(), long_text.size());
    EXPECT_EQ(cursor.cell(4).text.size(), long_text.size());

    // Moving the range carries the table along. Only when the moved-to range is replaced by an
    // empty one does the last owner go, and watch expires.
    SheetRange moved = std::move(range);
    EXPECT_FALSE(watch.expired());
    moved = SheetRange();
    EXPECT_TRUE(watch.expired());
}

// The same row appearing again after another row, and a column going backwards within a row, are
// both out of order even though each row on its own looks fine.
TEST(SheetRangeTest, ARowResumedLaterOrAColumnRepeatedIsMerged) {
    // Each case lists its adds and the cells expected afterwards, in row then column order, with
    // the last value at any repeated place.
    struct Case {
        const char* what;
        std::vector<std::array<std::uint32_t, 3>> adds;  // row, col, value
        std::vector<std::array<std::uint32_t, 3>> want;  // row, col, value, in order
    };
    const std::vector<Case> cases = {
        {"row resumed", {{1, 0, 1}, {2, 0, 2}, {1, 1, 3}}, {{1, 0, 1}, {1, 1, 3}, {2, 0, 2}}},
        {"column back", {{1, 5, 1}, {1, 2, 2}}, {{1, 2, 2}, {1, 5, 1}}},
        {"column repeated", {{1, 2, 1}, {1, 2, 2}}, {{1, 2, 2}}},
        {"row resumed at a taken place", {{1, 0, 1}, {2, 0, 2}, {1, 0, 3}}, {{1, 0, 3}, {2, 0, 2}}},
        {"in order", {{0, 0, 1}, {0, 3, 2}, {4, 1, 3}}, {{0, 0, 1}, {0, 3, 2}, {4, 1, 3}}},
    };
    for (const auto& c : cases) {
        SheetRange range;
        for (const auto& a : c.adds) range.add_cell(a[0], a[1], WorkbookCell::make_integer(a[2]));
        range.finish();
        ASSERT_EQ(range.stored_cells(), c.want.size()) << c.what;
        std::vector<std::array<std::uint32_t, 3>> got;
        std::vector<WorkbookCell> cells;
        // Every row is walked at full width and only filled cells are collected. Adding start()
        // turns them back into sheet positions.
        for (std::uint64_t r = 0; r < range.row_count(); ++r) {
            range.row(r, cells);
            for (std::uint32_t col = 0; col < cells.size(); ++col) {
                if (cells[col].kind == CellKind::Empty) continue;
                got.push_back({static_cast<std::uint32_t>(range.start().row + r), range.start().col + col,
                               static_cast<std::uint32_t>(cells[col].integer)});
            }
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// Enough cells to span many storage blocks, added in reverse so that the sort has to move them
// between blocks.
TEST(SheetRangeTest, ManyCellsInReverseOrder) {
    // Each row gets column 2 before column 0, and rows run from 39999 down to 0, so nothing
    // arrives in order. The width is 3, with column 1 never filled.
    constexpr std::uint32_t kRows = 40000;
    SheetRange range;
    for (std::uint32_t r = kRows; r-- > 0;) {
        range.add_cell(r, 2, WorkbookCell::make_text("r" + std::to_string(r)));
        range.add_cell(r, 0, WorkbookCell::make_integer(r));
    }
    range.finish();
    ASSERT_EQ(range.stored_cells(), 2u * kRows);
    ASSERT_EQ(range.row_count(), kRows);
    std::vector<WorkbookCell> cells;
    for (std::uint32_t r = 0; r < kRows; ++r) {
        range.row(r, cells);
        ASSERT_EQ(cells.size(), 3u);
        ASSERT_EQ(cells[0].integer, r);
        ASSERT_EQ(cells[1].kind, CellKind::Empty);
        ASSERT_EQ(cells[2].text, "r" + std::to_string(r));
    }
}

// Short texts sit in the cell words themselves, padded so that none straddles two storage blocks:
// every length they can have, many blocks' worth, added in order and in reverse (which the sort
// copies into new blocks), with other cells between them.
// Large enough that the cells, the rows and the texts each pass from their first blocks into the
// ones carved out of huge pages, in order and sorted.
TEST(SheetRangeTest, LargeSheetsKeepEveryCellPastTheFirstBlocks) {
    // Each row holds three cells: an integer below the 32-bit range, a text of about forty bytes,
    // and a text of at most seven bytes.
    constexpr std::uint32_t kRows = 300000;
    const auto long_text = [](std::uint32_t r) {
        return "a text long enough for the arena, row " + std::to_string(r);
    };
    for (const bool reversed : {false, true}) {
        SheetRange range;
        for (std::uint32_t i = 0; i < kRows; ++i) {
            const std::uint32_t r = reversed ? kRows - 1 - i : i;
            // For row 0 this is -5000000000. Every value lies below INT32_MIN, so none fits a
            // 32-bit slot.
            range.add_cell(r, 0, WorkbookCell::make_integer(-static_cast<std::int64_t>(r) - 5'000'000'000));
            range.add_cell(r, 1, WorkbookCell::make_text(long_text(r)));
            range.add_cell(r, 2, WorkbookCell::make_text("r" + std::to_string(r)));
        }
        range.finish();
        ASSERT_EQ(range.stored_cells(), 3u * kRows) << reversed;
        ASSERT_EQ(range.row_count(), kRows) << reversed;
        // One cursor seeks each row in turn. The range starts at row 0, so the offset equals the
        // sheet row.
        SheetRange::RowCursor cursor(range);
        for (std::uint32_t r = 0; r < kRows; ++r) {
            cursor.seek(r);
            ASSERT_EQ(cursor.cell(0).integer, -static_cast<std::int64_t>(r) - 5'000'000'000) << reversed << r;
            ASSERT_EQ(cursor.cell(1).text, long_text(r)) << reversed << r;
            ASSERT_EQ(cursor.cell(2).text, "r" + std::to_string(r)) << reversed << r;
        }
    }
}

TEST(SheetRangeTest, ShortTextsOfEveryLengthAcrossBlocks) {
    constexpr std::uint32_t kRows = 30000;
    // Lengths run from 0 to 30 as (r*3 + c) % 31; row 10, column 2 gives 32 % 31 = 1. The letters
    // shift with row and column, so a misplaced text shows.
    const auto text_at = [](std::uint32_t r, std::uint32_t c) {
        std::string text((r * 3 + c) % 31, '\0');
        for (std::size_t j = 0; j < text.size(); ++j) text[j] = static_cast<char>('A' + (r + c + j) % 57);
        return text;
    };
    for (const bool reverse : {false, true}) {
        SheetRange range;
        for (std::uint32_t i = 0; i < kRows; ++i) {
            const std::uint32_t r = reverse ? kRows - 1 - i : i;
            range.add_cell(r, 0, WorkbookCell::make_text(text_at(r, 0)));
            range.add_cell(r, 1, WorkbookCell::make_integer(r));
            range.add_cell(r, 2, WorkbookCell::make_text(text_at(r, 2)));
            range.add_cell(r, 3, WorkbookCell::make_text(text_at(r, 3)));
        }
        range.finish();
        ASSERT_EQ(range.stored_cells(), 4u * kRows) << reverse;
        ASSERT_EQ(range.row_count(), kRows) << reverse;
        std::vector<WorkbookCell> cells;
        for (std::uint32_t r = 0; r < kRows; ++r) {
            range.row(r, cells);
            ASSERT_EQ(cells.size(), 4u);
            // Column 1 holds an integer between the texts, so texts are read after a cell of
            // another kind. A zero-length text still reads as Text.
            for (const std::uint32_t c : {0u, 2u, 3u}) {
                ASSERT_EQ(cells[c].kind, CellKind::Text) << r << "," << c << " reverse " << reverse;
                ASSERT_EQ(cells[c].text, text_at(r, c)) << r << "," << c << " reverse " << reverse;
            }
            ASSERT_EQ(cells[1].integer, r);
        }
    }
}

TEST(SheetRangeTest, FarPositionsKeepTheirPlace) {
    SheetRange range;
    // The row lies near the top of the 32-bit range and column 1<<20 lies far right. This checks
    // that large positions are kept as given in start(), end() and the row width.
    range.add_cell(0xFFFFFFF0u, 1u << 20, WorkbookCell::make_integer(7));
    range.add_cell(0xFFFFFFF0u, 3, WorkbookCell::make_integer(8));
    range.finish();
    EXPECT_EQ(range.start(), (CellPos{0xFFFFFFF0u, 3}));
    EXPECT_EQ(range.end(), (CellPos{0xFFFFFFF0u, 1u << 20}));
    std::vector<WorkbookCell> cells;
    range.row(0, cells);
    // Columns 3 to 1048576 inclusive give (1 << 20) - 3 + 1 = 1048574 cells. So front() is column
    // 3 and back() is column 1<<20.
    ASSERT_EQ(cells.size(), (1u << 20) - 2);
    EXPECT_EQ(cells.front().integer, 8);
    EXPECT_EQ(cells.back().integer, 7);
}

TEST(SheetRangeTest, NothingAddedIsEmpty) {
    SheetRange range;
    // An Empty cell is not stored, so the range stays empty, with no width and no rows.
    range.add_cell(3, 3, WorkbookCell{});
    range.finish();
    EXPECT_TRUE(range.empty());
    EXPECT_EQ(range.width(), 0u);
    EXPECT_EQ(range.row_count(), 0u);
    std::vector<WorkbookCell> cells{WorkbookCell::make_integer(1)};
    // row() replaces the vector's contents, so reading a row of an empty range clears the preset
    // integer rather than keeping it.
    range.row(0, cells);
    EXPECT_TRUE(cells.empty());
}

// Cell by cell: what a cursor or cell(row, col) answers is what row() holds at that place, whatever
// order the rows are visited in.
bool same_cell(const WorkbookCell& a, const WorkbookCell& b) {
    // number is compared by its bytes, so NaN matches itself and -0.0 differs from 0.0, which ==
    // cannot do.
    return a.kind == b.kind && a.boolean == b.boolean && a.is_duration == b.is_duration &&
           a.date1904 == b.date1904 && a.error == b.error && a.integer == b.integer &&
           std::memcmp(&a.number, &b.number, sizeof a.number) == 0 && a.text == b.text;
}

TEST(SheetRangeTest, SparseReadingAnswersWhatTheWholeRowHolds) {
    struct Case {
        const char* what;
        std::function<void(SheetRange&)> build;
    };
    const std::string long_text(200, 'L');
    const std::vector<Case> cases = {
        {"every kind, gaps, range from C3",
         [&](SheetRange& r) {
             r.add_cell(2, 2, WorkbookCell::make_text("head"));
             r.add_cell(2, 6, WorkbookCell::make_integer(-5));
             r.add_cell(3, 3, WorkbookCell::make_float(2.5));
             r.add_cell(3, 4, WorkbookCell::make_bool(true));
             r.add_cell(3, 6, WorkbookCell::make_error(CellErrorKind::NA));
             r.add_cell(5, 2, WorkbookCell::make_date_time(45000.25, true, true));
             r.add_cell(5, 5, WorkbookCell::make_text(long_text));
             r.add_cell(8, 6, WorkbookCell::make_iso_duration("PT1H"));
         }},
        {"out of order, a place taken twice",
         [](SheetRange& r) {
             r.add_cell(9, 4, WorkbookCell::make_integer(1));
             r.add_cell(1, 0, WorkbookCell::make_text("a"));
             r.add_cell(9, 1, WorkbookCell::make_integer(2));
             r.add_cell(9, 4, WorkbookCell::make_text("last"));
             r.add_cell(4, 2, WorkbookCell::make_float(-0.0));
         }},
        {"rows far apart, one wide row",
         [](SheetRange& r) {
             // Row 0 is 600 columns wide, with every third column filled. The later rows, 97
             // apart, each put one text at a column inside that width.
             for (std::uint32_t c = 0; c < 600; c += 3) r.add_cell(0, c, WorkbookCell::make_integer(c));
             for (std::uint32_t row = 1; row < 6000; row += 97)
                 r.add_cell(row, (row * 7) % 600, WorkbookCell::make_text("r" + std::to_string(row)));
         }},
        {"many short texts across blocks",
         [](SheetRange& r) {
             // Each row starts at column 0, 1 or 2 by row % 3 and fills every second column up to
             // 7, with texts of 0 to 30 bytes.
             for (std::uint32_t row = 0; row < 9000; ++row)
                 for (std::uint32_t c = row % 3; c < 8; c += 2)
                     r.add_cell(row, c, WorkbookCell::make_text(std::string(row % 31, 'x')));
         }},
        {"one cell", [](SheetRange& r) { r.add_cell(7, 7, WorkbookCell::make_integer(1)); }},
        {"nothing", [](SheetRange&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SheetRange range;
        c.build(range);
        range.finish();
        const std::uint64_t rows = range.row_count();
        // In order (past the end too), backwards, and in a scattered order.
        std::vector<std::uint64_t> order;
        // The three offsets past the last row check that reads there come back empty.
        for (std::uint64_t r = 0; r < rows + 3; ++r) order.push_back(r);
        for (std::uint64_t r = rows; r-- > 0;) order.push_back(r);
        std::uint64_t x = 12345;
        // A 64-bit linear congruential step whose upper bits pick rows. The rows > 0 guard skips
        // this for the empty range, where % rows would divide by zero.
        for (int i = 0; i < 300 && rows > 0; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            order.push_back((x >> 33) % rows);
        }
        SheetRange::RowCursor cursor(range);
        std::vector<WorkbookCell> whole;
        std::vector<SheetRange::StoredCell> stored;
        std::size_t cells_seen = 0;  // in the first, forward pass
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::uint64_t r = order[i];
            range.row(r, whole);
            cursor.seek(r);
            cursor.stored(stored);
            std::size_t next = 0;
            for (std::uint32_t col = 0; col < whole.size(); ++col) {
                // The cursor must agree with the whole row at every column. stored() must list
                // exactly the non-empty cells, in column order.
                ASSERT_TRUE(same_cell(cursor.cell(col), whole[col])) << "row " << r << " col " << col;
                if (whole[col].kind == CellKind::Empty) continue;
                ASSERT_LT(next, stored.size()) << "row " << r;
                EXPECT_EQ(stored[next].col, col) << "row " << r;
                EXPECT_TRUE(same_cell(stored[next].cell, whole[col])) << "row " << r << " col " << col;
                ++next;
            }
            EXPECT_EQ(next, stored.size()) << "row " << r;
            // A column just past the width reads as Empty rather than failing.
            EXPECT_EQ(cursor.cell(range.width()).kind, CellKind::Empty);
            // Only the forward pass visits each row exactly once, so its sum of stored cells must
            // equal stored_cells().
            if (i < rows + 3) cells_seen += stored.size();
        }
        EXPECT_EQ(cells_seen, range.stored_cells());
        // cell(row, col) on a few places, the last one past the range.
        for (std::uint64_t r = 0; r < rows; r += rows / 7 + 1) {
            // Rows and columns are sampled at steps of rows/7 + 1 and width/5 + 1; for 8 rows, the
            // step is 2.
            range.row(r, whole);
            for (std::uint32_t col = 0; col < whole.size(); col += whole.size() / 5 + 1)
                EXPECT_TRUE(same_cell(range.cell(r, col), whole[col])) << r << "," << col;
        }
        // cell() on the first row past the range reads as Empty, also for the empty range, where
        // that row is 0.
        EXPECT_EQ(range.cell(rows, 0).kind, CellKind::Empty);
    }
}

}  // namespace
}  // namespace corvane
