#pragma once
// Test helpers for the binary formats: OLE2 compound files, BIFF5/8 records and BIFF12 records,
// built byte by byte so that each test shows exactly what the reader is given.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workbook/workbook.hpp"

namespace corvane::testing {

inline std::string le16(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
inline std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
inline std::string le64f(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
}
inline std::string utf16le(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) out += le16(c);
    return out;
}

// --- OLE2 compound files (version 3, 512-byte sectors, no mini stream) ---------------------------

struct CfbStream {
    std::string name;  // ASCII
    std::string data;
};

struct CfbLayout {
    std::vector<std::uint32_t> fat;           // one entry per sector after the header
    std::vector<std::uint32_t> first_sector;  // per stream, in the order given
};

inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

// Streams shorter than the 4096-byte cutoff would belong in the mini stream; they are padded with
// zeros instead, which BIFF readers see as records of type 0 after the last EOF. `patch` may damage
// the FAT before it is written.
inline std::string build_cfb(std::vector<CfbStream> streams,
                             const std::function<void(CfbLayout&)>& patch = {}) {
    constexpr std::size_t kSector = 512;
    for (auto& s : streams) {
        if (s.data.size() < 4096) s.data.resize(4096, '\0');
    }
    const std::size_t dir_entries = streams.size() + 1;
    const std::size_t dir_sectors = (dir_entries * 128 + kSector - 1) / kSector;
    std::size_t data_sectors = 0;
    for (const auto& s : streams) data_sectors += (s.data.size() + kSector - 1) / kSector;
    std::size_t fat_sectors = 1;
    while (fat_sectors * 128 < fat_sectors + dir_sectors + data_sectors) ++fat_sectors;

    CfbLayout layout;
    layout.fat.assign(fat_sectors * 128, kFreeSector);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < fat_sectors; ++i) layout.fat[next++] = 0xFFFFFFFD;
    const std::uint32_t dir_start = next;
    for (std::size_t i = 0; i < dir_sectors; ++i, ++next) {
        layout.fat[next] = i + 1 < dir_sectors ? next + 1 : kEndOfChain;
    }
    for (const auto& s : streams) {
        const std::size_t n = (s.data.size() + kSector - 1) / kSector;
        layout.first_sector.push_back(next);
        for (std::size_t i = 0; i < n; ++i, ++next) layout.fat[next] = i + 1 < n ? next + 1 : kEndOfChain;
    }
    if (patch) patch(layout);

    std::string header(kSector, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.replace(24, 8, le16(0x003E) + le16(3) + le16(0xFFFE) + le16(9));
    header.replace(32, 2, le16(6));
    header.replace(44, 8, le32(static_cast<std::uint32_t>(fat_sectors)) + le32(dir_start));
    header.replace(56, 4, le32(4096));
    header.replace(60, 4, le32(kEndOfChain));
    header.replace(68, 4, le32(kEndOfChain));
    for (std::size_t i = 0; i < 109; ++i) {
        header.replace(76 + 4 * i, 4, le32(i < fat_sectors ? static_cast<std::uint32_t>(i) : kFreeSector));
    }

    auto dir_entry = [](std::string_view name, std::uint8_t type, std::uint32_t right, std::uint32_t child,
                        std::uint32_t start, std::uint32_t size) {
        std::string e(128, '\0');
        std::u16string wide(name.begin(), name.end());
        e.replace(0, wide.size() * 2, utf16le(wide));
        e.replace(64, 2, le16(static_cast<std::uint32_t>((wide.size() + 1) * 2)));
        e[66] = static_cast<char>(type);
        e[67] = 1;  // black
        e.replace(68, 12, le32(kFreeSector) + le32(right) + le32(child));
        e.replace(116, 8, le32(start) + le32(size));
        return e;
    };
    // The root's children as a chain of right siblings, in the directory's name order.
    std::vector<std::size_t> order(streams.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = streams[a].name;
        const auto& y = streams[b].name;
        if (x.size() != y.size()) return x.size() < y.size();
        for (std::size_t i = 0; i < x.size(); ++i) {
            const char cx = static_cast<char>(std::toupper(static_cast<unsigned char>(x[i])));
            const char cy = static_cast<char>(std::toupper(static_cast<unsigned char>(y[i])));
            if (cx != cy) return cx < cy;
        }
        return false;
    });
    std::string dir =
        dir_entry("Root Entry", 5, kFreeSector, streams.empty() ? kFreeSector : order[0] + 1, kEndOfChain, 0);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        std::uint32_t right = kFreeSector;
        for (std::size_t k = 0; k + 1 < order.size(); ++k) {
            if (order[k] == i) right = static_cast<std::uint32_t>(order[k + 1] + 1);
        }
        dir += dir_entry(streams[i].name, 2, right, kFreeSector, layout.first_sector[i],
                         static_cast<std::uint32_t>(streams[i].data.size()));
    }
    dir.resize(dir_sectors * kSector, '\0');

    std::string fat;
    for (std::uint32_t v : layout.fat) fat += le32(v);
    std::string out = header + fat + dir;
    for (const auto& s : streams) {
        std::string padded = s.data;
        padded.resize((padded.size() + kSector - 1) / kSector * kSector, '\0');
        out += padded;
    }
    return out;
}

// --- BIFF5/BIFF8 records -------------------------------------------------------------------------

inline std::string biff_record(std::uint16_t type, std::string_view data) {
    return le16(type) + le16(static_cast<std::uint32_t>(data.size())) + std::string(data);
}
inline std::string biff_bof(int biff, std::uint16_t dt) {
    return biff == 8 ? biff_record(0x0809, le16(0x0600) + le16(dt) + std::string(12, '\0'))
                     : biff_record(0x0809, le16(0x0500) + le16(dt) + std::string(4, '\0'));
}
inline std::string biff_eof() {
    return biff_record(0x000A, "");
}
inline std::string cell_head(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 0) {
    return le16(row) + le16(col) + le16(xf);
}
// A BIFF8 XLUnicodeString without a high byte: 16-bit count, option byte, Latin-1 characters.
inline std::string xl_string8(std::string_view latin1) {
    return le16(static_cast<std::uint32_t>(latin1.size())) + std::string(1, '\0') + std::string(latin1);
}
inline std::string xl_string16(std::u16string_view s) {
    return le16(static_cast<std::uint32_t>(s.size())) + std::string(1, '\1') + utf16le(s);
}
inline std::string rk_int(std::int32_t v) {
    return le32(static_cast<std::uint32_t>(v) << 2 | 2);
}

// A workbook stream: globals (BOF, `globals`, one BOUNDSHEET per sheet, `late_globals`, EOF), then
// each sheet's substream (BOF, its records, EOF). BOUNDSHEET offsets are filled in.
struct BiffBook {
    int biff = 8;
    std::string globals;
    std::string late_globals;
    struct Sheet {
        Sheet(std::string n, std::string r = {}, std::u16string w = {}, std::uint8_t t = 0)
            : name(std::move(n)), records(std::move(r)), wide_name(std::move(w)), type(t) {}
        std::string name;  // BIFF8: Latin-1 characters; BIFF5: bytes in the code page
        std::string records;
        std::u16string wide_name;  // BIFF8: when set, the name in UTF-16 instead
        std::uint8_t type = 0;     // 0 worksheet, 1 macro sheet, 2 chart, 6 module
    };
    std::vector<Sheet> sheets;
    // Added to every BOUNDSHEET offset, to model writers that get them wrong.
    std::int64_t offset_error = 0;

    std::string boundsheet(std::uint32_t offset, const Sheet& s) const {
        std::string d = le32(offset) + '\0' + static_cast<char>(s.type);
        if (!s.wide_name.empty())
            return biff_record(0x0085,
                               d + static_cast<char>(s.wide_name.size()) + '\1' + utf16le(s.wide_name));
        d += static_cast<char>(s.name.size());
        if (biff == 8) d += '\0';
        return biff_record(0x0085, d + s.name);
    }
    std::string build() const {
        std::size_t globals_size = biff_bof(biff, 5).size() + globals.size() + late_globals.size() + 4;
        for (const auto& s : sheets) globals_size += boundsheet(0, s).size();
        std::string head = biff_bof(biff, 5) + globals;
        std::string body;
        std::size_t offset = globals_size;
        for (const auto& s : sheets) {
            head +=
                boundsheet(static_cast<std::uint32_t>(static_cast<std::int64_t>(offset) + offset_error), s);
            const std::string sub = biff_bof(biff, 0x10) + s.records + biff_eof();
            body += sub;
            offset += sub.size();
        }
        return head + late_globals + biff_eof() + body;
    }
};

// --- BIFF12 records ------------------------------------------------------------------------------

inline std::string b12_varint(std::uint32_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}
inline std::string b12_record(std::uint32_t type, std::string_view data) {
    return b12_varint(type) + b12_varint(static_cast<std::uint32_t>(data.size())) + std::string(data);
}
inline std::string wide_string(std::u16string_view s) {
    return le32(static_cast<std::uint32_t>(s.size())) + utf16le(s);
}
// The Cell structure: column, then a 24-bit style index and a flags byte.
inline std::string b12_cell(std::uint32_t col, std::uint32_t style = 0) {
    return le32(col) + le32(style);
}
inline std::string b12_row(std::uint32_t row) {
    return b12_record(0, le32(row) + std::string(13, '\0'));
}

}  // namespace corvane::testing
