// The release manifest and the version order that decides whether it is an update.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/manifest.hpp"
#include "shell/semver.hpp"

namespace corvane::update {
namespace {

std::strong_ordering order(std::string_view a, std::string_view b) {
    auto x = parse_version(a);
    auto y = parse_version(b);
    EXPECT_TRUE(x.has_value()) << a;
    EXPECT_TRUE(y.has_value()) << b;
    if (!x || !y) return std::strong_ordering::equal;
    return compare_versions(*x, *y);
}

TEST(VersionOrder, FollowsSemanticVersioning) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    const Case cases[] = {
        {"0.1.2", "0.2.0"},
        {"0.1.2", "0.1.10"},  // numeric, not textual
        {"0.9.9", "1.0.0"},
        {"1.9.0", "1.10.0"},
        {"0.1.2-rc.1", "0.1.2"},  // a pre-release is below its release
        {"0.1.1", "0.1.2-rc.1"},  // and above the release before
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric identifiers below alphanumeric ones
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-Z", "1.0.0-a"},                 // ASCII order for letters
        {"2.0.0", "18446744073709551616.0.0"},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order(c.lower, c.higher), std::strong_ordering::less) << c.lower << " < " << c.higher;
        EXPECT_EQ(order(c.higher, c.lower), std::strong_ordering::greater) << c.higher << " > " << c.lower;
    }
}

TEST(VersionOrder, BuildMetadataIsIgnored) {
    EXPECT_EQ(order("0.1.2+build.5", "0.1.2"), std::strong_ordering::equal);
    EXPECT_EQ(order("0.1.2+a", "0.1.2+b"), std::strong_ordering::equal);
    EXPECT_EQ(order("1.0.0-rc.1+x", "1.0.0-rc.1"), std::strong_ordering::equal);
    EXPECT_EQ(order("1.0.0-rc.1+x", "1.0.0"), std::strong_ordering::less);
    EXPECT_EQ(order("0.1.2", "0.1.2"), std::strong_ordering::equal);
}

TEST(VersionParse, ReadsEveryPart) {
    auto v = parse_version("1.20.300-rc.1.x-y+build.007");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->major, "1");
    EXPECT_EQ(v->minor, "20");
    EXPECT_EQ(v->patch, "300");
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->build, "build.007");  // leading zeros are fine in build metadata
}

TEST(VersionParse, RefusesMalformedVersionsWithAReason) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "it is empty"},
        {"1.2", "three numbers"},
        {"1.2.3.4", "three numbers"},
        {"v1.2.3", "\"v1\" is not a number"},
        {"1.2.x", "\"x\" is not a number"},
        {"1..3", "\"\" is not a number"},
        {"01.2.3", "leading zero"},
        {"1.02.3", "leading zero"},
        {"1.2.3-01", "leading zero"},
        {"1.2.3-", "empty pre-release identifier"},
        {"1.2.3-rc..1", "empty pre-release identifier"},
        {"1.2.3-rc_1", "\"rc_1\" has a character other than"},
        {"1.2.3+", "empty build identifier"},
        {"1.2.3+a+b", "\"a+b\" has a character other than"},
        {" 1.2.3", "is not a number"},
        {"1.2.3 ", "is not a number"},
        {"-1.2.3", "three numbers"},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        ASSERT_FALSE(v.has_value()) << '"' << c.text << '"';
        EXPECT_NE(v.error().find(c.reason), std::string::npos) << c.text << ": " << v.error();
    }
}

constexpr std::string_view kPlatform = "linux-x86_64";

TEST(Manifest, ReadsTheFullForm) {
    auto m =
        parse_manifest(R"({"version": "0.2.0", "notes": "Faster reading.", "pub_date": "2027-01-05T10:00:00Z",
        "platforms": {"linux-x86_64": {"url": "https://example.invalid/corvane", "signature": "sig text"},
                      "windows-x86_64": {"url": "https://example.invalid/corvane.exe", "signature": "other"}},
        "extra": [1, 2]})",
                       kPlatform);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->version, "0.2.0");
    EXPECT_EQ(m->parsed_version.minor, "2");
    EXPECT_EQ(m->notes, "Faster reading.");
    EXPECT_EQ(m->pub_date, "2027-01-05T10:00:00Z");
    ASSERT_TRUE(m->release.has_value());
    EXPECT_EQ(m->release->url, "https://example.invalid/corvane");
    EXPECT_EQ(m->release->signature, "sig text");
}

TEST(Manifest, OptionalPartsMayBeAbsentOrNull) {
    auto absent = parse_manifest(R"({"version": "0.2.0", "platforms": {}})", kPlatform);
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_FALSE(absent->notes.has_value());
    EXPECT_FALSE(absent->pub_date.has_value());
    // No entry for this platform: no update, not an error.
    EXPECT_FALSE(absent->release.has_value());

    auto nulls = parse_manifest(R"({"version": "0.2.0", "notes": null, "pub_date": null,
        "platforms": {"windows-x86_64": {"url": "https://example.invalid/x", "signature": "s"}}})",
                                kPlatform);
    ASSERT_TRUE(nulls.has_value()) << nulls.error();
    EXPECT_FALSE(nulls->notes.has_value());
    EXPECT_FALSE(nulls->pub_date.has_value());
    EXPECT_FALSE(nulls->release.has_value());
}

TEST(Manifest, RefusesEveryMalformedForm) {
    struct Case {
        const char* json;
        const char* message;
    };
    const std::string entry =
        R"("platforms": {"linux-x86_64": {"url": "https://h.invalid/f", "signature": "s"}})";
    const Case cases[] = {
        {"", "The update manifest is not valid JSON: "},
        {"{\"version\": \"0.2.0\",", "The update manifest is not valid JSON: "},
        {"<html>502 Bad Gateway</html>", "The update manifest is not valid JSON: "},
        {"{\"version\": \"0.2.0\"} trailing", "The update manifest is not valid JSON: "},
        {"{\"notes\": \"\xff\"}", "The update manifest is not valid JSON: "},
        {"[]", "The update manifest is not a JSON object."},
        {"\"0.2.0\"", "The update manifest is not a JSON object."},
        {"null", "The update manifest is not a JSON object."},
        {R"({"platforms": {}})", "The update manifest has no \"version\" text."},
        {R"({"version": 2, "platforms": {}})", "The update manifest has no \"version\" text."},
        {R"({"version": null, "platforms": {}})", "The update manifest has no \"version\" text."},
        {R"({"version": "2.0", "platforms": {}})",
         "The update manifest's version \"2.0\" is not a semantic version: it needs three numbers"},
        {R"({"version": "v0.2.0", "platforms": {}})",
         "The update manifest's version \"v0.2.0\" is not a semantic version: \"v0\" is not a number."},
        {R"({"version": "0.2.0", "notes": 5, "platforms": {}})",
         "The update manifest's \"notes\" is not a text."},
        {R"({"version": "0.2.0", "notes": ["a"], "platforms": {}})",
         "The update manifest's \"notes\" is not a text."},
        {R"({"version": "0.2.0", "pub_date": 20270105, "platforms": {}})",
         "The update manifest's \"pub_date\" is not a text."},
        {R"({"version": "0.2.0", "pub_date": "5 January 2027", "platforms": {}})",
         "The update manifest's \"pub_date\" \"5 January 2027\" is not a date and time"},
        {R"({"version": "0.2.0"})", "The update manifest has no \"platforms\" object."},
        {R"({"version": "0.2.0", "platforms": []})", "The update manifest has no \"platforms\" object."},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": "https://h.invalid/f"}})",
         "The update manifest's entry for linux-x86_64 is not an object."},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
         "The update manifest's entry for linux-x86_64 has no \"url\" text."},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": 1, "signature": "s"}}})",
         "The update manifest's entry for linux-x86_64 has no \"url\" text."},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "http://h.invalid/f", "signature": "s"}}})",
         "The update manifest's entry for linux-x86_64 has a \"url\" that is not an https address: "
         "\"http://h.invalid/f\"."},
        // Quoted, so that white space at its end still shows.
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "httus://h/f ", "signature": "s"}}})",
         "not an https address: \"httus://h/f \"."},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "file:///tmp/f", "signature": "s"}}})",
         "not an https address"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https:///f", "signature": "s"}}})",
         "not an https address"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://h.invalid/f"}}})",
         "The update manifest's entry for linux-x86_64 has no \"signature\" text."},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://h.invalid/f", "signature": ""}}})",
         "The update manifest's entry for linux-x86_64 has no \"signature\" text."},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://h.invalid/f", "signature": {}}}})",
         "The update manifest's entry for linux-x86_64 has no \"signature\" text."},
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.json, kPlatform);
        ASSERT_FALSE(m.has_value()) << c.json;
        EXPECT_NE(m.error().find(c.message), std::string::npos) << c.json << "\n  got: " << m.error();
    }
    // The same entry is fine once the faults are gone, so the table shows the faults and nothing else.
    ASSERT_TRUE(parse_manifest("{\"version\": \"0.2.0\", " + entry + "}", kPlatform).has_value());
}

TEST(Manifest, TheVersionAndTheNotesAreCapped) {
    auto with = [](const std::string& version, const std::string& notes) {
        nlohmann::json m = {{"version", version}, {"notes", notes}, {"platforms", nlohmann::json::object()}};
        return parse_manifest(m.dump(), kPlatform);
    };
    // 64 characters: a version with long build metadata is still a version.
    const std::string at_cap = "0.2.0+" + std::string(58, 'b');
    ASSERT_EQ(at_cap.size(), 64u);
    auto version_at_cap = with(at_cap, "x");
    ASSERT_TRUE(version_at_cap.has_value()) << version_at_cap.error();
    EXPECT_EQ(version_at_cap->version, at_cap);
    auto long_version = with(at_cap + "b", "x");
    ASSERT_FALSE(long_version.has_value());
    EXPECT_EQ(long_version.error(), "The update manifest's version is longer than 64 characters.");
    // Also when it is no version at all: the length is refused first, and the text is not echoed.
    auto long_junk = with(std::string(100000, 'v'), "x");
    ASSERT_FALSE(long_junk.has_value());
    EXPECT_EQ(long_junk.error(), "The update manifest's version is longer than 64 characters.");

    // 8192 bytes, counted in bytes of UTF-8: "é" is two.
    const std::string notes_at_cap = std::string(8190, 'n') + "\u00e9";
    auto notes_fit = with("0.2.0", notes_at_cap);
    ASSERT_TRUE(notes_fit.has_value()) << notes_fit.error();
    EXPECT_EQ(notes_fit->notes->size(), 8192u);
    for (const std::string& over : {std::string(8191, 'n') + "\u00e9", std::string(1 << 20, 'n')}) {
        auto long_notes = with("0.2.0", over);
        ASSERT_FALSE(long_notes.has_value());
        EXPECT_EQ(long_notes.error(), "The update manifest's notes are longer than 8 KiB (8192 bytes).");
    }
}

TEST(Manifest, ParseErrorsKeepTheLibraryDetailWithoutItsTag) {
    auto m = parse_manifest("{\"version\": }", kPlatform);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().find("[json.exception"), std::string::npos) << m.error();
    EXPECT_NE(m.error().find("line 1"), std::string::npos) << m.error();
}

TEST(Manifest, DatesAreRfc3339) {
    for (const char* good :
         {"2027-01-05T10:00:00Z", "2027-01-05t10:00:00z", "2027-01-05 10:00:00Z", "2028-02-29T23:59:60Z",
          "2027-01-05T10:00:00.123+01:00", "2027-12-31T00:00:00-12:30"})
        EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
    for (const char* bad :
         {"2027-01-05", "2027-01-05T10:00:00", "2027-13-05T10:00:00Z", "2027-02-29T10:00:00Z",
          "2027-01-32T10:00:00Z", "2027-01-05T24:00:00Z", "2027-01-05T10:60:00Z", "2027-01-05T10:00:00.Z",
          "2027-01-05T10:00:00+0100", "2027-01-05T10:00:00Zjunk", "27-01-05T10:00:00Z", ""})
        EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
}

}  // namespace
}  // namespace corvane::update
