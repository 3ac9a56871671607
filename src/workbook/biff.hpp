#pragma once
// Pieces shared by the two binary readers (.xls BIFF5/7/8 and .xlsb BIFF12): little-endian fields,
// RK numbers, error codes, UTF-16 and code-page text, and the styles that make a number a date.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane::wb::biff {

inline std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline double f64(const unsigned char* p) {
    std::uint64_t bits = std::uint64_t{u32(p)} | std::uint64_t{u32(p + 4)} << 32;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// An RK number: a 30-bit integer or the top 30 bits of a double, optionally divided by 100.
struct RkNumber {
    bool is_integer;  // a whole 30-bit integer, not divided by 100
    std::int32_t integer;
    double value;  // always set
};
RkNumber decode_rk(std::uint32_t rk);

// The error byte of a BIFF cell or cached formula result; nullopt for a code no kind stands for.
std::optional<CellErrorKind> error_kind(std::uint8_t code);

// Appends UTF-16LE code units as UTF-8; an unpaired surrogate becomes U+FFFD.
void append_utf16le(std::string& out, const unsigned char* p, std::size_t units);
// Appends one byte per character, each the low byte of its UTF-16 code unit (BIFF8 "compressed").
void append_latin1(std::string& out, const unsigned char* p, std::size_t n);

// Text in a Windows or Macintosh code page (BIFF5/7 strings). Unknown code pages read as cp1252;
// a byte sequence the code page does not map becomes U+FFFD.
class CodepageDecoder {
public:
    explicit CodepageDecoder(int codepage = 1252);
    ~CodepageDecoder();
    CodepageDecoder(const CodepageDecoder&) = delete;
    CodepageDecoder& operator=(const CodepageDecoder&) = delete;
    void append(std::string& out, std::string_view bytes);
    int codepage() const { return codepage_; }

private:
    int codepage_;
    void* cd_ = nullptr;  // iconv_t
};

// The cell formats (XF records / cellXfs) and number formats of a workbook, reduced to what a
// number cell needs: whether its style shows a date, a duration, or a plain number.
class DateStyles {
public:
    void add_format(int id, std::string code) { codes_[id] = std::move(code); }
    void add_xf(int format_id) { xf_formats_.push_back(format_id); }
    // Call once after the last add_*.
    void finish();
    void set_date1904(bool v) { date1904_ = v; }
    bool date1904() const { return date1904_; }
    std::size_t xf_count() const { return xf_formats_.size(); }

    // A number under style `xf` (an index beyond the table is a plain number).
    WorkbookCell number(double v, std::uint32_t xf) const;
    WorkbookCell rk(std::uint32_t rk, std::uint32_t xf) const;

private:
    enum class Kind : std::uint8_t { Number, Date, Duration };
    std::unordered_map<int, std::string> codes_;
    std::vector<int> xf_formats_;
    std::vector<Kind> kinds_;
    bool date1904_ = false;
};

}  // namespace corvane::wb::biff

namespace corvane::wb {

// Entry points below the file layer, for tests and fuzzing.

// An .xls workbook from its workbook stream (BIFF5/7/8 records); `container_name` is the stream's
// name, used only when the BOF does not tell BIFF5 from BIFF8.
WorkbookResult<std::unique_ptr<Workbook>> open_xls_stream(std::string stream,
                                                          std::string_view container_name = "Workbook");
// An .xls workbook from the bytes of a whole file (an OLE2 container).
WorkbookResult<std::unique_ptr<Workbook>> open_xls_memory(std::string_view data);

}  // namespace corvane::wb
