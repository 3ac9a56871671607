#include "normalize/normalize.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define CORVANE_NORMALIZE_SSE2 1
#endif

#include "normalize/digest.hpp"
#include "normalize/pieces.hpp"
#include "normalize/unicode_data.hpp"
#include "common/utf8.hpp"

namespace corvane {

namespace {

// The ASCII members of White_Space (the generator checks that this is still the whole ASCII part).
constexpr bool is_ascii_white_space(unsigned char b) {
    return b == ' ' || (b >= '\t' && b <= '\r');
}

constexpr char ascii_lower(unsigned char b) {
    return static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
}

// Final_Sigma: a cased letter before the sigma and none after it, skipping case-ignorable characters on
// each side (and, when the caller removes white space, white space too, as if it were already gone).
bool is_final_sigma(std::string_view text, std::size_t begin, std::size_t end, bool skip_white_space) {
    bool cased_before = false;
    for (std::size_t pos = begin; pos > 0;) {
        const utf8::Unit unit = utf8::decode_before(text, pos);
        pos -= unit.length;
        const std::uint16_t record = unicode::char_record(unit.cp);
        if ((skip_white_space && (record & unicode::kWhiteSpace)) || (record & unicode::kCaseIgnorable))
            continue;
        cased_before = (record & unicode::kCased) != 0;
        break;
    }
    if (!cased_before) return false;
    for (std::size_t pos = end; pos < text.size();) {
        const utf8::Unit unit = utf8::decode_at(text, pos);
        pos += unit.length;
        const std::uint16_t record = unicode::char_record(unit.cp);
        if ((skip_white_space && (record & unicode::kWhiteSpace)) || (record & unicode::kCaseIgnorable))
            continue;
        return (record & unicode::kCased) == 0;
    }
    return true;
}

// Eight ASCII bytes at a time, in a 64-bit word with the first byte lowest. Every helper here assumes each
// byte is below 0x80, so no byte carries into or borrows from its neighbour.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// High bit set in each byte that is at least `n`.
constexpr std::uint64_t bytes_at_least(std::uint64_t x, unsigned n) {
    return ((x | kHighBits) - kOnes * n) & kHighBits;
}

constexpr std::uint64_t ascii_white_space8(std::uint64_t x) {
    const std::uint64_t controls = bytes_at_least(x, '\t') & ~bytes_at_least(x, '\r' + 1);
    const std::uint64_t spaces = ~bytes_at_least(x ^ (kOnes * ' '), 1) & kHighBits;
    return controls | spaces;
}

constexpr std::uint64_t ascii_lower8(std::uint64_t x) {
    const std::uint64_t upper = bytes_at_least(x, 'A') & ~bytes_at_least(x, 'Z' + 1);
    return x | (upper >> 2);
}

// Drops the bytes flagged in `drop` (high bits), moving the later bytes down; counts the kept bytes.
constexpr std::uint64_t compact8(std::uint64_t x, std::uint64_t drop, int& kept) {
    kept = 8;
    for (; drop != 0; --kept) {
        const int byte = std::countr_zero(drop) / 8;
        const std::uint64_t below = (std::uint64_t{1} << (8 * byte)) - 1;
        x = (x & below) | ((x >> 8) & ~below);
        drop = (drop & below) | ((drop >> 8) & ~below);
    }
    return x;
}

// High bit set in each byte that equals `c` (ASCII bytes only, like the helpers above).
constexpr std::uint64_t ascii_bytes_equal(std::uint64_t x, unsigned char c) {
    return ~bytes_at_least(x ^ (kOnes * c), 1) & kHighBits;
}

// The e-mail rule gathered while an all-ASCII value is lower-cased, so that it needs no second pass: one at
// sign, not first, and a full stop after it. White space is irrelevant to it, since it is neither.
class EmailShape {
public:
    void add_word(std::uint64_t raw) {
        const std::uint64_t at = ascii_bytes_equal(raw, '@');
        std::uint64_t dots = ascii_bytes_equal(raw, '.');
        if (at != 0) {
            if (seen_at_ || (at & (at - 1)) != 0) several_at_ = true;
            seen_at_ = true;
            dots &= ~((at << 1) - 1);  // only the full stops after the at sign
        }
        if (seen_at_ && dots != 0) dot_after_at_ = true;
    }
    // The same for a block whose at signs and full stops are given as one bit per byte, lowest first.
    void add_masks(std::uint32_t at, std::uint32_t dots) {
        if (at != 0) {
            if (seen_at_ || (at & (at - 1)) != 0) several_at_ = true;
            seen_at_ = true;
            dots &= ~((at << 1) - 1);
        }
        if (seen_at_ && dots != 0) dot_after_at_ = true;
    }
    void add_byte(unsigned char b) {
        if (b == '@') {
            several_at_ |= seen_at_;
            seen_at_ = true;
        } else if (b == '.' && seen_at_) {
            dot_after_at_ = true;
        }
    }
    bool valid(std::string_view lowered) const {
        return seen_at_ && !several_at_ && dot_after_at_ && lowered.front() != '@';
    }

private:
    bool seen_at_ = false;
    bool several_at_ = false;
    bool dot_after_at_ = false;
};

struct NoShape {
    void add_word(std::uint64_t) {}
    void add_masks(std::uint32_t, std::uint32_t) {}
    void add_byte(unsigned char) {}
};

// Lower-cases the leading ASCII run of `text` into `w` (advancing it), optionally dropping white space, and
// shows every byte to `shape`; returns where the run ends.
template <class Shape>
std::size_t lower_ascii_run(std::string_view text, bool drop_white_space, char*& w, Shape& shape) {
    std::size_t pos = 0;
    // An ASCII word at `pos`: lower-cased, white space dropped if asked, stored whole.
    const auto lower_word = [&](std::uint64_t chunk) {
        shape.add_word(chunk);
        const std::uint64_t drop = drop_white_space ? ascii_white_space8(chunk) : 0;
        int kept;
        chunk = compact8(ascii_lower8(chunk), drop, kept);
        std::memcpy(w, &chunk, 8);
        w += kept;
    };
    // The output never runs ahead of the input, so a store of a whole block or word stays inside the buffer.
#ifdef CORVANE_NORMALIZE_SSE2
    // Sixteen bytes at a time; a block with white space to drop is compacted as two words.
    for (; pos + 16 <= text.size(); pos += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        if (_mm_movemask_epi8(v) != 0) break;
        if (drop_white_space) {
            const __m128i controls = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)),
                                                   _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1)));
            if (_mm_movemask_epi8(_mm_or_si128(controls, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) != 0) {
                std::uint64_t halves[2];
                std::memcpy(halves, text.data() + pos, 16);
                lower_word(halves[0]);
                lower_word(halves[1]);
                continue;
            }
        }
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                         _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
        w += 16;
        shape.add_masks(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('@')))),
                        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; pos + 8 <= text.size(); pos += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, text.data() + pos, 8);
            if (chunk & kHighBits) break;
            lower_word(chunk);
        }
    }
    for (; pos < text.size(); ++pos) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b >= 0x80) break;
        shape.add_byte(b);
        if (drop_white_space && is_ascii_white_space(b)) continue;
        *w++ = ascii_lower(b);
    }
    return pos;
}

// Lower-cases `text` into `out` (replacing its content, reusing its capacity), optionally dropping white
// space. ASCII runs are handled without the tables; the rest goes through the generated records.
// `all_ascii` tells whether `shape` saw the whole text.
template <class Shape>
void lower_into(std::string& out, std::string_view text, bool drop_white_space, Shape& shape,
                bool& all_ascii) {
    // Lower-casing never lengthens an ASCII byte, so the first pass writes in place.
    out.resize(text.size());
    char* w = out.data();
    std::size_t pos = lower_ascii_run(text, drop_white_space, w, shape);
    all_ascii = pos == text.size();
    out.resize(static_cast<std::size_t>(w - out.data()));
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            ++pos;
            if (!(drop_white_space && is_ascii_white_space(b))) out.push_back(ascii_lower(b));
            continue;
        }
        const utf8::Unit unit = utf8::decode_at(text, pos);
        if (drop_white_space && unit.cp == utf8::kNotACodePoint) {
            // Removing white space can join broken pieces into a character, so broken text is stripped
            // first and then lower-cased, exactly in that order.
            NoShape no_shape;
            bool ignored;
            lower_into(out, strip_whitespace(text), false, no_shape, ignored);
            return;
        }
        const std::uint16_t record = unicode::char_record(unit.cp);
        if (drop_white_space && (record & unicode::kWhiteSpace)) {
            pos += unit.length;
            continue;
        }
        if ((record & unicode::kMappingMask) == 0) {
            out.append(text.data() + pos, unit.length);
        } else if (unit.cp == unicode::kCapitalSigma) {
            const bool final = is_final_sigma(text, pos, pos + unit.length, drop_white_space);
            utf8::append(out, final ? unicode::kSmallFinalSigma : unicode::kSmallSigma);
        } else {
            const unicode::LowerMapping& mapping = unicode::lower_mapping(record);
            utf8::append(out,
                         static_cast<char32_t>(static_cast<std::int32_t>(unit.cp) + mapping.first_delta));
            for (int i = 1; i < mapping.length; ++i) utf8::append(out, mapping.rest[i - 1]);
        }
        pos += unit.length;
    }
}

// One at sign, something before it, and a full stop somewhere after it (which also makes the part after
// it non-empty). For values with non-ASCII characters; EmailShape does the same on the way for the rest.
bool is_valid_email(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view domain = text.substr(at + 1);
    return domain.find('@') == std::string_view::npos && domain.find('.') != std::string_view::npos;
}

void normalize_email_into(std::string_view trimmed, NormalizedValue& out) {
    EmailShape shape;
    bool all_ascii = false;
    lower_into(out.normalized_text, trimmed, true, shape, all_ascii);
    const bool valid = all_ascii ? !out.normalized_text.empty() && shape.valid(out.normalized_text)
                                 : is_valid_email(out.normalized_text);
    out.status = valid ? ValueStatus::ok : ValueStatus::invalid;
}

// Returns the number of digits, or -1 when a character other than a digit or separator occurs.
std::ptrdiff_t count_phone_digits(std::string_view text) {
    std::ptrdiff_t digits = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b >= '0' && b <= '9') {
            ++digits;
            continue;
        }
        switch (b) {
            case '\t':
            case ' ':
            case '(':
            case ')':
            case '-':
            case '.':
            case '/':
            case '\\':
            case '_':
                continue;
            case 0xE2:
                // U+2013 en dash and U+2014 em dash.
                if (pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
                    (static_cast<unsigned char>(text[pos + 2]) == 0x93 ||
                     static_cast<unsigned char>(text[pos + 2]) == 0x94)) {
                    pos += 2;
                    continue;
                }
                return -1;
            default:
                return -1;
        }
    }
    return digits;
}

void normalize_phone_into(std::string_view trimmed, NormalizedValue& out) {
    const bool plus = trimmed.front() == '+';
    const std::string_view rest = plus ? trimmed.substr(1) : trimmed;
    const std::ptrdiff_t digits = count_phone_digits(rest);
    if (digits <= 0) {
        out.normalized_text.assign(trimmed);
        out.status = ValueStatus::invalid;
        return;
    }
    out.normalized_text.resize(static_cast<std::size_t>(digits) + (plus ? 1 : 0));
    char* w = out.normalized_text.data();
    if (plus) *w++ = '+';
    for (const char c : rest) {
        if (c >= '0' && c <= '9') *w++ = c;
    }
    out.status = ValueStatus::ok;
}

// The format's rule on a non-empty trimmed value.
void normalize_trimmed_into(std::string_view trimmed, DataFormat format, NormalizedValue& out) {
    switch (format) {
        case DataFormat::email:
            normalize_email_into(trimmed, out);
            return;
        case DataFormat::phone:
            normalize_phone_into(trimmed, out);
            return;
        case DataFormat::generic:
            break;
    }
    out.normalized_text.assign(trimmed);
    out.status = ValueStatus::ok;
}

bool is_well_formed(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint64_t word;
        if (pos + 8 <= text.size() && (std::memcpy(&word, text.data() + pos, 8), (word & kHighBits) == 0)) {
            pos += 8;
            continue;
        }
        const utf8::Unit unit = utf8::decode_at(text, pos);
        if (unit.cp == utf8::kNotACodePoint) return false;
        pos += unit.length;
    }
    return true;
}

// A character at which lower-casing needs no context from the other side: the Final_Sigma scans stop
// at it (it is neither case-ignorable nor white space) and it is no capital sigma, whose own scans
// would look across.
bool is_context_free(char32_t cp) {
    if (cp < 0x80 && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9'))) {
        return true;
    }
    const std::uint16_t record = unicode::char_record(cp);
    return (record & (unicode::kCaseIgnorable | unicode::kWhiteSpace)) == 0 && cp != unicode::kCapitalSigma;
}

// Where a piece of about `piece` bytes that starts at `begin` ends: between two context-free characters,
// so that lowering the pieces one by one gives the lowering of the whole. Without such a place the piece
// runs on to the end.
std::size_t piece_end(std::string_view text, std::size_t begin, std::size_t piece) {
    std::size_t pos = begin + piece;
    while (pos < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
    while (pos < text.size()) {
        const utf8::Unit after = utf8::decode_at(text, pos);
        if (is_context_free(after.cp) && is_context_free(utf8::decode_before(text, pos).cp)) return pos;
        pos += after.length;
    }
    return text.size();
}

ValueStatus email_in_pieces(std::string_view trimmed, std::size_t piece, DigestStream& stream,
                            std::string& buffer) {
    std::size_t at_signs = 0;
    bool leading_at = false;
    bool dot_after_at = false;
    bool first = true;
    for (std::size_t begin = 0; begin < trimmed.size();) {
        const std::size_t end = piece_end(trimmed, begin, piece);
        NoShape no_shape;
        bool all_ascii;
        lower_into(buffer, trimmed.substr(begin, end - begin), true, no_shape, all_ascii);
        begin = end;
        if (buffer.empty()) continue;
        stream.update(buffer);
        if (first) leading_at = buffer.front() == '@';
        first = false;
        std::string_view rest(buffer);
        if (at_signs == 0) {
            const std::size_t at = rest.find('@');
            if (at == std::string_view::npos) continue;
            at_signs = 1;
            rest.remove_prefix(at + 1);
        }
        if (rest.find('@') != std::string_view::npos) at_signs = 2;
        if (rest.find('.') != std::string_view::npos) dot_after_at = true;
    }
    return at_signs == 1 && !leading_at && dot_after_at ? ValueStatus::ok : ValueStatus::invalid;
}

ValueStatus phone_in_pieces(std::string_view trimmed, std::size_t piece, DigestStream& stream,
                            std::string& buffer) {
    const bool plus = trimmed.front() == '+';
    const std::string_view rest = plus ? trimmed.substr(1) : trimmed;
    if (count_phone_digits(rest) <= 0) return ValueStatus::invalid;
    if (plus) stream.update("+");
    for (std::size_t begin = 0; begin < rest.size(); begin += piece) {
        buffer.clear();
        for (const char c : rest.substr(begin, piece)) {
            if (c >= '0' && c <= '9') buffer.push_back(c);
        }
        stream.update(buffer);
    }
    return ValueStatus::ok;
}

}  // namespace

ValueStatus normalize_and_hash_in_pieces(std::string_view value, DataFormat format, HashAlgorithm algorithm,
                                         std::size_t piece, NormalizedValue& scratch, std::string& digest) {
    digest.clear();
    const std::string_view trimmed = trim_whitespace(value);
    if (trimmed.empty()) return ValueStatus::blank;
    if (format == DataFormat::generic) {
        hash_value_into(trimmed, algorithm, digest);
        return ValueStatus::ok;
    }
    if (format == DataFormat::email && !is_well_formed(trimmed)) {
        // Broken text has its white space removed before it is lowered, which may join bytes across any
        // boundary: such a value is normalised whole.
        normalize_trimmed_into(trimmed, format, scratch);
        if (scratch.status == ValueStatus::ok) hash_value_into(scratch.normalized_text, algorithm, digest);
        return scratch.status;
    }
    DigestStream stream(algorithm);
    const ValueStatus status = format == DataFormat::email
                                   ? email_in_pieces(trimmed, piece, stream, scratch.normalized_text)
                                   : phone_in_pieces(trimmed, piece, stream, scratch.normalized_text);
    scratch.normalized_text.clear();
    if (status == ValueStatus::ok) stream.finish_into(digest);
    return status;
}

ValueStatus normalize_and_hash_into(std::string_view value, DataFormat format, HashAlgorithm algorithm,
                                    NormalizedValue& scratch, std::string& digest) {
    if (value.size() > kLongValue) {
        return normalize_and_hash_in_pieces(value, format, algorithm, kValuePiece, scratch, digest);
    }
    normalize_value_into(value, format, scratch);
    if (scratch.status == ValueStatus::ok) {
        hash_value_into(scratch.normalized_text, algorithm, digest);
    } else {
        digest.clear();
    }
    return scratch.status;
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return is_ascii_white_space(static_cast<unsigned char>(cp));
    return (unicode::char_record(cp) & unicode::kWhiteSpace) != 0;
}

std::string_view trim_whitespace(std::string_view text) {
    // Most values start and end with a visible ASCII character.
    if (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        const auto last = static_cast<unsigned char>(text.back());
        if (first > ' ' && first < 0x80 && last > ' ' && last < 0x80) return text;
    }
    std::size_t begin = 0;
    while (begin < text.size()) {
        const utf8::Unit unit = utf8::decode_at(text, begin);
        if (!is_white_space(unit.cp)) break;
        begin += unit.length;
    }
    text.remove_prefix(begin);
    std::size_t end = text.size();
    while (end > 0) {
        const utf8::Unit unit = utf8::decode_before(text, end);
        if (!is_white_space(unit.cp)) break;
        end -= unit.length;
    }
    return text.substr(0, end);
}

std::string strip_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (!is_ascii_white_space(b)) out.push_back(static_cast<char>(b));
            ++pos;
            continue;
        }
        const utf8::Unit unit = utf8::decode_at(text, pos);
        if (!is_white_space(unit.cp)) out.append(text.data() + pos, unit.length);
        pos += unit.length;
    }
    return out;
}

std::string to_lower(std::string_view text) {
    std::string out;
    NoShape shape;
    bool all_ascii = false;
    lower_into(out, text, false, shape, all_ascii);
    return out;
}

NormalizedValue normalize_value(std::string_view value, DataFormat format) {
    const std::string_view trimmed = trim_whitespace(value);
    if (trimmed.empty()) return {std::string(), ValueStatus::blank};
    // One allocation of the right size in the common case; the rules write into it.
    NormalizedValue result{std::string(trimmed.size(), '\0'), ValueStatus::ok};
    normalize_trimmed_into(trimmed, format, result);
    return result;
}

void normalize_value_into(std::string_view value, DataFormat format, NormalizedValue& out) {
    const std::string_view trimmed = trim_whitespace(value);
    if (trimmed.empty()) {
        out.normalized_text.clear();
        out.status = ValueStatus::blank;
        return;
    }
    normalize_trimmed_into(trimmed, format, out);
}

const char* to_string(ValueStatus status) {
    switch (status) {
        case ValueStatus::ok:
            return "ok";
        case ValueStatus::blank:
            return "blank";
        case ValueStatus::invalid:
            return "invalid";
    }
    return "";
}

}  // namespace corvane
