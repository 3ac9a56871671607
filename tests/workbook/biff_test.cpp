/*
 * Tests the BIFF helpers one at a time by feeding hand-written values straight to each function:
 * RK number decoding, error-code mapping, UTF-16 and Latin-1 text, code page decoding through
 * CodepageDecoder, and DateStyles, which turns a number and an XF index into a typed cell. No
 * records are parsed, so a failure points at a single helper. Most tests walk a table of cases and
 * stream the raw input into each failure message, which identifies the row that broke.
 */
#include "workbook/biff.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::wb::biff {
namespace {

TEST(BiffRk, DecodesIntegersDoublesAndHundredths) {
    struct Case {
        std::uint32_t rk;
        bool is_integer;
        double value;
    };
    // The low two bits of each RK pick its form. Bit 1 set means the upper 30 bits are a signed
    // integer; bit 1 clear means they are the top 30 bits of a double. Bit 0 set divides the
    // result by 100, so 1234<<2|3 is integer 1234 divided to 12.34 and reported as not an integer.
    const Case cases[] = {
        {42u << 2 | 2, true, 42},
        {static_cast<std::uint32_t>(-7) << 2 | 2, true, -7},
        {0x1FFFFFFFu << 2 | 2, true, 536870911},  // largest 30-bit integer
        {0x80000000u | 2, true, -536870912},      // smallest
        {1234u << 2 | 3, false, 12.34},           // integer / 100
        {0x3FF80000u, false, 1.5},                // top 30 bits of a double
        {0x3FF80000u | 1, false, 0.015},          // double / 100
        {0xC0240000u, false, -10},                // negative double
    };
    for (const auto& c : cases) {
        const RkNumber n = decode_rk(c.rk);
        EXPECT_EQ(n.is_integer, c.is_integer) << std::hex << c.rk;
        // DOUBLE_EQ allows a few ulps because cases such as 12.34 and 0.015 come from a division
        // by 100 and are not exact binary values.
        EXPECT_DOUBLE_EQ(n.value, c.value) << std::hex << c.rk;
        // The integer member is only asserted for integer forms; for the double forms its contents
        // are left unchecked.
        if (c.is_integer) {
            EXPECT_EQ(n.integer, static_cast<std::int32_t>(c.value));
        }
    }
}

TEST(BiffErrors, MapsEveryCodeAndRejectsOthers) {
    const std::pair<std::uint8_t, CellErrorKind> known[] = {
        {0x00, CellErrorKind::Null}, {0x07, CellErrorKind::Div0},        {0x0F, CellErrorKind::Value},
        {0x17, CellErrorKind::Ref},  {0x1D, CellErrorKind::Name},        {0x24, CellErrorKind::Num},
        {0x2A, CellErrorKind::NA},   {0x2B, CellErrorKind::GettingData},
    };
    for (auto [code, kind] : known) {
        ASSERT_TRUE(error_kind(code).has_value()) << int(code);
        EXPECT_EQ(*error_kind(code), kind) << int(code);
    }
    // These codes sit next to known ones (0x01 after Null, 0x08 after Div0, 0x2C after
    // GettingData) plus 0xFF, so an off-by-one or range match in error_kind would fail here.
    for (std::uint8_t code : {0x01, 0x08, 0x2C, 0xFF})
        EXPECT_FALSE(error_kind(code).has_value()) << int(code);
}

// Builds little-endian bytes from the code units, then passes the count of units, not of bytes, to
// append_utf16le.
std::string from_utf16(std::initializer_list<std::uint16_t> units) {
    std::string bytes;
    for (auto u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    std::string out;
    append_utf16le(out, reinterpret_cast<const unsigned char*>(bytes.data()), units.size());
    return out;
}

TEST(BiffText, Utf16PairsSurrogatesAndReplacesUnpairedOnes) {
    EXPECT_EQ(from_utf16({'a', 0xE9, 0x20AC}), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(from_utf16({0xD835, 0xDF4A}), "\xF0\x9D\x9D\x8A");  // U+1D74A
    // An unpaired surrogate becomes one U+FFFD, and the unit after it is kept, not consumed as its
    // partner.
    EXPECT_EQ(from_utf16({0xD835}), "\xEF\xBF\xBD");              // high surrogate at the end
    EXPECT_EQ(from_utf16({0xDF4A, 'x'}),
              "\xEF\xBF\xBD"
              "x");  // low surrogate alone
    EXPECT_EQ(from_utf16({0xD835, 'x'}),
              "\xEF\xBF\xBD"
              "x");  // high surrogate before a BMP char
    // A zero unit is copied as a zero byte, not taken as the end of the string.
    EXPECT_EQ(from_utf16({0}), std::string(1, '\0'));
}

TEST(BiffText, CompressedCharactersAreLatin1) {
    // Each byte maps to the code point of the same value, so 0xE9 and 0xFF each take two UTF-8
    // bytes while 'A' stays one.
    const unsigned char bytes[] = {'A', 0xE9, 0xFF};
    std::string out;
    append_latin1(out, bytes, 3);
    EXPECT_EQ(out, "A\xC3\xA9\xC3\xBF");
}

TEST(BiffText, CodePagesDecodeThroughIconv) {
    struct Case {
        int codepage;
        std::string bytes;
        std::string utf8;
    };
    // Includes fallbacks: 1200 and the unknown 4242 decode as cp1252; a truncated lead byte or an
    // unmapped byte becomes U+FFFD.
    const Case cases[] = {
        {1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {1251, "\xC0\xE1", "\xD0\x90\xD0\xB1"},  // А б
        {932, "\x82\xA0", "\xE3\x81\x82"},       // あ
        {932, "a\x82", "a\xEF\xBF\xBD"},         // lead byte cut off
        {10000, "\x8E", "\xC3\xA9"},             // Mac Roman é
        {32768, "\x8E", "\xC3\xA9"},
        {1252, "\x81x",
         "\xEF\xBF\xBD"
         "x"},                           // unmapped in cp1252
        {1200, "\x80", "\xE2\x82\xAC"},  // not a byte code page: cp1252
        {4242, "\x80", "\xE2\x82\xAC"},  // unknown: cp1252
        {1252, "plain", "plain"},
    };
    for (const auto& c : cases) {
        CodepageDecoder d(c.codepage);
        // Starting the output with "<" checks that append adds to the string instead of replacing
        // it.
        std::string out = "<";
        d.append(out, c.bytes);
        EXPECT_EQ(out, "<" + c.utf8) << c.codepage;
    }
    // codepage() reports the page actually used after any fallback, so 4242 reads back as 1252.
    EXPECT_EQ(CodepageDecoder(4242).codepage(), 1252);
    EXPECT_EQ(CodepageDecoder(1251).codepage(), 1251);
}

TEST(BiffText, DecoderStateDoesNotLeakBetweenStrings) {
    CodepageDecoder d(932);
    std::string a, b;
    d.append(a, "\x82");  // a lone lead byte must not swallow the next string's first byte
    // The second call starts with fresh state, so 0xB1 decodes alone instead of completing the
    // lead byte left over from the first call.
    d.append(b, "\xB1");
    EXPECT_EQ(a, "\xEF\xBF\xBD");
    EXPECT_EQ(b, "\xEF\xBD\xB1");  // half-width katakana U+FF71
}

// XF indexes follow add_xf order, so indexes 0 to 5 name formats 0, 15, 164, 165, 14 and 46;
// finish() runs before any lookup.
TEST(BiffStyles, NumberFormatsDecideDatesAndDurations) {
    DateStyles s;
    s.add_format(164, "yyyy\\-mm\\-dd");
    s.add_format(165, "[h]:mm");
    s.add_format(14, "0.00");  // a workbook's own code for a built-in id wins
    s.add_xf(0);               // General
    s.add_xf(15);              // built-in d-mmm-yy
    s.add_xf(164);
    s.add_xf(165);
    s.add_xf(14);
    s.add_xf(46);  // built-in [h]:mm:ss
    s.set_date1904(true);
    s.finish();

    // Index 0 names format 0, so the value stays a plain Float; index 1 names built-in 15, a date,
    // and the serial is kept unchanged.
    EXPECT_EQ(s.number(2.5, 0).kind, CellKind::Float);
    const WorkbookCell date = s.number(2.5, 1);
    EXPECT_EQ(date.kind, CellKind::DateTime);
    EXPECT_EQ(date.number, 2.5);
    EXPECT_FALSE(date.is_duration);
    EXPECT_TRUE(date.date1904);
    EXPECT_EQ(s.number(1, 2).kind, CellKind::DateTime);
    // XF 3 uses "[h]:mm", which counts as a duration; XF 4 uses format 14, whose "0.00" override
    // makes it a Float.
    EXPECT_TRUE(s.number(1, 3).is_duration);
    EXPECT_EQ(s.number(1, 4).kind, CellKind::Float);
    EXPECT_TRUE(s.number(1, 5).is_duration);
    // An XF index past the table falls back to Float instead of failing.
    EXPECT_EQ(s.number(1, 999).kind, CellKind::Float);  // an index beyond the table

    // rk() decodes the RK and then applies the same XF lookup. An integer RK stays Integer under
    // General but becomes DateTime with number 41286 under a date XF. The hundredths form 250<<2|3
    // gives Float 2.5.
    const WorkbookCell int_plain = s.rk(7u << 2 | 2, 0);
    EXPECT_EQ(int_plain.kind, CellKind::Integer);
    EXPECT_EQ(int_plain.integer, 7);
    const WorkbookCell int_date = s.rk(41286u << 2 | 2, 1);
    EXPECT_EQ(int_date.kind, CellKind::DateTime);
    EXPECT_EQ(int_date.number, 41286);
    const WorkbookCell hundredths = s.rk(250u << 2 | 3, 0);
    EXPECT_EQ(hundredths.kind, CellKind::Float);
    EXPECT_DOUBLE_EQ(hundredths.number, 2.5);
}

}  // namespace
}  // namespace corvane::wb::biff
