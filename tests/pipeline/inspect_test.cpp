/*
 * Checks what inspect_file and inspect_workbook report about a spreadsheet before any hashing: the
 * path and file name, the kind, the sheet list and the chosen sheet, the header texts, the number
 * of data rows and, for CSV, the detected delimiter. CSV cases are written into a TempDir and read
 * back through inspect_file. Workbook cases go through a FakeWorkbook, so no real xlsx or ods file
 * is parsed. Each refusal pins a PipelineError::Kind, and some pin the text from error_to_message.
 * Together the cases fix which check comes first when a file breaks more than one rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/internal.hpp"
#include "pipeline/test_files.hpp"
#include "pipeline/workbook_fake.hpp"

namespace corvane {
namespace {

using Kind = PipelineError::Kind;
using pipeline_test::FakeWorkbook;
using pipeline_test::TempDir;
using Texts = std::vector<std::string>;

// The header cells keep their spaces as written. The two empty lines before cid are skipped, so
// the rows are ann, bob and cid: three. The last one counts although no line break ends it.
TEST(InspectCsv, ReportsWhatTheFileHolds) {
    TempDir dir;
    const std::string path =
        dir.write("people.csv", " Name ,E-mail\nann,a@x.org\nbob,b@x.org\n\n\ncid,c@x.org");
    // A sheet name passed with a CSV file has no effect: the result lists no sheets and selects
    // none.
    const auto inspection = inspect_file(path, "Sheet1");
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->path, path);
    EXPECT_EQ(inspection->file_name, "people.csv");
    EXPECT_EQ(inspection->kind, FileKind::csv);
    EXPECT_TRUE(inspection->sheets.empty());
    EXPECT_EQ(inspection->selected_sheet, std::nullopt);
    EXPECT_EQ(inspection->columns, (Texts{" Name ", "E-mail"}));
    EXPECT_EQ(inspection->row_count, 3u);
    EXPECT_EQ(inspection->delimiter, ",");
}

// Each case is written to its own file and inspected with no sheet named. The delimiter follows
// what the content uses, and a single-column file gets a comma.
TEST(InspectCsv, DelimiterAndRowCount) {
    TempDir dir;
    struct Case {
        std::string content;
        std::string delimiter;
        Texts columns;
        std::uint64_t rows;
    };
    // In the quoted-break case the records after h are the quoted a-b field ended by CRLF, the
    // quoted c-d field ended by a lone CR, and e, which makes three. In the third case the three
    // bytes ahead of mail are not kept in the header text. In the last case, headers that differ
    // only in case or by a trailing space are distinct and do not collide.
    const Case cases[] = {
        {"a;b;c\n1;2;3\n", ";", {"a", "b", "c"}, 1},
        {"a\tb\n1\t2\n3\t4\n", "\t", {"a", "b"}, 2},
        {"\xEF\xBB\xBFmail\nx\n", ",", {"mail"}, 1},
        // Quoted line breaks belong to their record; CR and CRLF end records.
        {"h\n\"a\nb\"\r\n\"c\rd\"\re\n", ",", {"h"}, 3},
        // A record that is not UTF-8 still counts.
        {"h\na\n\xFF\nc\n", ",", {"h"}, 3},
        // Records of any length count alike.
        {"a,b\n1\n1,2,3,4\n", ",", {"a", "b"}, 2},
        {"Name,name,name \nx\n", ",", {"Name", "name", "name "}, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto inspection =
            inspect_file(dir.write("f" + std::to_string(n++) + ".csv", c.content), std::nullopt);
        // PrintToString shows the content with its escapes, so a failing case can be recognised in
        // the test output.
        ASSERT_TRUE(inspection.has_value()) << testing::PrintToString(c.content);
        EXPECT_EQ(inspection->delimiter, c.delimiter);
        EXPECT_EQ(inspection->columns, c.columns);
        EXPECT_EQ(inspection->row_count, c.rows) << testing::PrintToString(c.content);
    }
}

// A hundred thousand rows, each with a quoted field; the count must reach every one of them.
TEST(InspectCsv, ManyRows) {
    TempDir dir;
    std::string content = "id,mail\n";
    for (int i = 0; i < 100000; ++i)
        content += std::to_string(i) + ",\"user" + std::to_string(i) + "@x.org\"\n";
    const auto inspection = inspect_file(dir.write("big.csv", content), std::nullopt);
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->row_count, 100000u);
}

// The cases also fix the order of the checks. A missing or all-blank header record gives
// NoHeaders. Repeated header texts then give DuplicateHeaders. Only after both does a file without
// data rows give EmptySpreadsheet.
TEST(InspectCsv, Refusals) {
    TempDir dir;
    // In name,, the header is not all blank, so its two empty cells are judged as equal texts and
    // collide. In the last case a header field is not UTF-8, which fails as CsvFailure rather than
    // under any header rule.
    const std::pair<std::string, Kind> cases[] = {
        {"name,mail\n", Kind::EmptySpreadsheet},
        {"", Kind::NoHeaders},
        {"\n\r\n", Kind::NoHeaders},
        {" , ,\t\n1,2,3\n", Kind::NoHeaders},
        {"\xC2\xA0,\xE3\x80\x80\n1,2\n", Kind::NoHeaders},  // no-break and ideographic spaces are white space
        {" , \n", Kind::NoHeaders},                         // blank headers come before the missing rows
        {"name,,\n1,2,3\n", Kind::DuplicateHeaders},
        {"a,b,a\n", Kind::DuplicateHeaders},  // duplicates come before the missing rows
        {"a,\xFF\n1,2\n", Kind::CsvFailure},
    };
    int n = 0;
    for (const auto& [content, kind] : cases) {
        const auto inspection =
            inspect_file(dir.write("r" + std::to_string(n++) + ".csv", content), std::nullopt);
        ASSERT_FALSE(inspection.has_value()) << testing::PrintToString(content);
        EXPECT_EQ(inspection.error().kind, kind) << testing::PrintToString(content);
    }

    // A missing file is reported through the operating system's error text and number.
    auto missing = inspect_file(dir.file("missing.csv"), std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(error_to_message(missing.error()),
              "Could not read or write the file: No such file or directory (os error 2)");
    // Refused although its content would be valid CSV.
    auto unsupported = inspect_file(dir.write("notes.txt", "a\n1\n"), std::nullopt);
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(unsupported.error().kind, Kind::UnsupportedFileType);
}

// ---------------------------------------------------------------- workbooks

FakeWorkbook two_sheets() {
    // People comes first, so it is the sheet taken when none is named. Orders has one empty header
    // cell and data rows shorter than its header, and those rows still count.
    FakeWorkbook book;
    book.add_sheet("People", {{"name", "mail"}, {"ann", "a@x.org"}});
    book.add_sheet("Orders", {{"id", "", "total"}, {"1", "", "9"}, {"2"}, {"3"}});
    return book;
}

TEST(InspectWorkbook, SheetsAndSelection) {
    FakeWorkbook book = two_sheets();
    // With no sheet named, the first sheet is selected, and the file name is the last part of the
    // path.
    auto first = inspect_workbook("dir/book.xlsx", book, std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->path, "dir/book.xlsx");
    EXPECT_EQ(first->file_name, "book.xlsx");
    EXPECT_EQ(first->kind, FileKind::excel);
    EXPECT_EQ(first->sheets, (Texts{"People", "Orders"}));
    EXPECT_EQ(first->selected_sheet, "People");
    EXPECT_EQ(first->columns, (Texts{"name", "mail"}));
    EXPECT_EQ(first->row_count, 1u);
    EXPECT_EQ(first->delimiter, std::nullopt);

    // Naming Orders selects it. Its single empty header cell is kept as empty text and accepted.
    auto second = inspect_workbook("book.xlsx", book, "Orders");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->selected_sheet, "Orders");
    EXPECT_EQ(second->columns, (Texts{"id", "", "total"}));
    EXPECT_EQ(second->row_count, 3u);

    // reads() counts how often the fake has read a sheet. It must stay the same for a name that
    // matches no sheet, even one that differs only in case.
    const int reads = book.reads();
    auto other_case = inspect_workbook("book.xlsx", book, "orders");
    ASSERT_FALSE(other_case.has_value());
    EXPECT_EQ(error_to_message(other_case.error()), "Sheet \"orders\" was not found in this workbook.");
    EXPECT_EQ(book.reads(), reads) << "the lookup comes before the sheet is read";
}

TEST(InspectWorkbook, RowsAndHeaders) {
    // Header in the third row from the second column; ten rows below it, two of them empty.
    FakeWorkbook book;
    book.add_built("Data", [](SheetRange& range) {
        range.add_cell(2, 1, WorkbookCell::make_integer(12));
        range.add_cell(2, 2, WorkbookCell::make_text("mail"));
        for (std::uint32_t r = 3; r <= 12; ++r) {
            if (r == 5 || r == 9) continue;
            range.add_cell(r, 2, WorkbookCell::make_text("x@y.z"));
        }
    });
    // Rows 0 and 1 and column 0 are never filled, so the header row is the first used row and the
    // columns start at the first used column. The integer 12 becomes the header text 12. Data rows
    // run from 3 to 12, which makes ten, with the unfilled rows 5 and 9 included: empty rows
    // inside a sheet count.
    auto inspection = inspect_workbook("b.ods", book, std::nullopt);
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->columns, (Texts{"12", "mail"}));
    EXPECT_EQ(inspection->row_count, 10u);
}

TEST(InspectWorkbook, Refusals) {
    FakeWorkbook no_sheets;
    // A workbook with no sheets gives EmptySpreadsheet whether or not a sheet is named, so this
    // outcome does not depend on the name given.
    for (const std::optional<std::string>& sheet :
         {std::optional<std::string>{}, std::optional<std::string>{"S"}}) {
        auto inspection = inspect_workbook("b.xlsx", no_sheets, sheet);
        ASSERT_FALSE(inspection.has_value());
        EXPECT_EQ(inspection.error().kind, Kind::EmptySpreadsheet);
    }

    FakeWorkbook book;
    book.add_sheet("Empty", {});
    book.add_sheet("HeaderOnly", {{"a", "b"}});
    // Every header cell is blank, so the sheet has no headers even though a data row follows.
    book.add_sheet("Blank", {{" ", "\xC2\xA0"}, {"1", "2"}});
    // The float 7 and the integer 7 give the same header text, so the two headers collide.
    book.add_built("SameNumbers", [](SheetRange& range) {
        range.add_cell(0, 0, WorkbookCell::make_float(7));
        range.add_cell(0, 1, WorkbookCell::make_integer(7));
        range.add_cell(1, 0, WorkbookCell::make_text("x"));
    });
    // The two empty cells between a and d collide, while a single empty cell, as in Orders, is
    // accepted.
    book.add_sheet("EmptyHeaderCells", {{"a", "", "", "d"}, {"1"}});
    book.add_unreadable("Broken", "Xlsx error: Workbook is password protected");
    const std::pair<const char*, Kind> cases[] = {
        {"Empty", Kind::NoHeaders},
        {"HeaderOnly", Kind::EmptySpreadsheet},
        {"Blank", Kind::NoHeaders},
        {"SameNumbers", Kind::DuplicateHeaders},
        {"EmptyHeaderCells", Kind::DuplicateHeaders},
        {"Broken", Kind::WorkbookFailure},
    };
    for (const auto& [sheet, kind] : cases) {
        auto inspection = inspect_workbook("b.xlsx", book, std::string(sheet));
        ASSERT_FALSE(inspection.has_value()) << sheet;
        EXPECT_EQ(inspection.error().kind, kind) << sheet;
    }
    // A sheet that cannot be read is never taken for a protected workbook.
    auto broken = inspect_workbook("b.xlsx", book, std::string("Broken"));
    EXPECT_EQ(error_to_message(broken.error()),
              "Could not read sheet \"Broken\": Xlsx error: Workbook is password protected");
}

// Blank headers are judged by the Unicode White_Space set, not by ASCII or by look-alike characters.
TEST(InspectWorkbook, BlankHeaderMeansUnicodeWhiteSpace) {
    const char* const white_space[] = {
        "\t",           "\n",           "\v",           "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    // A fresh book for each character, so a failure points at exactly one character.
    for (const char* text : white_space) {
        FakeWorkbook book;
        // Every White_Space character at once, and each one alone around nothing.
        book.add_sheet("S", {{std::string(" ") + text + "\xE3\x80\x80" + text}, {"1"}});
        const auto inspection = inspect_workbook("b.xlsx", book, std::nullopt);
        ASSERT_FALSE(inspection.has_value()) << testing::PrintToString(std::string(text));
        EXPECT_EQ(inspection.error().kind, Kind::NoHeaders) << testing::PrintToString(std::string(text));
    }
    // Not White_Space: information separators, the Mongolian vowel separator, zero-width characters.
    const char* const not_white_space[] = {"\x1C",         "\x1F",         "\xE1\xA0\x8E",
                                           "\xE2\x80\x8B", "\xE2\x81\xA0", "\xEF\xBB\xBF"};
    for (const char* text : not_white_space) {
        FakeWorkbook book;
        // Each character sits between spaces. Since it is not white space, the header is not blank
        // and comes back exactly as written.
        book.add_sheet("S", {{std::string(" ") + text + " "}, {"1"}});
        const auto inspection = inspect_workbook("b.xlsx", book, std::nullopt);
        ASSERT_TRUE(inspection.has_value()) << testing::PrintToString(std::string(text));
        EXPECT_EQ(inspection->columns, Texts{std::string(" ") + text + " "});
    }
}

}  // namespace
}  // namespace corvane
