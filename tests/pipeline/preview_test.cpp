/*
 * Checks preview_file, which turns the first rows of one column into PreviewRow values. Each value
 * holds the original cell, the normalized text, a status of ok, blank or invalid, and a hash for
 * ok values. The tests use the preview helper, which defaults to five rows of email data hashed
 * with SHA-256. They pin how far past the limit the reader goes, how a column name is matched, and
 * that workbook rows reach add_preview_row through for_each_workbook_row.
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

// Puts the arguments in preview_file's order with no sheet, defaulting to five rows, email and
// SHA-256.
Result<std::vector<PreviewRow>> preview(const std::string& path, const std::string& column,
                                        std::uint64_t limit = 5, DataFormat format = DataFormat::email,
                                        HashAlgorithm algorithm = HashAlgorithm::sha256) {
    return preview_file(path, column, format, algorithm, std::nullopt, limit);
}

// Keeps only the original cell texts, so a whole preview can be compared with one vector.
std::vector<std::string> originals(const std::vector<PreviewRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.original);
    return out;
}

// The header names mail twice. The preview takes the first mail column and does not refuse the
// repeat.
TEST(PreviewFile, RowFields) {
    TempDir dir;
    const std::string path =
        dir.write("p.csv", "id,mail,mail\n1, John.Doe @ Example.COM ,x\n2,   \n3,nope\n4\n");
    const auto rows = preview(path, "mail");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 4u);

    const PreviewRow& ok = (*rows)[0];
    EXPECT_EQ(ok.original, " John.Doe @ Example.COM ");
    // Normalizing trims the value, drops the spaces around the @ and lowers the case. An ok value
    // gets a hash; blank and invalid rows get none.
    EXPECT_EQ(ok.normalized, "john.doe@example.com");
    EXPECT_EQ(ok.status, "ok");
    ASSERT_TRUE(ok.hash.has_value());
    EXPECT_EQ(*ok.hash, hash_value("john.doe@example.com", HashAlgorithm::sha256));
    // A SHA-256 digest is 32 bytes, which makes 64 lower-case hex digits.
    EXPECT_EQ(ok.hash->size(), 64u);
    EXPECT_EQ(ok.hash->find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ((*rows)[1].original, "   ");
    // White space alone normalizes to empty text and counts as blank.
    EXPECT_EQ((*rows)[1].normalized, "");
    EXPECT_EQ((*rows)[1].status, "blank");
    EXPECT_EQ((*rows)[1].hash, std::nullopt);
    EXPECT_EQ((*rows)[2].normalized, "nope");
    EXPECT_EQ((*rows)[2].status, "invalid");
    EXPECT_EQ((*rows)[2].hash, std::nullopt);
    // A row without the column's cell.
    EXPECT_EQ((*rows)[3].original, "");
    EXPECT_EQ((*rows)[3].status, "blank");

    const auto md5 = preview(path, "mail", 1, DataFormat::email, HashAlgorithm::md5);
    ASSERT_TRUE(md5.has_value());
    ASSERT_EQ(md5->size(), 1u);
    EXPECT_EQ((*md5)[0].hash, hash_value("john.doe@example.com", HashAlgorithm::md5));
    // An MD5 digest is 16 bytes, which makes 32 hex digits.
    EXPECT_EQ((*md5)[0].hash->size(), 32u);
}

TEST(PreviewFile, Limit) {
    TempDir dir;
    std::string eight = "v\n";
    for (int i = 1; i <= 8; ++i) eight += "r" + std::to_string(i) + "\n";
    const std::string path = dir.write("eight.csv", eight);

    // The default limit of five keeps r1 to r5, in file order.
    const auto five = preview(path, "v");
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(originals(*five), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
    const auto all = preview(path, "v", 100);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 8u);

    // Blank rows take their places like any other; the sixth value is never used.
    const auto blanks = preview(dir.write("b.csv", "v\n,\n,\n,\n,\n,\nok@x.org\n"), "v");
    ASSERT_TRUE(blanks.has_value());
    ASSERT_EQ(blanks->size(), 5u);
    for (const auto& row : *blanks) EXPECT_EQ(row.status, "blank");
}

TEST(PreviewFile, ReadsExactlyOneRowPastTheLimit) {
    TempDir dir;
    // The record right after the fifth cannot be decoded: it is read, so the preview fails.
    const auto sixth = preview(dir.write("six.csv", "v\n1\n2\n3\n4\n5\n\xFF\n"), "v");
    ASSERT_FALSE(sixth.has_value());
    EXPECT_EQ(sixth.error().kind, Kind::CsvFailure);
    // A bad record further on is never reached.
    const auto seventh = preview(dir.write("seven.csv", "v\n1\n2\n3\n4\n5\n6\n\xFF\n"), "v");
    ASSERT_TRUE(seventh.has_value());
    EXPECT_EQ(seventh->size(), 5u);
    // A bad record among the first five drops the rows built before it.
    const auto early = preview(dir.write("early.csv", "v\n1\n\xFF\n3\n"), "v");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().kind, Kind::CsvFailure);
    // Limit 0 still reads the first data record, and never looks for the column.
    const auto zero = preview(dir.write("zero.csv", "v\nx\n"), "absent", 0);
    ASSERT_TRUE(zero.has_value());
    EXPECT_TRUE(zero->empty());
    // The same file with a bad first record fails, so that record is read even when the limit
    // keeps nothing.
    const auto zero_bad = preview(dir.write("zero_bad.csv", "v\n\xFF\n"), "v", 0);
    ASSERT_FALSE(zero_bad.has_value());
    EXPECT_EQ(zero_bad.error().kind, Kind::CsvFailure);
}

TEST(PreviewFile, ColumnLookup) {
    TempDir dir;
    // A header with no data rows gives an empty preview for any column, because the column is only
    // looked up once a data row arrives.
    const auto none = preview(dir.write("h.csv", "a,b\n"), "absent");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    const std::string path = dir.write("c.csv", "Mail, mail,mail,mail\nA@x.org,B@x.org,c@x.org,d@x.org\n");
    // Matching is exact, so both case and surrounding spaces count.
    for (const char* column : {"MAIL", "mail ", "Mail "}) {
        const auto rows = preview(path, column);
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(error_to_message(rows.error()), std::string("Column \"") + column + "\" was not found.");
    }
    const auto leftmost = preview(path, "mail");
    ASSERT_TRUE(leftmost.has_value());
    EXPECT_EQ(originals(*leftmost), std::vector<std::string>{"c@x.org"});
}

TEST(PreviewWorkbook, RowsOfTheSheet) {
    FakeWorkbook book;
    // The repeated mail header is accepted and the first mail cell is read. The empty sheet row
    // becomes a blank preview row in its place.
    book.add_sheet("S", {{"mail", "mail"}, {"a@x.org"}, {}, {"c@x.org"}});
    PreviewState state{"mail", DataFormat::email, HashAlgorithm::sha256, 5, {}};
    // The step hands each header and row to add_preview_row, whose results the test reads back
    // from state.rows.
    const RowStep step = [&state](RowTexts h, RowTexts r) { return add_preview_row(state, h, r); };
    ASSERT_TRUE(for_each_workbook_row(book, std::nullopt, step).has_value());
    EXPECT_EQ(originals(state.rows), (std::vector<std::string>{"a@x.org", "", "c@x.org"}));
    EXPECT_EQ(state.rows[1].status, "blank");
}

}  // namespace
}  // namespace corvane
