/*
 * Checks suggest_output_name, which turns an input path into a default output file name. It takes
 * the last real component, splitting on both / and \, drops only its last extension and appends
 * -hashed.csv. It falls back to output-hashed.csv when no name remains: empty input, "..", a bare
 * root, a drive letter or a share prefix.
 */
#include <gtest/gtest.h>

#include "app/commands.hpp"

namespace corvane {
namespace {

TEST(SuggestOutputNameTest, StemOfTheLastComponentWithSuffix) {
    struct Case {
        const char* input;
        const char* answer;
    };
    // "archive." loses only its trailing dot, and "..." becomes "..". ".env" keeps its leading dot
    // as the whole stem, while ".env.local" drops ".local". A trailing "." component is skipped,
    // so "folder/." gives folder, whereas a final ".." gives the fallback even in "a/..".
    const Case cases[] = {
        {"contacts.xlsx", "contacts-hashed.csv"},
        {"list.2024.csv", "list.2024-hashed.csv"},
        {".env", ".env-hashed.csv"},
        {"archive.", "archive-hashed.csv"},
        {"README", "README-hashed.csv"},
        {"", "output-hashed.csv"},
        {"C:\\data\\in.csv", "in-hashed.csv"},
        {"folder/in.csv/", "in-hashed.csv"},
        {"folder/.", "folder-hashed.csv"},
        {"..", "output-hashed.csv"},
        // Case, spaces and inner dots stay; only the last extension goes.
        {"My List .v2.CSV", "My List .v2-hashed.csv"},
        {".env.local", ".env-hashed.csv"},
        {"...", "..-hashed.csv"},
        {"a//b\\\\c.txt", "c-hashed.csv"},
        {"./in.csv/./", "in-hashed.csv"},
        {"a/../b.csv", "b-hashed.csv"},
        {"a/..", "output-hashed.csv"},
        {"/", "output-hashed.csv"},
        // A drive or share prefix is no component.
        {"C:", "output-hashed.csv"},
        {"d:report.xls", "report-hashed.csv"},
        {"\\\\server\\share", "output-hashed.csv"},
        {"\\\\server\\share\\x.ods", "x-hashed.csv"},
        {"\\\\?\\C:\\x.xlsb", "x-hashed.csv"},
        {"\\\\?\\UNC\\server\\share", "output-hashed.csv"},
        {"\\\\.\\pipe\\p.csv", "p-hashed.csv"},
        {"caf\xc3\xa9.csv", "caf\xc3\xa9-hashed.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(suggest_output_name(c.input), c.answer) << "input: " << c.input;
}

}  // namespace
}  // namespace corvane
