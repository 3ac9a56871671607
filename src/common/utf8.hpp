#pragma once
// UTF-8 in one place: strict decoding, validation and encoding. Well-formed means what Unicode says: no
// overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace corvane::utf8 {

inline constexpr char32_t kNotACodePoint = 0x110000;

// What `invalid_offset` answers for text that is well-formed throughout.
inline constexpr std::size_t kValid = static_cast<std::size_t>(-1);

// One decoded unit. A byte that does not start a well-formed sequence decodes as a unit of its own with
// kNotACodePoint, so callers can copy it through unchanged.
struct Unit {
    char32_t cp;
    std::size_t length;
};

inline bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the unit starting at `p`, of which `avail` (at least 1) bytes may be read.
inline Unit decode(const unsigned char* p, std::size_t avail) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {b0, 1};
    constexpr Unit kBad{kNotACodePoint, 1};
    if (b0 < 0xC2) return kBad;
    if (b0 < 0xE0) {
        if (avail < 2 || !is_continuation(p[1])) return kBad;
        return {(char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F), 2};
    }
    if (b0 < 0xF0) {
        // Second-byte limits exclude overlong forms (E0) and surrogates (ED).
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (avail < 3 || p[1] < lo || p[1] > hi || !is_continuation(p[2])) return kBad;
        return {(char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F), 3};
    }
    if (b0 < 0xF5) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (avail < 4 || p[1] < lo || p[1] > hi || !is_continuation(p[2]) || !is_continuation(p[3]))
            return kBad;
        return {(char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                    (p[3] & 0x3F),
                4};
    }
    return kBad;
}

// Decodes the unit starting at `text[pos]` (pos < text.size()).
inline Unit decode_at(std::string_view text, std::size_t pos) {
    return decode(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos);
}

// Decodes the unit that ends at `text[end]` (end > 0), segmenting exactly as forward decoding from the
// start of `text` does: a well-formed sequence ending there has one possible start, otherwise the last
// byte is a unit of its own.
inline Unit decode_before(std::string_view text, std::size_t end) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80 || !is_continuation(last)) {
        return last < 0x80 ? Unit{last, 1} : Unit{kNotACodePoint, 1};
    }
    for (std::size_t length = 2; length <= 4 && length <= end; ++length) {
        const Unit unit = decode_at(text, end - length);
        if (unit.cp != kNotACodePoint && unit.length == length) return unit;
    }
    return {kNotACodePoint, 1};
}

// Offset of the first byte of the first ill-formed sequence, or kValid.
inline std::size_t invalid_offset(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII go eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const Unit unit = decode(p + i, n - i);
        if (unit.cp == kNotACodePoint) return i;
        i += unit.length;
    }
    return kValid;
}

inline bool is_valid(std::string_view text) {
    return invalid_offset(text) == kValid;
}

// True when no byte has its high bit set.
inline bool is_ascii(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::uint64_t acc = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        acc |= word;
    }
    for (; i < n; ++i) acc |= p[i];
    return (acc & 0x8080808080808080ULL) == 0;
}

// Writes the encoding of `cp` (at most U+10FFFF, not a surrogate) to `out`, which has room for four
// bytes, and answers how many it wrote.
inline std::size_t encode(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

inline void append(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, encode(cp, bytes));
}

}  // namespace corvane::utf8
