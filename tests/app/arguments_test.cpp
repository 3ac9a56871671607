// The argument readers below the dispatcher, where the page's JSON cannot reach them directly: member order
// and repeated keys as another JSON reader could deliver them, and the descriptions of unusual values.

#include "app/arguments.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Json = nlohmann::json;

// Key and value pairs kept in a vector so tests can repeat keys and fix their order, which a JSON
// object would not keep. view() points into items, so the Members must outlive the returned
// members and must not grow while they are in use.
struct Members {
    std::vector<std::pair<std::string, Json>> items;
    std::vector<JsonMember> view() const {
        std::vector<JsonMember> members;
        for (const auto& [key, value] : items) members.push_back({key, &value});
        return members;
    }
};

// Every required field exactly once and no sheet: the base that the tests below extend.
Members complete_request() {
    return {{{"input_path", "in.csv"},
             {"output_path", "out.csv"},
             {"column", "email"},
             {"format", "phone"},
             {"algorithm", "md5"},
             {"remove_other_columns", true}}};
}

TEST(RequestFromObjectTest, ReadsTheMembersInTheOrderGiven) {
    Members members = complete_request();
    auto request = request_from_object(members.view());
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->input_path, "in.csv");
    EXPECT_EQ(request->output_path, "out.csv");
    EXPECT_EQ(request->column, "email");
    EXPECT_EQ(request->format, DataFormat::phone);
    EXPECT_EQ(request->algorithm, HashAlgorithm::md5);
    EXPECT_TRUE(request->remove_other_columns);
    EXPECT_FALSE(request->sheet.has_value());

    // A reader that keeps input order reports the first failing member it meets.
    Members bad{{{"format", "fax"}, {"algorithm", "crc"}}};
    // format comes before algorithm, so its failure is reported first.
    EXPECT_EQ(request_from_object(bad.view()).error(),
              "unknown variant `fax`, expected one of `email`, `phone`, `generic`");
}

TEST(RequestFromObjectTest, RepeatedFieldFailsAndRepeatedUnknownKeyDoesNot) {
    Members twice = complete_request();
    // A second column fails as a duplicate even though its value is valid.
    twice.items.emplace_back("column", "other");
    EXPECT_EQ(request_from_object(twice.view()).error(), "duplicate field `column`");

    Members sheet_twice = complete_request();
    // A null sheet still counts as given, so sending the key twice is a duplicate.
    sheet_twice.items.emplace_back("sheet", nullptr);
    sheet_twice.items.emplace_back("sheet", "S");
    EXPECT_EQ(request_from_object(sheet_twice.view()).error(), "duplicate field `sheet`");

    Members extra = complete_request();
    // Unknown keys may repeat with any types, and an empty sheet name is kept as an empty string
    // rather than taken as absent.
    extra.items.emplace_back("note", 1);
    extra.items.emplace_back("note", Json::array());
    extra.items.emplace_back("sheet", "");
    auto request = request_from_object(extra.view());
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->sheet, std::optional<std::string>(""));
}

TEST(RequestFieldTest, KeysAreComparedExactly) {
    using enum RequestField;
    // Keys must match exactly: a different case, a trailing space, the empty key and camelCase all
    // map to no field.
    const std::pair<const char*, std::optional<RequestField>> cases[] = {
        {"input_path", input_path},
        {"output_path", output_path},
        {"column", column},
        {"format", format},
        {"algorithm", algorithm},
        {"remove_other_columns", remove_other_columns},
        {"sheet", sheet},
        {"Column", std::nullopt},
        {"sheet ", std::nullopt},
        {"", std::nullopt},
        {"inputPath", std::nullopt},
    };
    for (const auto& [key, field] : cases) EXPECT_EQ(request_field_from_key(key), field) << key;
    // request_expected_text appends to what the sink already holds.
    std::string sink = "expected ";
    request_expected_text(sink);
    EXPECT_EQ(sink, "expected struct ProcessRequest");
}

TEST(ValueDescriptionTest, NamesEachKindOfValue) {
    // "-0" is an integer and prints as 0, while "-0.0" keeps its sign; 18446744073709551616 is one
    // past the unsigned 64-bit range and becomes floating point. Strings are shown with their JSON
    // escapes.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-0", "integer `0`"},
        {"1.5", "floating point `1.5`"},
        {"-0.0", "floating point `-0.0`"},
        {"1e300", "floating point `1e+300`"},
        {"18446744073709551616", "floating point `18446744073709551616.0`"},
        {R"("tab\there \"q\" \\ \u0001")", R"(string "tab\there \"q\" \\ \u0001")"},
        {"[null]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [json, description] : cases) {
        EXPECT_EQ(json_value_description(Json::parse(json)), description) << json;
    }
}

TEST(EnumTextTest, NameDecidesBeforeContent) {
    const Json one = 1;
    // The name is judged first: a known name with non-null content fails on the content's type,
    // while an unknown name fails on the name itself whatever the content. Names are
    // case-sensitive, and null content counts as no content.
    EXPECT_EQ(hash_algorithm_from_text("sha256", nullptr).value(), HashAlgorithm::sha256);
    EXPECT_EQ(hash_algorithm_from_text("sha256", &one).error(), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(hash_algorithm_from_text("SHA256", &one).error(),
              "unknown variant `SHA256`, expected `md5` or `sha256`");
    EXPECT_EQ(data_format_from_text("", nullptr).error(),
              "unknown variant ``, expected one of `email`, `phone`, `generic`");
    const Json null_content;
    EXPECT_EQ(data_format_from_text("generic", &null_content).value(), DataFormat::generic);
}

}  // namespace
}  // namespace corvane
