#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "normalize/normalize.hpp"

namespace corvane {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(WhiteSpaceTest, IsExactlyTheTwentyFiveCodePoints) {
    const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                            0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                            0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                            0x2029, 0x202F, 0x205F, 0x3000};
    std::vector<char32_t> found;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_white_space(cp)) found.push_back(cp);
    }
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(is_white_space(0x110000));
}

TEST(TrimWhitespaceTest, TrimsBothEndsOnly) {
    const TextCase cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\u00A0\u3000x\u2028\u205F", "x"},
        {"\u1680\u2000\u200Ax\u200Ay\u0085", "x\u200Ay"},
        // Not White_Space: U+180E (no longer since 6.3), U+200B, U+FEFF.
        {"\u180Ex\u200B\uFEFF", "\u180Ex\u200B\uFEFF"},
        // Broken sequences are not white space, and a valid space after them is still found.
        {"\xE3\x80x\xE3\x80", "\xE3\x80x\xE3\x80"},
        {"\x80\u3000", "\x80"},
        {"\xE3\u3000", "\xE3"},
        {"\u3000\xBF", "\xBF"},
        {"\xC2\xA0\xA0 ", "\xA0"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(trim_whitespace(c.input), c.expected) << c.input;
}

TEST(StripWhitespaceTest, RemovesWhiteSpaceAnywhere) {
    const TextCase cases[] = {
        {"", ""},
        {" a b\tc\n", "abc"},
        {"a\u00A0b\u3000c\u2029d\u202Fe", "abcde"},
        {"\u200Ba\uFEFF", "\u200Ba\uFEFF"},
        {"a\xC2 b\xE2\x80",
         "a\xC2"
         "b\xE2\x80"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(strip_whitespace(c.input), c.expected) << c.input;
}

TEST(ToLowerTest, FullDefaultMapping) {
    const TextCase cases[] = {
        {"", ""},
        {"Hello, World! 123 @[]`{}", "hello, world! 123 @[]`{}"},
        {"ÀÉÎÕÜÝÞ", "àéîõüýþ"},
        {"ß", "ß"},
        {"\u1E9E", "ß"},                               // capital sharp s, 3 bytes to 2
        {"\u212A\u212B\u2126", "kåω"},                 // Kelvin, Angstrom and Ohm signs
        {"\u0130", "i\u0307"},                         // the one mapping to two code points
        {"I\u0130I", "ii\u0307i"},                     // no Turkish rules
        {"\u01C4\u01C5\u01C6", "\u01C6\u01C6\u01C6"},  // DŽ, Dž, dž
        {"\u1F88\u1FBC", "\u1F80\u1FB3"},              // Greek with prosgegrammeni
        {"\u023A", "\u2C65"},                          // 2 bytes to 3
        {"ΑΒΓ", "αβγ"},
        {"АБВЁ", "абвё"},
        {"\u10A0\u13A0\uA7AB", "\u2D00\uAB70\u025C"},
        {"\U00010400\U0001E900", "\U00010428\U0001E922"},  // Deseret, Adlam
        {"\u2160\u24B6", "\u2170\u24D0"},                  // Roman numeral, circled letter
        {"日本語 ١٢٣ 😀", "日本語 ١٢٣ 😀"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(ToLowerTest, MappingsNewInUnicode16And17) {
    const TextCase cases[] = {
        // 16.0
        {"\u1C89", "\u1C8A"},                              // Cyrillic capital tje
        {"\uA7CB", "\u0264"},                              // Latin capital ram's horn
        {"\uA7CC", "\uA7CD"},                              // Latin capital s with diagonal stroke
        {"\uA7DA\uA7DC", "\uA7DB\u019B"},                  // Latin capital lambda, lambda with stroke
        {"\U00010D50\U00010D65", "\U00010D70\U00010D85"},  // Garay, first and last
        // 17.0
        {"\uA7CE", "\uA7CF"},                              // Latin capital pharyngeal voiced fricative
        {"\uA7D2\uA7D4", "\uA7D3\uA7D5"},                  // Latin capital double thorn, double wynn
        {"\U00016EA0\U00016EB8", "\U00016EBB\U00016ED3"},  // Beria Erfe, first and last
    };
    for (const TextCase& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(ToLowerTest, FinalSigmaContexts) {
    const TextCase cases[] = {
        {"Σ", "σ"},  // nothing cased before
        {"ΟΔΟΣ", "οδος"},
        {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},  // a space ends the word
        {"ΑΣΑ", "ασα"},
        {"ΑΣΣ", "ασς"},
        {"ΑΣ.Α", "ασ.α"},  // full stop is case-ignorable, the letter after it counts
        {"ΑΣ.", "ας."},
        {"Α'Σ", "α'ς"},  // case-ignorable between the letter and the sigma
        {"Α.'Σ'.", "α.'ς'."},
        {"ΑΣ\u0301", "ας\u0301"},  // combining acute accent is case-ignorable
        {"ΑΣ\u0301Β", "ασ\u0301β"},
        {"ΑΣ\u00ADΒ", "ασ\u00ADβ"},  // soft hyphen is case-ignorable
        {"ΑΣ1", "ας1"},              // a digit is neither cased nor ignorable
        {"1Σ", "1σ"},
        {"ΑΣ@", "ας@"},
        {"AΣ", "aς"},                    // any cased letter, not only Greek
        {"\U00010400Σ", "\U00010428ς"},  // a four-byte cased letter before it
        {"ΑΣ\U00010400", "ασ\U00010428"},
        // Modifier letter small h is cased and case-ignorable at once: it is skipped like an ignorable.
        {"ʰΣ", "ʰσ"},
        {"Αʰ\u0345Σ", "αʰ\u0345ς"},
        {"ΑΣʰ", "αςʰ"},
        // A broken byte is neither cased nor ignorable.
        {"Α\xFFΣ", "α\xFFσ"},
        {"ΑΣ\xFF", "ας\xFF"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(ToLowerTest, BrokenUtf8PassesThroughUnchanged) {
    const TextCase cases[] = {
        {"\xC2"
         "A",
         "\xC2"
         "a"},  // lead byte without continuation; the next letter still maps
        {"\x80\xBF"
         "B",
         "\x80\xBF"
         "b"},  // stray continuation bytes
        {"\xC0\xAF"
         "C",
         "\xC0\xAF"
         "c"},                             // overlong form of '/'
        {"\xE0\x80\xAF", "\xE0\x80\xAF"},  // overlong three-byte form
        {"\xED\xA0\x80"
         "D",
         "\xED\xA0\x80"
         "d"},                                     // encoded surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // beyond U+10FFFF
        {"\xF5\xFE\xFF", "\xF5\xFE\xFF"},
        {"\xC3\x84\xC3", "\xC3\xA4\xC3"},  // valid Ä, then a truncated sequence at the end
        {"\xCE\xA3\xCE", "\xCF\x83\xCE"},  // Σ then a truncated sequence
        {"\xE2\x82", "\xE2\x82"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

// Random bytes, mostly broken UTF-8 with white space, sigmas and capitals mixed in: nothing may read out of
// bounds (the sanitizer build runs this too), and the results keep their defining properties.
TEST(ArbitraryBytesTest, KeepInvariants) {
    const std::string pieces[] = {"\xCE\xA3", "\xC2\xA0", "\xE3\x80\x80", "A",     " ",
                                  "@",        ".",        "\u0130",       "\u0301"};
    std::uint32_t seed = 987654321;
    const auto next = [&seed] {
        seed = seed * 1664525 + 1013904223;
        return seed >> 8;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const std::size_t parts = next() % 12;
        for (std::size_t j = 0; j < parts; ++j) {
            if (next() % 2) {
                text += pieces[next() % std::size(pieces)];
            } else {
                text.push_back(static_cast<char>(next() & 0xFF));
            }
        }
        const std::string lowered = to_lower(text);
        EXPECT_EQ(to_lower(lowered), lowered);
        const std::string_view trimmed = trim_whitespace(text);
        EXPECT_EQ(trim_whitespace(trimmed), trimmed);
        EXPECT_EQ(strip_whitespace(trimmed), strip_whitespace(text));
        const NormalizedValue email = normalize_value(text, DataFormat::email);
        EXPECT_EQ(email.normalized_text, to_lower(strip_whitespace(text)));
        EXPECT_EQ(normalize_value(text, DataFormat::generic).normalized_text, trimmed);
        const NormalizedValue phone = normalize_value(text, DataFormat::phone);
        if (phone.status == ValueStatus::ok) {
            EXPECT_EQ(phone.normalized_text.find_first_not_of("+0123456789"), std::string::npos);
        } else {
            EXPECT_EQ(phone.normalized_text, trimmed);
        }
    }
}

}  // namespace
}  // namespace corvane
