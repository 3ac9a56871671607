#pragma once
// The lexical pieces of the fast XML tokenizer: byte classes, names, entity and character
// references, and the UTF-8 sequences that XML text allows (the common decoder plus XML's own
// character rules). All of it runs per byte of a sheet, so it lives here to be inlined.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/utf8.hpp"

namespace corvane::wb::xml_lex {

// Byte classes. Everything that is not kPlain needs a closer look.
enum : std::uint8_t {
    kPlain = 0,
    kControl,  // not an XML character
    kHigh,     // starts (or continues) a UTF-8 sequence
    kLess,
    kAmp,
    kCr,
    kBracket,  // ']', which may begin "]]>"
    kSpace,    // TAB, LF and CR inside an attribute value
    kQuote,
};

constexpr std::array<std::uint8_t, 256> make_table(bool attribute) {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = kControl;
    for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
    t['\t'] = attribute ? kSpace : kPlain;
    t['\n'] = attribute ? kSpace : kPlain;
    t['\r'] = attribute ? kSpace : kCr;
    t['<'] = kLess;
    t['&'] = kAmp;
    if (attribute) {
        t['"'] = kQuote;
        t['\''] = kQuote;
    } else {
        t[']'] = kBracket;
    }
    return t;
}
inline constexpr auto kTextClass = make_table(false);
inline constexpr auto kAttributeClass = make_table(true);

// 1: may start a name part, 2: may continue one, 4: white space. Non-ASCII names are left to expat.
inline constexpr std::uint8_t kStartsName = 1;
inline constexpr std::uint8_t kContinuesName = 2;
inline constexpr std::uint8_t kIsSpace = 4;
constexpr std::array<std::uint8_t, 256> make_char_table() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kStartsName | kContinuesName;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kStartsName | kContinuesName;
    t['_'] = kStartsName | kContinuesName;
    for (int c = '0'; c <= '9'; ++c) t[c] = kContinuesName;
    t['-'] = kContinuesName;
    t['.'] = kContinuesName;
    for (char c : {' ', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] = kIsSpace;
    return t;
}
inline constexpr auto kCharClass = make_char_table();

inline bool name_start(char c) {
    return (kCharClass[static_cast<unsigned char>(c)] & kStartsName) != 0;
}
inline bool name_char(char c) {
    return (kCharClass[static_cast<unsigned char>(c)] & kContinuesName) != 0;
}
inline bool is_space(char c) {
    return (kCharClass[static_cast<unsigned char>(c)] & kIsSpace) != 0;
}

// The length of the UTF-8 sequence at p (whose first byte is >= 0x80): 0 when it is not valid XML
// text (malformed, a surrogate, U+FFFE, U+FFFF), -1 when the buffer ends inside it.
inline int utf8_sequence(const char* p, const char* end) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const auto avail = static_cast<std::size_t>(end - p);
    const utf8::Unit unit = utf8::decode(u, avail);
    if (unit.cp == utf8::kNotACodePoint) {
        // A lead byte whose sequence the buffer cuts short is judged once the rest has come.
        const unsigned c = u[0];
        if (c < 0xC2 || c >= 0xF5) return 0;
        const std::size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        return avail < n ? -1 : 0;
    }
    // Both are Unicode noncharacters that XML leaves out of its character range.
    if (unit.cp == 0xFFFE || unit.cp == 0xFFFF) return 0;
    return static_cast<int>(unit.length);
}

inline bool xml_char(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

enum class Ref : std::uint8_t { Ok, More, Bad };

// Decodes the entity or character reference at p ('&') into out[0..4); p moves past its ';'.
inline Ref reference(const char*& p, const char* end, char* out, std::size_t& size) {
    const char* q = p + 1;
    if (q == end) return Ref::More;
    if (*q == '#') {
        ++q;
        if (q == end) return Ref::More;
        const bool hex = *q == 'x';
        if (hex) ++q;
        std::uint32_t value = 0;
        const char* digits = q;
        for (;; ++q) {
            if (q == end) return Ref::More;
            const char c = *q;
            std::uint32_t d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<std::uint32_t>(c - '0');
            } else if (hex && c >= 'a' && c <= 'f') {
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (hex && c >= 'A' && c <= 'F') {
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            } else if (c == ';') {
                break;
            } else {
                return Ref::Bad;
            }
            value = value * (hex ? 16 : 10) + d;
            if (value > 0x10FFFF) return Ref::Bad;
        }
        if (q == digits || !xml_char(value)) return Ref::Bad;
        size = utf8::encode(value, out);
        p = q + 1;
        return Ref::Ok;
    }
    // The five predefined entities; no other can be defined without a DTD.
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'},
    };
    const std::size_t avail = static_cast<std::size_t>(end - q);
    bool cut = false;
    for (const auto& [name, c] : kEntities) {
        if (avail >= name.size()) {
            if (std::memcmp(q, name.data(), name.size()) == 0) {
                out[0] = c;
                size = 1;
                p = q + name.size();
                return Ref::Ok;
            }
        } else if (std::memcmp(q, name.data(), avail) == 0) {
            cut = true;
        }
    }
    return cut ? Ref::More : Ref::Bad;
}

// Names are short: a plain loop beats a call to memcmp.
inline bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Skips white space; false when the buffer ends first.
[[gnu::always_inline]] inline bool skip_space(const char*& q, const char* end) {
    while (q < end && is_space(*q)) ++q;
    return q < end;
}

enum class Name : std::uint8_t { Ok, More, Bad };

// An ASCII qualified name at q (prefix:local or local); colon is the offset of its ':' or 0.
[[gnu::always_inline]] inline Name qualified_name(const char*& q, const char* end, std::size_t& colon) {
    const char* begin = q;
    colon = 0;
    if (!name_start(*q)) return Name::Bad;
    for (++q;; ++q) {
        if (q == end) return Name::More;
        if (name_char(*q)) continue;
        if (*q != ':') break;
        if (colon != 0) return Name::Bad;
        colon = static_cast<std::size_t>(q - begin);
        if (q + 1 == end) return Name::More;
        if (!name_start(q[1])) return Name::Bad;
    }
    if (static_cast<unsigned char>(*q) >= 0x80) return Name::Bad;
    return Name::Ok;
}

enum class Scan : std::uint8_t { Found, More, Bad };

// Steps over the characters of a comment, a processing instruction or a CDATA section up to the
// first `close`, where `at` is left.
inline Scan scan_markup(const char* q, const char* end, std::string_view close, const char*& at) {
    while (q < end) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == static_cast<unsigned char>(close[0])) {
            if (static_cast<std::size_t>(end - q) < close.size()) return Scan::More;
            if (std::memcmp(q, close.data(), close.size()) == 0) {
                at = q;
                return Scan::Found;
            }
            ++q;
        } else if (c >= 0x80) {
            const int n = utf8_sequence(q, end);
            if (n < 0) return Scan::More;
            if (n == 0) return Scan::Bad;
            q += n;
        } else if (c < 0x20 && !is_space(static_cast<char>(c))) {
            return Scan::Bad;
        } else {
            ++q;
        }
    }
    return Scan::More;
}

}  // namespace corvane::wb::xml_lex
