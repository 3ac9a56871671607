/*
 * Checks the exact JSON text the writers produce for single strings and for each record the
 * commands return: inspections, column scans, preview rows, run summaries and progress events.
 * Each expected text is a whole literal, which fixes the key order, the commas, null for an absent
 * optional and [] for an empty list. The string cases are also parsed back with nlohmann::json, so
 * each escape form must match byte for byte and must also give back the original text. The member
 * writers append to an object that is already under way and write their own leading comma.
 */
#include "app/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvane {
namespace {

// The largest 64-bit count, which must come out as the full decimal 18446744073709551615, with no
// sign, exponent or rounding.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(JsonStringTest, EscapesExactlyTheListedCharacters) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\data\\in.csv", R"("C:\\data\\in.csv")"},
        {"a\tb\nc", R"("a\tb\nc")"},
        {"\b\f\r", R"("\b\f\r")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"del\x7f", "\"del\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"a/b</script>", R"("a/b</script>")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.text), c.json) << c.json;
        // Whatever the form, a JSON reader gets the text back.
        EXPECT_EQ(nlohmann::json::parse(c.json).get<std::string>(), c.text) << c.json;
    }
}

TEST(JsonStringTest, AppendsToTheTextUnderWay) {
    std::string out = "[1,";
    // The quoted, escaped value goes after the text already in the buffer, and that text is left
    // as it is.
    append_json_string(out, "x\"");
    EXPECT_EQ(out, R"([1,"x\"")");
}

TEST(RecordJsonTest, InspectionWritesEveryKeyInOrder) {
    // The fields are positional: path, file name, kind, sheets, selected sheet, columns, row count
    // and delimiter. The sheet name Q"2" checks escaping inside an array, and the absent delimiter
    // is written as null.
    SpreadsheetInspection workbook{
        "/data/list.xlsx",  "list.xlsx", FileKind::excel, {"Sheet1", "Q\"2\""}, "Sheet1",
        {"name", "e-mail"}, 1200,        std::nullopt};
    EXPECT_EQ(
        spreadsheet_inspection_to_json(workbook),
        R"({"path":"/data/list.xlsx","file_name":"list.xlsx","kind":"excel","sheets":["Sheet1","Q\"2\""],)"
        R"("selected_sheet":"Sheet1","columns":["name","e-mail"],"row_count":1200,"delimiter":null})");

    // A CSV input with no sheets and no columns gives [] for both lists and null for the selected
    // sheet, and the tab delimiter is escaped as \t.
    SpreadsheetInspection csv{"in.csv", "in.csv", FileKind::csv, {}, std::nullopt, {}, 0, std::string("\t")};
    EXPECT_EQ(spreadsheet_inspection_to_json(csv),
              R"({"path":"in.csv","file_name":"in.csv","kind":"csv","sheets":[],"selected_sheet":null,)"
              R"("columns":[],"row_count":0,"delimiter":"\t"})");
}

TEST(RecordJsonTest, ColumnScanWritesCountsThenSamples) {
    EXPECT_EQ(column_scan_to_json(ColumnScan{3, 1, 0, {}}),
              R"({"hashed":3,"blank":1,"invalid":0,"invalid_samples":[]})");
    EXPECT_EQ(column_scan_to_json(ColumnScan{0, 0, 2, {"no at", "x@"}}),
              R"({"hashed":0,"blank":0,"invalid":2,"invalid_samples":["no at","x@"]})");
}

TEST(RecordJsonTest, PreviewIsAnArrayOfRowObjects) {
    EXPECT_EQ(preview_rows_to_json({}), "[]");
    std::vector<PreviewRow> rows{
        {" A@B.com", "a@b.com", "ok", std::string("d41d")},
        {"", "", "blank", std::nullopt},
    };
    EXPECT_EQ(preview_rows_to_json(std::move(rows)),
              R"([{"original":" A@B.com","normalized":"a@b.com","status":"ok","hash":"d41d"},)"
              R"({"original":"","normalized":"","status":"blank","hash":null}])");
}

TEST(RecordJsonTest, PreviewRowsGivenAwayReadBackWhole) {
    const std::vector<PreviewRow> rows{
        {"Tab\there \"q\" \\ \x01\x7f", "tab\there", "invalid", std::nullopt},
        {std::string(100000, 'x') + "\n", "\xC3\xA9", "ok", std::string("00ff")},
        {"", "", "blank", std::nullopt},
    };
    std::vector<PreviewRow> given = rows;
    const auto written = nlohmann::json::parse(preview_rows_to_json(std::move(given)));
    // The writer takes the rows by value and leaves the moved-from vector empty, so rows keeps a
    // copy to compare against.
    EXPECT_TRUE(given.empty());
    // The texts are released while they are written; a JSON reader still gets every one back.
    ASSERT_TRUE(written.is_array());
    ASSERT_EQ(written.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(written[i].at("original"), rows[i].original) << i;
        EXPECT_EQ(written[i].at("normalized"), rows[i].normalized) << i;
        EXPECT_EQ(written[i].at("status"), rows[i].status) << i;
        EXPECT_EQ(written[i].at("hash"), rows[i].hash ? nlohmann::json(*rows[i].hash) : nlohmann::json())
            << i;
    }

    // The size the writer reserves is the size it writes.
    using namespace std::string_view_literals;
    for (const std::string_view text :
         {""sv, "plain"sv, "\"\\\b\f\n\r\t"sv, "\x01\x1f\x7f"sv, "\xC3\xA9 \x00 end"sv}) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(json_string_size(text), out.size()) << out;
    }
}

TEST(RecordJsonTest, SummaryWritesCountsAsDecimalsAndCancelledAsBoolean) {
    EXPECT_EQ(
        process_summary_to_json(ProcessSummary{kMax, 0, 10, 1, "out/é.csv", "é.csv", false}),
        R"({"total_rows":18446744073709551615,"hashed":0,"blank":10,"invalid":1,)"
        "\"output_path\":\"out/\xc3\xa9.csv\",\"output_file_name\":\"\xc3\xa9.csv\",\"cancelled\":false}");
    const std::string cancelled = process_summary_to_json(ProcessSummary{1, 1, 0, 0, "o", "o", true});
    EXPECT_TRUE(cancelled.ends_with(R"("cancelled":true})")) << cancelled;
}

TEST(RecordJsonTest, ProgressEventCarriesNameAndPayload) {
    EventRecord first = process_progress_to_json(kProgressEvent, ProcessProgress{1, 250});
    EXPECT_EQ(first.name, "process-progress");
    EXPECT_EQ(first.payload, R"({"processed":1,"total":250})");
    EXPECT_EQ(process_progress_to_json("e", ProcessProgress{0, kMax}).payload,
              R"({"processed":0,"total":18446744073709551615})");
}

TEST(RecordJsonTest, MemberWritersAppendWithSeparator) {
    std::string out = R"({"a":1)";
    file_kind_to_json(out, FileKind::csv);
    cancelled_to_json(out, false);
    EXPECT_EQ(out, R"({"a":1,"kind":"csv","cancelled":false)");
}

}  // namespace
}  // namespace corvane
