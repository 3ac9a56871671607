#include "normalize/normalize.hpp"

#include <cstring>

#include "normalize/unicode_data.hpp"
#include "normalize/utf8.hpp"

namespace corvane {

namespace {

// The ASCII members of White_Space (the generator checks that this is still the whole ASCII part).
constexpr bool is_ascii_white_space(unsigned char b) {
    return b == ' ' || (b >= '\t' && b <= '\r');
}

constexpr char ascii_lower(unsigned char b) {
    return static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
}

std::uint16_t record_of(char32_t cp) {
    return unicode::char_record(cp);
}

// Final_Sigma: a cased letter before the sigma and none after it, skipping case-ignorable characters on
// each side (and, when the caller removes white space, white space too, as if it were already gone).
bool is_final_sigma(std::string_view text, std::size_t begin, std::size_t end, bool skip_white_space) {
    bool cased_before = false;
    for (std::size_t pos = begin; pos > 0;) {
        const utf8::Unit unit = utf8::decode_before(text, pos);
        pos -= unit.length;
        const std::uint16_t record = record_of(unit.cp);
        if ((skip_white_space && (record & unicode::kWhiteSpace)) || (record & unicode::kCaseIgnorable))
            continue;
        cased_before = (record & unicode::kCased) != 0;
        break;
    }
    if (!cased_before) return false;
    for (std::size_t pos = end; pos < text.size();) {
        const utf8::Unit unit = utf8::decode_at(text, pos);
        pos += unit.length;
        const std::uint16_t record = record_of(unit.cp);
        if ((skip_white_space && (record & unicode::kWhiteSpace)) || (record & unicode::kCaseIgnorable))
            continue;
        return (record & unicode::kCased) == 0;
    }
    return true;
}

// Lower-cases `text` into `out` (replacing its content), optionally dropping white space. ASCII runs are
// handled without the tables; the rest goes through the generated records.
void lower_into(std::string& out, std::string_view text, bool drop_white_space) {
    // Lower-casing never lengthens an ASCII byte, so the first pass writes in place.
    out.resize(text.size());
    char* w = out.data();
    std::size_t pos = 0;
    for (; pos < text.size(); ++pos) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b >= 0x80) break;
        if (drop_white_space && is_ascii_white_space(b)) continue;
        *w++ = ascii_lower(b);
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            ++pos;
            if (!(drop_white_space && is_ascii_white_space(b))) out.push_back(ascii_lower(b));
            continue;
        }
        const utf8::Unit unit = utf8::decode_at(text, pos);
        const std::uint16_t record = record_of(unit.cp);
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

// One at sign, something before it, and a full stop somewhere after it.
bool is_valid_email(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= text.size()) return false;
    const std::string_view domain = text.substr(at + 1);
    return domain.find('@') == std::string_view::npos && domain.find('.') != std::string_view::npos;
}

NormalizedValue normalize_email(std::string_view trimmed) {
    NormalizedValue result;
    lower_into(result.normalized_text, trimmed, true);
    result.status = is_valid_email(result.normalized_text) ? ValueStatus::ok : ValueStatus::invalid;
    return result;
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

NormalizedValue normalize_phone(std::string_view trimmed) {
    const bool plus = trimmed.front() == '+';
    const std::string_view rest = plus ? trimmed.substr(1) : trimmed;
    const std::ptrdiff_t digits = count_phone_digits(rest);
    if (digits <= 0) return {std::string(trimmed), ValueStatus::invalid};
    NormalizedValue result{std::string(static_cast<std::size_t>(digits) + (plus ? 1 : 0), '\0'),
                           ValueStatus::ok};
    char* w = result.normalized_text.data();
    if (plus) *w++ = '+';
    for (const char c : rest) {
        if (c >= '0' && c <= '9') *w++ = c;
    }
    return result;
}

}  // namespace

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return is_ascii_white_space(static_cast<unsigned char>(cp));
    return (record_of(cp) & unicode::kWhiteSpace) != 0;
}

std::string_view trim_whitespace(std::string_view text) {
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
    lower_into(out, text, false);
    return out;
}

NormalizedValue normalize_value(std::string_view value, DataFormat format) {
    const std::string_view trimmed = trim_whitespace(value);
    if (trimmed.empty()) return {std::string(), ValueStatus::blank};
    switch (format) {
        case DataFormat::email:
            return normalize_email(trimmed);
        case DataFormat::phone:
            return normalize_phone(trimmed);
        case DataFormat::generic:
            break;
    }
    return {std::string(trimmed), ValueStatus::ok};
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
