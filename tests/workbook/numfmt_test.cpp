/*
 * Checks how number formats are classified: which built-in format ids count as dates, when a
 * custom format code counts as a date or a duration code, and that a custom code given with an id
 * replaces the id's built-in meaning.
 */
#include "workbook/numfmt.hpp"

#include <gtest/gtest.h>

namespace corvane::wb {
namespace {

// Each list takes ids at the ends of the date runs and their neighbours just outside, so an
// off-by-one at a run boundary flips one of these results.
TEST(NumberFormats, BuiltinDateIdsAtTheEdgesOfTheirRuns) {
    for (int id : {14, 17, 22, 27, 31, 36, 45, 46, 47, 50, 54, 58})
        EXPECT_TRUE(is_builtin_date_format(id)) << id;
    for (int id : {0, 1, 9, 13, 23, 26, 37, 44, 48, 49, 59, 164})
        EXPECT_FALSE(is_builtin_date_format(id)) << id;
}

// Codes with a bracketed elapsed unit count as both date and duration. Letters inside quotes,
// escaped with a backslash, or inside a colour or locale tag, and codes left unterminated, do not
// make a date.
TEST(NumberFormats, CustomCodes) {
    const struct {
        const char* code;
        bool date;
        bool duration;
    } cases[] = {
        {"yyyy-mm-dd", true, false},
        {"DD/MM/YYYY", true, false},
        {"h:mm AM/PM", true, false},
        {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", true, false},
        {"[h]:mm:ss", true, true},
        {"[mm]:ss", true, true},
        {"[SS]", true, true},
        {"mmm-yy;@", true, false},
        {"General", false, false},
        {"0.00", false, false},
        {"0.00E+00", false, false},
        {"#,##0 \"days\"", false, false},
        {"[Red]#,##0;[Blue]-#,##0", false, false},
        {"[$-409]#,##0.00", false, false},
        {"\\d\\a\\y 0", false, false},
        {"0_m", false, false},
        {"0*s", false, false},
        {"@", false, false},
        {"\"unterminated yyyy", false, false},
        {"[unterminated yyyy", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_date_format_code(c.code), c.date) << c.code;
        EXPECT_EQ(is_duration_format_code(c.code), c.duration) << c.code;
    }
}

// With nullopt the id's built-in meaning decides; a code string replaces it, so id 14 with "0.00"
// is no date, while id 2 with "d-mmm" is one.
TEST(NumberFormats, ACustomCodeWinsOverTheBuiltinMeaningOfItsId) {
    EXPECT_TRUE(is_date_format(14, std::nullopt));
    EXPECT_FALSE(is_date_format(14, std::string_view("0.00")));
    EXPECT_TRUE(is_date_format(2, std::string_view("d-mmm")));
    EXPECT_FALSE(is_date_format(164, std::nullopt));
    EXPECT_TRUE(is_duration_format(46, std::nullopt));
    EXPECT_FALSE(is_duration_format(14, std::nullopt));
}

}  // namespace
}  // namespace corvane::wb
