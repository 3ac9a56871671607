#pragma once
// Per-code-point Unicode 17.0 data for lower-casing, Final_Sigma and White_Space. The tables are in the
// generated unicode_data.cpp (tools/unicode/generate.mjs), which checks these constants against its own.

#include <cstdint>

namespace corvane::unicode {

inline constexpr std::uint16_t kCased = 0x8000;
inline constexpr std::uint16_t kCaseIgnorable = 0x4000;
inline constexpr std::uint16_t kWhiteSpace = 0x2000;
inline constexpr std::uint16_t kMappingMask = 0x1FFF;  // 0: the code point is its own lower case
inline constexpr int kMaxMappingLength = 3;

inline constexpr char32_t kCapitalSigma = 0x3A3;
inline constexpr char32_t kSmallSigma = 0x3C3;
inline constexpr char32_t kSmallFinalSigma = 0x3C2;

// Full lower-case mapping of one code point: `length` code points, the first at `first_delta` from the
// source code point (so whole alphabets share one entry), the others absolute.
struct LowerMapping {
    std::uint8_t length;
    std::int32_t first_delta;
    char32_t rest[kMaxMappingLength - 1];
};

// Property bits and mapping index of `cp`; 0 for values beyond U+10FFFF.
std::uint16_t char_record(char32_t cp);
const LowerMapping& lower_mapping(std::uint16_t record);

}  // namespace corvane::unicode
