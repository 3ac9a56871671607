#include "normalize/pieces.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "normalize/normalize.hpp"

namespace corvane {
namespace {

// What normalising and hashing a value whole gives: the reference for the piece-by-piece way.
struct Whole {
    ValueStatus status;
    std::string digest;
};

Whole whole(std::string_view value, DataFormat format, HashAlgorithm algorithm) {
    const NormalizedValue normalized = normalize_value(value, format);
    return {normalized.status,
            normalized.status == ValueStatus::ok ? hash_value(normalized.normalized_text, algorithm) : ""};
}

void expect_same_in_pieces(std::string_view value, DataFormat format, HashAlgorithm algorithm,
                           std::size_t piece) {
    const Whole expected = whole(value, format, algorithm);
    NormalizedValue scratch;
    std::string digest = "left over";
    const ValueStatus status = normalize_and_hash_in_pieces(value, format, algorithm, piece, scratch, digest);
    EXPECT_EQ(status, expected.status) << "piece " << piece << " value '" << value << "'";
    EXPECT_EQ(digest, expected.digest) << "piece " << piece << " value '" << value << "'";
}

constexpr DataFormat kFormats[] = {DataFormat::email, DataFormat::phone, DataFormat::generic};

// Values where cutting in the wrong place changes the result: a sigma whose finality depends on
// characters across a cut, case-ignorable runs, white space inside, the one-to-two mapping, at signs
// and full stops in every position, phone separators and broken bytes.
TEST(NormalizeInPieces, CutsNeverChangeTheResult) {
    const std::vector<std::string> values = {
        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3@example.com",  // ΟΔΟΣ@example.com: final sigma
        "A\xCE\xA3"
        "B@x.y",                                                           // sigma between capitals
        "A\xCE\xA3.B@x.y",                                                 // sigma, full stop, capital
        "A\xCE\xA3'''''''''''@x.y",                                        // case-ignorables after it
        "A'''''''''''\xCE\xA3 \t   @x.y",                                  // before it, then white space
        "A\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCE\xA3\xCC\x81\xCC\x81X@y.z",  // combining marks round it
        "\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3@\xCE\xA3.\xCE\xA3",
        "  J o h n . D o e @ E x a m p l e . C O M  ",
        "\xC4\xB0stanbul@Example.COM",  // U+0130
        "a\xE3\x80\x80"
        "b\xC2\xA0"
        "c@d.e",  // ideographic and no-break spaces
        "@leading.at",
        "no-at-sign",
        "two@at@signs.x",
        "dot.before@at",
        "trailing@",
        "x@y.",
        "+1 (23) 45-6",
        "12\xE2\x80\x93"
        "34\xE2\x80\x94"
        "56",
        "+",
        "( ) -",
        "12a34",
        "+12+34",
        "  Hello   World  ",
        "bro\xC3"
        "ken@x.y",
        "\xCE\xA3\xFF\xCE\xA3@x.y",
        "a \xE2\x80 b@x.y",
    };
    for (const std::string& value : values) {
        for (const DataFormat format : kFormats) {
            for (std::size_t piece = 1; piece <= 9; ++piece) {
                expect_same_in_pieces(value, format, HashAlgorithm::sha256, piece);
            }
            expect_same_in_pieces(value, format, HashAlgorithm::md5, 3);
        }
    }
}

// Random values over an alphabet of the characters that matter to the rules.
TEST(NormalizeInPieces, RandomValuesAgreeWithTheWholeValue) {
    const std::vector<std::string> alphabet = {"a",
                                               "Z",
                                               "0",
                                               "7",
                                               "@",
                                               ".",
                                               "'",
                                               ":",
                                               " ",
                                               "\t",
                                               "-",
                                               "(",
                                               "+",
                                               "\xCE\xA3",
                                               "\xCF\x82",
                                               "\xCE\x91",
                                               "\xCC\x81",
                                               "\xC2\xAD",
                                               "\xC4\xB0",
                                               "\xE3\x80\x80",
                                               "\xC2\xA0",
                                               "\xE2\x80\x93",
                                               "\xE1\xBE\x88",
                                               "\xF0\x9D\x90\x80",
                                               "\xFF"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        std::string value;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) value += alphabet[random() % alphabet.size()];
        const DataFormat format = kFormats[random() % 3];
        expect_same_in_pieces(value, format, HashAlgorithm::sha256, 1 + random() % 12);
    }
}

// The public entry point takes the piece-by-piece way only for long values; both ways answer alike,
// and a value that is not ok leaves no digest behind.
TEST(NormalizeAndHash, ShortAndLongValues) {
    std::string long_address = "  First.Last";
    while (long_address.size() < 3 * kLongValue) long_address += "\xCE\x91\xCE\xA3 Mixed.Case '";
    long_address += "@Example.COM ";
    const std::string long_phone = "+" + std::string(kLongValue + 5, '7') + "-(1)";
    const std::string long_blank(kLongValue + 1, ' ');
    const std::pair<std::string, DataFormat> cases[] = {
        {"  Ann@X.org ", DataFormat::email}, {"not an address", DataFormat::email},
        {long_address, DataFormat::email},   {long_address + "@", DataFormat::email},
        {long_phone, DataFormat::phone},     {long_phone + "x", DataFormat::phone},
        {long_address, DataFormat::generic}, {long_blank, DataFormat::email},
    };
    NormalizedValue scratch;
    std::string digest;
    for (const auto& [value, format] : cases) {
        const Whole expected = whole(value, format, HashAlgorithm::sha256);
        EXPECT_EQ(normalize_and_hash_into(value, format, HashAlgorithm::sha256, scratch, digest),
                  expected.status)
            << value.substr(0, 40);
        EXPECT_EQ(digest, expected.digest) << value.substr(0, 40);
    }
}

}  // namespace
}  // namespace corvane
