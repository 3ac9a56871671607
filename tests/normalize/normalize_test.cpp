/*
 * Pins down normalize_value for the email, phone and generic formats through parameterised tables
 * of input, expected text and status. It then checks the e-mail rule on random ASCII against a
 * plain model, to_lower against ASCII lowering, normalize_value_into against a fresh call on a
 * reused record, and the status names. case_name turns each row's name into the gtest test name,
 * and PrintTo prints just that name when a row fails.
 */
#include "normalize/normalize.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {
namespace {

struct Case {
    std::string name;
    std::string input;
    DataFormat format;
    std::string expected;
    ValueStatus status;
};

// gtest prints a failing parameter through this overload; the name is shorter than the raw input
// bytes, which may not be valid UTF-8.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class NormalizeValue : public ::testing::TestWithParam<Case> {};

TEST_P(NormalizeValue, YieldsTextAndStatus) {
    const Case& c = GetParam();
    const NormalizedValue result = normalize_value(c.input, c.format);
    EXPECT_EQ(result.normalized_text, c.expected);
    // Compared as texts so that a mismatch prints the status names.
    EXPECT_EQ(to_string(result.status), std::string(to_string(c.status)));
}

// The name becomes the test's suffix, so names within one instantiation must be distinct and made
// only of letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// One-letter aliases keep the tables below to one case per line.
constexpr auto E = DataFormat::email;
constexpr auto P = DataFormat::phone;
constexpr auto G = DataFormat::generic;
constexpr auto kOk = ValueStatus::ok;
constexpr auto kBlank = ValueStatus::blank;
constexpr auto kInvalid = ValueStatus::invalid;

// U+00A0 no-break space, U+3000 ideographic space, U+2028 line separator.
const std::string kNbsp = "\u00A0";
const std::string kIdeographicSpace = "\u3000";

std::vector<Case> blank_cases() {
    std::vector<Case> cases;
    const std::pair<const char*, std::string> blanks[] = {
        {"Empty", ""},
        {"Spaces", "    "},
        {"NbspAndIdeographicSpace", kNbsp + kIdeographicSpace},
        {"LineEndsAndTabs", "\r\n\t\v\f"},
        {"NextLineAndLineSeparator", "\u0085\u2028\u2029\u202F"},
    };
    const std::pair<const char*, DataFormat> formats[] = {{"Email", E}, {"Phone", P}, {"Generic", G}};
    for (const auto& [blank_name, text] : blanks) {
        for (const auto& [format_name, format] : formats) {
            // Every blank input under every format gives empty text and blank status. Each name
            // joins format and blank, e.g. EmailEmpty, so the 15 cases stay distinct.
            cases.push_back({std::string(format_name) + blank_name, text, format, "", kBlank});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Blank, NormalizeValue, ::testing::ValuesIn(blank_cases()), case_name);

// Generic text loses only leading and trailing white space, Unicode white space included; inner
// space, case, and bytes that are not valid UTF-8 stay as given.
INSTANTIATE_TEST_SUITE_P(
    Generic, NormalizeValue,
    ::testing::Values(Case{"KeepsInnerSpaceAndCase", "  Hello World  ", G, "Hello World", kOk},
                      Case{"TrimsUnicodeSpaceOnly", kNbsp + "Ä b\tC" + kIdeographicSpace, G, "Ä b\tC", kOk},
                      // U+200B and U+FEFF are not White_Space, so they stay.
                      Case{"ZeroWidthIsNotWhiteSpace", "\u200Bx\uFEFF", G, "\u200Bx\uFEFF", kOk},
                      Case{"InvalidBytesPassThrough", " a\xFF\xC3 ", G, "a\xFF\xC3", kOk}),
    case_name);

// E-mail text loses all white space and is lower-cased. As the invalid rows show, it is ok only
// with exactly one at sign, something before it and a full stop somewhere after it. Invalid rows
// still return the cleaned text.
INSTANTIATE_TEST_SUITE_P(
    Email, NormalizeValue,
    ::testing::Values(
        Case{"SpacesAroundAtAndCapitals", "  John.Doe @ Example.COM  ", E, "john.doe@example.com", kOk},
        Case{"InnerTabDisappears", "jo\thn@example.com", E, "john@example.com", kOk},
        Case{"InnerNbspDisappears", "john@exa" + kNbsp + "mple.com", E, "john@example.com", kOk},
        // The removed space would otherwise have been the only thing between the two parts.
        Case{"SpaceJoinsParts", "a @ b.c", E, "a@b.c", kOk},
        Case{"NoAtSign", " John.Doe.Example.com ", E, "john.doe.example.com", kInvalid},
        Case{"TwoAtSigns", "A@B@Example.com", E, "a@b@example.com", kInvalid},
        Case{"NothingBeforeAt", " @Example.com", E, "@example.com", kInvalid},
        Case{"NothingAfterAt", "John @ ", E, "john@", kInvalid}, Case{"LoneAt", "@", E, "@", kInvalid},
        Case{"DomainWithoutDot", "john@X", E, "john@x", kInvalid},
        Case{"DotOnlyInLocalPart", "john.doe@example", E, "john.doe@example", kInvalid},
        Case{"DomainStartsWithDot", "john@.example", E, "john@.example", kOk},
        Case{"DomainEndsWithDot", "john@example.", E, "john@example.", kOk},
        Case{"DomainIsADot", "j@.", E, "j@.", kOk},
        Case{"GreekFinalSigmaBeforeAt", "ΟΔΟΣ@Example.gr", E, "οδος@example.gr", kOk},
        Case{"GreekSigmaBetweenCapitals", "ΟΔΟΣΟ@x.gr", E, "οδοσο@x.gr", kOk},
        Case{"GreekSigmaBeforeDotAndCapital", "ΑΣ.Β@x.gr", E, "ασ.β@x.gr", kOk},
        // White space is gone before lower-casing, so the sigma has a letter after it.
        Case{"SigmaContextIgnoresRemovedSpace", "ΑΣ Β@x.gr", E, "ασβ@x.gr", kOk},
        Case{"DottedCapitalIGrowsByOneCharacter", "\u0130@x.tr", E, "i\u0307@x.tr", kOk},
        Case{"NonAsciiDomain", "Ünal@Bücher.DE", E, "ünal@bücher.de", kOk},
        // Long values are checked eight bytes at a time; these put the at sign and the full stops on and
        // across those boundaries.
        Case{"AtEndsFirstWord", "abcdefg@hijklmn.op", E, "abcdefg@hijklmn.op", kOk},
        Case{"AtStartsSecondWord", "abcdefgh@ijklmno.p", E, "abcdefgh@ijklmno.p", kOk},
        Case{"DotBeforeAtInSameWord", "ab.c@defghijklmnop", E, "ab.c@defghijklmnop", kInvalid},
        Case{"DotRightAfterAtAcrossWords", "abcdefg@.hijklmnop", E, "abcdefg@.hijklmnop", kOk},
        Case{"TwoAtSignsInOneWord", "ab@c@defghijk.lmno", E, "ab@c@defghijk.lmno", kInvalid},
        Case{"TwoAtSignsInTwoWords", "abc@defghijk@lm.no", E, "abc@defghijk@lm.no", kInvalid},
        Case{"LeadingAtInLongValue", "@abcdefghijklmn.op", E, "@abcdefghijklmn.op", kInvalid},
        Case{"SpacesFillAWord", "ab\t \t \t \t \t@CD.ef\n\n\n\n\n\n\nGH", E, "ab@cd.efgh", kOk},
        Case{"AtAfterSpacesOnly", "x\n       \n@b.cdefghijk", E, "x@b.cdefghijk", kOk},
        // White space is removed before lower-casing, even where that joins broken bytes into a letter
        // (the two bytes of U+0426).
        Case{"RemovedSpaceJoinsBytes", "\xD0 \xA6@x.y", E, "\u0446@x.y", kOk},
        Case{"RemovedNbspJoinsBytes", "\xD0\u00A0\xA6@x.y", E, "\u0446@x.y", kOk},
        Case{"NonAsciiAfterLongAsciiRun", "ABCDEFGHIJ@KLMNOP.Qé", E, "abcdefghij@klmnop.qé", kOk},
        Case{"NonAsciiBeforeTwoAtSigns", "é@ABCDEFGHIJKLMNOP@x.y", E, "é@abcdefghijklmnop@x.y", kInvalid},
        Case{"InvalidBytesPassThrough",
             "A\xFF"
             "B@X.Y",
             E,
             "a\xFF"
             "b@x.y",
             kOk}),
    case_name);

// Phone text keeps a single leading plus and the ASCII digits, and drops space, tab, parentheses,
// hyphen, full stop, slash, backslash, underscore, en dash and em dash. Any other character, a
// second plus, or no digit at all makes it invalid. Then only the outer white space is trimmed, so
// " 555 1234 ext 5 " comes back as "555 1234 ext 5".
INSTANTIATE_TEST_SUITE_P(
    Phone, NormalizeValue,
    ::testing::Values(Case{"PlusParensAndHyphen", "+1 (23) 45-6", P, "+123456", kOk},
                      Case{"WithoutPlus", "1 (23) 45-6", P, "123456", kOk},
                      Case{"AllSeparators", "1.2/3\\4_5\u20136\u20147\t8 9", P, "123456789", kOk},
                      Case{"LeadingZerosKept", "00 1", P, "001", kOk},
                      Case{"PlusAfterLeadingSpaces", "   +44 20", P, "+4420", kOk},
                      Case{"LongNumberKept", "123456789012345678901234567890", P,
                           "123456789012345678901234567890", kOk},
                      Case{"LonePlus", " + ", P, "+", kInvalid},
                      Case{"SeparatorsOnly", "( ) -", P, "( ) -", kInvalid},
                      Case{"PlusAndSeparatorsOnly", "+()", P, "+()", kInvalid},
                      Case{"ExtensionLetters", " 555 1234 ext 5 ", P, "555 1234 ext 5", kInvalid},
                      Case{"DoublePlus", "++1 555", P, "++1 555", kInvalid},
                      Case{"LaterPlus", "+1 555+2", P, "+1 555+2", kInvalid},
                      Case{"NbspBetweenDigits", "555" + kNbsp + "1234", P, "555" + kNbsp + "1234", kInvalid},
                      Case{"LineFeedBetweenDigits", "555\n1234", P, "555\n1234", kInvalid},
                      Case{"FullWidthDigits", "\uFF11\uFF12\uFF13", P, "\uFF11\uFF12\uFF13", kInvalid},
                      Case{"ArabicIndicDigits", "\u0661\u0662", P, "\u0661\u0662", kInvalid},
                      // U+2012 figure dash and U+2015 horizontal bar share the en dash's first two bytes.
                      Case{"FigureDashIsNotASeparator", "1\u20122", P, "1\u20122", kInvalid},
                      Case{"HorizontalBarIsNotASeparator", "1\u20152", P, "1\u20152", kInvalid},
                      Case{"TruncatedDashBytes", "1\xE2\x80", P, "1\xE2\x80", kInvalid},
                      Case{"OtherPunctuation", "555,1234", P, "555,1234", kInvalid}),
    case_name);

// Differences in tab, ideographic space and case must not change the text or the status.
TEST(NormalizeValueTest, EmailsDifferingInCaseAndSpaceNormaliseAlike) {
    const NormalizedValue a = normalize_value("John.Doe@Example.com", DataFormat::email);
    const NormalizedValue b = normalize_value("\t john.doe @ EXAMPLE.COM\u3000", DataFormat::email);
    EXPECT_EQ(a.status, ValueStatus::ok);
    EXPECT_EQ(a.normalized_text, b.normalized_text);
    EXPECT_EQ(a.status, b.status);
}

// A plain model of the e-mail rule on ASCII text, to compare the word-wise implementation against.
NormalizedValue model_email(const std::string& text) {
    // Mirrors the rule on ASCII only. Space and tab to carriage return (0x09 to 0x0D) are dropped,
    // capitals are shifted by 32, and empty text is blank. A valid value needs one at sign past
    // position 0 with a full stop after it.
    std::string out;
    for (const char c : text) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    if (out.empty()) return {"", ValueStatus::blank};
    const std::size_t at = out.find('@');
    const bool valid = at != std::string::npos && at > 0 && out.find('@', at + 1) == std::string::npos &&
                       out.find('.', at + 1) != std::string::npos;
    return {out, valid ? ValueStatus::ok : ValueStatus::invalid};
}

TEST(NormalizeValueTest, AsciiEmailsAgreeWithPlainModel) {
    // The first alphabet is dense in white space; the second is sparse in it, so that long runs without
    // any occur, and holds the neighbours of every range the rule tests ('@' and '[' around the capitals,
    // '`' and '{' around the small letters, 0x08, 0x0E and 0x1F around the control white space).
    const std::string alphabets[] = {
        {'a', 'Z', '@', '.', ' ', '\t', '\n', '-', '0', '@', '.', 'q'},
        {'A',    'Z', 'a', 'z', 'M', 'm', '@', '[', '`', '{', '.', '\x08', '\x0E',
         '\x1F', '!', '~', '0', 'Q', 'x', 'E', 'k', '.', 'B', 'y', ' ',    '\r'},
    };
    // A fixed seed and a linear congruential step that wraps at 2^32 make every run draw the same
    // 40000 strings; the upper bits are used because the low ones repeat quickly.
    std::uint32_t seed = 12345;
    for (const std::string& alphabet : alphabets) {
        for (int i = 0; i < 20000; ++i) {
            std::string text;
            seed = seed * 1103515245 + 12345;
            // Lengths run from 0 to 71, so empty text occurs, and so do values spanning up to nine
            // eight-byte words.
            const std::size_t length = (seed >> 16) % 72;
            for (std::size_t j = 0; j < length; ++j) {
                seed = seed * 1103515245 + 12345;
                text.push_back(alphabet[(seed >> 16) % alphabet.size()]);
            }
            const NormalizedValue expected = model_email(text);
            const NormalizedValue actual = normalize_value(text, DataFormat::email);
            // ASSERT stops at the first mismatch, so a single failing string is printed rather
            // than thousands.
            ASSERT_EQ(actual.normalized_text, expected.normalized_text) << '"' << text << '"';
            ASSERT_EQ(actual.status, expected.status) << '"' << text << '"';

            std::string lowered = text;
            for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            // The same random text also checks to_lower against ASCII-only lowering.
            ASSERT_EQ(to_lower(text), lowered) << '"' << text << '"';
        }
    }
}

TEST(NormalizeValueIntoTest, OverwritesWhatTheRecordHeld) {
    // The record comes from a previous row: longer text, another status.
    const std::string inputs[] = {"",          "  ",           "A@B.C",     "John.Smith @Example.co.uk",
                                  "+1 (23) 4", "ext 5",        "ΟΔΟΣ@x.gr", "\xD0 \xA6@x.y",
                                  "@",         "Hello World ", "\u0130"};
    // Every input runs under all three formats, 33 pairs in all.
    for (const DataFormat format : {DataFormat::email, DataFormat::phone, DataFormat::generic}) {
        for (const std::string& input : inputs) {
            // The record starts with 100 x characters cut to 40 and status ok. Any field the call
            // left untouched would differ from the fresh result; for example, a blank input must
            // empty the text and set blank.
            NormalizedValue reused{std::string(100, 'x'), ValueStatus::ok};
            reused.normalized_text.resize(40);
            normalize_value_into(input, format, reused);
            const NormalizedValue fresh = normalize_value(input, format);
            EXPECT_EQ(reused.normalized_text, fresh.normalized_text) << input;
            EXPECT_EQ(reused.status, fresh.status) << input;
        }
    }
}

TEST(NormalizeValueTest, StatusTexts) {
    // to_string returns C strings, hence EXPECT_STREQ, which compares contents rather than
    // pointers.
    EXPECT_STREQ(to_string(ValueStatus::ok), "ok");
    EXPECT_STREQ(to_string(ValueStatus::blank), "blank");
    EXPECT_STREQ(to_string(ValueStatus::invalid), "invalid");
}

}  // namespace
}  // namespace corvane
