/*
 * Decodes the raw values the binary workbook readers take out of records: RK-packed numbers, error
 * bytes, UTF-16LE and single-byte text, and code-page text through iconv. DateStyles collects
 * format codes and each XF's format id as records arrive; finish() must run after the last add so
 * that number() and rk() can look up by XF index whether a value becomes a plain number, a date or
 * a duration. CodepageDecoder keeps one iconv handle for its whole life and resets its state on
 * every append.
 */
#include "workbook/biff.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "common/utf8.hpp"
#include "workbook/numfmt.hpp"

namespace corvane::wb::biff {

// Bit 0 asks for division by 100 and bit 1 picks an integer over a double; for example rk 0x0F
// gives i = 3, value 0.03 and is_integer false, while 0x0E gives integer 3.
RkNumber decode_rk(std::uint32_t rk) {
    const bool div100 = rk & 1;
    RkNumber out{};
    if (rk & 2) {
        // The signed shift drops both flag bits and carries the 30-bit integer's sign down.
        const std::int32_t i = static_cast<std::int32_t>(rk) >> 2;
        out.integer = i;
        out.is_integer = !div100;
        out.value = div100 ? i / 100.0 : static_cast<double>(i);
    } else {
        // The 30 stored bits become the top of the double; all of its lower 34 bits are zero.
        const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
        std::memcpy(&out.value, &bits, sizeof out.value);
        if (div100) out.value /= 100.0;
    }
    return out;
}

std::optional<CellErrorKind> error_kind(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return CellErrorKind::Null;
        case 0x07:
            return CellErrorKind::Div0;
        case 0x0F:
            return CellErrorKind::Value;
        case 0x17:
            return CellErrorKind::Ref;
        case 0x1D:
            return CellErrorKind::Name;
        case 0x24:
            return CellErrorKind::Num;
        case 0x2A:
            return CellErrorKind::NA;
        case 0x2B:
            return CellErrorKind::GettingData;
        default:
            return std::nullopt;
    }
}

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

// A high surrogate followed by a low one combines, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600; after a lone high surrogate the next unit is still read on its own.
void append_utf16le(std::string& out, const unsigned char* p, std::size_t units) {
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = u16(p + 2 * i);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const std::uint32_t lo = u16(p + 2 * (i + 1));
            if (lo >= 0xDC00 && lo < 0xE000) {
                utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
            } else {
                utf8::append(out, kReplacement);
            }
        } else if (u >= 0xD800 && u < 0xE000) {
            utf8::append(out, kReplacement);
        } else {
            utf8::append(out, u);
        }
    }
}

void append_latin1(std::string& out, const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) utf8::append(out, p[i]);
}

namespace {

// Code pages with no name of their own here are asked for as "CP" plus the number, e.g. 1251
// becomes "CP1251".
std::string iconv_name(int codepage) {
    switch (codepage) {
        case 367:
            return "ASCII";
        case 1361:
            return "JOHAB";
        case 10000:
        case 32768:
            return "MACINTOSH";
        case 10007:
            return "MAC-CYRILLIC";
        case 32769:
            return "CP1252";
        case 65001:
            return "UTF-8";
        default:
            return "CP" + std::to_string(codepage);
    }
}

}  // namespace

CodepageDecoder::CodepageDecoder(int codepage) : codepage_(codepage) {
    iconv_t cd = iconv_open("UTF-8", iconv_name(codepage).c_str());
    // An unopenable code page falls back to cp1252 and codepage() then reports 1252; if that also
    // fails, cd_ stays null.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        codepage_ = 1252;
        cd = iconv_open("UTF-8", "CP1252");
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

CodepageDecoder::~CodepageDecoder() {
    if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

void CodepageDecoder::append(std::string& out, std::string_view bytes) {
    // All-ASCII input is copied unchanged without calling iconv.
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.append(bytes);
        return;
    }
    if (!cd_) {
        for (unsigned char c : bytes) utf8::append(out, c < 0x80 ? c : kReplacement);
        return;
    }
    auto cd = static_cast<iconv_t>(cd_);
    // Clears conversion state left over from an earlier call.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buf[1024];
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1)) break;
        // E2BIG only means the 1024-byte buffer filled; its output is already appended, so
        // converting goes on.
        if (errno == E2BIG) continue;
        // EILSEQ: an unmapped byte; EINVAL: a lead byte cut off at the end.
        utf8::append(out, kReplacement);
        // Skips just the offending byte, so a lead byte cut off at the end gives one U+FFFD per
        // byte left.
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

void DateStyles::finish() {
    // Kinds are indexed by XF position; an XF or format added after this call is not seen.
    kinds_.assign(xf_formats_.size(), Kind::Number);
    for (std::size_t i = 0; i < xf_formats_.size(); ++i) {
        const int id = xf_formats_[i];
        std::optional<std::string_view> code;
        if (auto it = codes_.find(id); it != codes_.end()) code = it->second;
        if (is_date_format(id, code)) kinds_[i] = is_duration_format(id, code) ? Kind::Duration : Kind::Date;
    }
}

WorkbookCell DateStyles::number(double v, std::uint32_t xf) const {
    const Kind k = xf < kinds_.size() ? kinds_[xf] : Kind::Number;
    if (k == Kind::Number) return WorkbookCell::make_float(v);
    return WorkbookCell::make_date_time(v, k == Kind::Duration, date1904_);
}

WorkbookCell DateStyles::rk(std::uint32_t rk, std::uint32_t xf) const {
    const RkNumber n = decode_rk(rk);
    // An integer RK stays an integer cell only under a plain-number style; under a date or
    // duration style it goes on as a double.
    if (n.is_integer && (xf >= kinds_.size() || kinds_[xf] == Kind::Number)) {
        return WorkbookCell::make_integer(n.integer);
    }
    return number(n.value, xf);
}

}  // namespace corvane::wb::biff
