#pragma once
// Strict UTF-8 decoding for the value rules. A byte that does not start a well-formed sequence decodes as
// one unit of its own with kNotACodePoint, so callers copy it through unchanged; such a unit has no
// Unicode properties.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::utf8 {

inline constexpr char32_t kNotACodePoint = 0x110000;

struct Unit {
    char32_t cp;
    std::size_t length;
};

inline bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the unit starting at `text[pos]` (pos < text.size()).
inline Unit decode_at(std::string_view text, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const std::size_t avail = text.size() - pos;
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

inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace corvane::utf8
