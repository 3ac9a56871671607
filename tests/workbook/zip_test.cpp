/*
 * Tests ZipArchive: opening an archive with optional ZipLimits, looking entries up with has,
 * reading them whole with read or in chunks with stream, and stopping reads through a flag
 * registered with watch. Each test builds its archive with write_zip inside a TempDir. Some tests
 * then edit the archive's bytes in place, changing checksums, compressed data or declared sizes.
 * Each failure is checked by its WorkbookErrorKind and by its exact message or message prefix.
 */
#include "workbook/zip.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "workbook/zip_fixture.hpp"

namespace corvane::wb {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_zip;

TEST(ZipArchive, ReadsStoredAndDeflatedEntriesByExactOrCaseInsensitiveName) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    // At 200000 bytes the deflated entry is large enough that stream must hand it out in more than
    // one chunk.
    const std::string big(200000, 'x');
    // The third field of an entry is store: the first entry is stored as is, the second is
    // deflated.
    ASSERT_TRUE(write_zip(path, {{"xl/Workbook.xml", "<w/>", true}, {"data/big.txt", big, false}}));

    auto zip = ZipArchive::open(path);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_TRUE((*zip)->has("xl/Workbook.xml"));
    // The lookup ignores case, so a name that differs from the stored one only in letter case
    // still matches.
    EXPECT_TRUE((*zip)->has("XL/workbook.XML"));
    // A longer name that merely starts with an entry's name is not a match.
    EXPECT_FALSE((*zip)->has("xl/workbook.xml.rels"));

    // read uses the same case-insensitive lookup as has, so the lowercase name finds the stored
    // entry.
    auto small = (*zip)->read("xl/workbook.xml");
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(*small, "<w/>");

    std::string streamed;
    int chunks = 0;
    auto ok = (*zip)->stream("data/big.txt", [&](std::string_view c) {
        streamed.append(c);
        ++chunks;
        return true;
    });
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(streamed, big);
    EXPECT_GT(chunks, 1);  // handed out in pieces, not as one buffer

    auto missing = (*zip)->read("nope.xml");
    ASSERT_FALSE(missing);
    // A missing entry counts as a damaged archive, not as an I/O failure.
    EXPECT_EQ(missing.error().kind, WorkbookErrorKind::Damaged);
    EXPECT_EQ(missing.error().text, "missing zip entry nope.xml");
}

// Deflated entries of every size that matters to the inflater's buffers, compressible and not,
// come out byte for byte; the checksum is verified at the end.
TEST(ZipArchive, InflatesEntriesOfEverySizeExactly) {
    TempDir dir;
    const std::string path = dir.file("sizes.zip");
    std::vector<corvane::testing::ZipEntry> entries;
    // The generator is fixed-seeded, so the noise entries are the same on every run; each byte is
    // taken from the top 8 bits of the state.
    std::uint32_t seed = 12345;
    const auto noise = [&](std::size_t size) {
        std::string out(size, '\0');
        for (char& c : out) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 24);
        }
        return out;
    };
    // The sizes cover an empty entry, a single byte, each side of 65536, several 65536-byte blocks
    // plus a remainder, and 2 MiB.
    const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 7, 1 << 21};
    for (const std::size_t size : sizes) {
        std::string text;
        // Repeated row markup is cut to the exact size, giving input that deflates well; the noise
        // entries barely deflate.
        while (text.size() < size)
            text += "<row r=\"" + std::to_string(text.size()) + "\"><c><v>1</v></c></row>";
        text.resize(size);
        entries.push_back({"text" + std::to_string(size), text, false});
        entries.push_back({"noise" + std::to_string(size), noise(size), false});
    }
    ASSERT_TRUE(write_zip(path, entries));
    auto zip = ZipArchive::open(path);
    ASSERT_TRUE(zip) << zip.error();
    for (const auto& entry : entries) {
        auto got = (*zip)->read(entry.name);
        ASSERT_TRUE(got) << entry.name << ": " << got.error();
        EXPECT_EQ(*got, entry.content) << entry.name;
    }
}

// Damaged compressed bytes or a checksum that does not match fail the entry; they never pass as data.
TEST(ZipArchive, DamagedDeflatedEntriesFail) {
    TempDir dir;
    const std::string path = dir.file("good.zip");
    std::string content;
    for (int i = 0; i < 20000; ++i)
        content += "<c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i * 7) + "</v></c>";
    ASSERT_TRUE(write_zip(path, {{"sheet.xml", content, false}}));
    const std::string good = corvane::testing::read_file(path);
    // The offset counts the 30-byte fixed local header plus the name, so the test assumes the
    // local header carries no extra field.
    const std::size_t data_start = 30 + std::string("sheet.xml").size();

    // A checksum changed in both headers.
    std::string bad_crc = good;
    // Every offset is scanned. The CRC sits at byte 14 of a local header and at byte 16 of a
    // central directory header; flipping the low bit in both keeps the two headers in agreement.
    for (std::size_t at = 0; at + 46 <= bad_crc.size(); ++at) {
        if (bad_crc.compare(at, 4, "PK\x03\x04") == 0) bad_crc[at + 14] ^= 0x01;
        if (bad_crc.compare(at, 4, "PK\x01\x02") == 0) bad_crc[at + 16] ^= 0x01;
    }
    // Compressed bytes overwritten at several places.
    std::vector<std::string> damaged = {bad_crc};
    // Each copy has 64 bytes XORed with 0x5A, starting at a different place in the compressed
    // data.
    for (const std::size_t offset : {std::size_t{0}, std::size_t{40}, std::size_t{2000}, std::size_t{9000}}) {
        std::string bytes = good;
        for (std::size_t i = 0; i < 64; ++i) bytes[data_start + offset + i] ^= 0x5A;
        damaged.push_back(bytes);
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const std::string broken = dir.file("broken" + std::to_string(i) + ".zip");
        corvane::testing::write_file(broken, damaged[i]);
        auto zip = ZipArchive::open(broken);
        // Opening still succeeds because the central directory is intact; the damage only shows
        // when the entry is read.
        ASSERT_TRUE(zip) << i << ": " << zip.error();
        auto got = (*zip)->read("sheet.xml");
        ASSERT_FALSE(got) << "damage " << i << " read as data";
        EXPECT_EQ(got.error().kind, WorkbookErrorKind::Damaged) << got.error();
        // rfind with position 0 checks only that the message starts with this prefix.
        EXPECT_EQ(got.error().text.rfind("cannot read zip entry sheet.xml: ", 0), 0u) << got.error();
    }
    // broken0 is the checksum case, and the text after the prefix is libzip's own message.
    auto zip = ZipArchive::open(dir.file("broken0.zip"));
    ASSERT_TRUE(zip);
    EXPECT_EQ((*zip)->read("sheet.xml").error().text, "cannot read zip entry sheet.xml: CRC error");
}

TEST(ZipArchive, StreamStopsWhenTheSinkSaysSo) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    ASSERT_TRUE(write_zip(path, {{"big", std::string(1 << 20, 'y')}}));
    auto zip = ZipArchive::open(path);
    ASSERT_TRUE(zip);
    std::size_t seen = 0;
    int calls = 0;
    auto ok = (*zip)->stream("big", [&](std::string_view c) {
        seen += c.size();
        ++calls;
        // Returning false on the first chunk asks the stream to stop.
        return false;
    });
    // A stop asked for by the sink is not an error, and the entry is left unfinished.
    ASSERT_TRUE(ok);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(seen, std::size_t{1} << 20);
}

TEST(ZipArchive, RejectsFilesThatAreNotArchives) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.zip", ""},
        {"text.zip", "just some text, not a zip archive at all"},
        // a local file header and nothing after it
        {"truncated.zip", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10)},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        corvane::testing::write_file(path, c.bytes);
        auto zip = ZipArchive::open(path);
        ASSERT_FALSE(zip) << c.name;
        // Unreadable content is reported as Damaged at open time.
        EXPECT_EQ(zip.error().kind, WorkbookErrorKind::Damaged) << c.name;
        EXPECT_EQ(zip.error().text.rfind("cannot open zip archive: ", 0), 0u) << zip.error();
    }
    // The system's failure is one of its own kind, whatever libzip calls it.
    auto missing = ZipArchive::open(dir.file("does-not-exist.zip"));
    ASSERT_FALSE(missing);
    // A path that does not exist is a system failure and gets the Io kind.
    EXPECT_EQ(missing.error().kind, WorkbookErrorKind::Io) << missing.error();
    EXPECT_EQ(missing.error().text, "cannot open zip archive: No such file");
}

TEST(ZipArchive, AnEncryptedEntryFailsAsEncrypted) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    // The fourth field sets a password, so "secret" is deflated and encrypted while "plain" is
    // left unencrypted.
    ASSERT_TRUE(write_zip(path, {{"plain", "open"}, {"secret", std::string(1000, 's'), false, "pw"}}));
    auto zip = ZipArchive::open(path);
    ASSERT_TRUE(zip) << zip.error();
    // An encrypted entry does not stop the other entries of the archive from being read.
    EXPECT_TRUE((*zip)->read("plain"));
    auto secret = (*zip)->read("secret");
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().kind, WorkbookErrorKind::Encrypted);
    // The archive is opened without a password, so libzip refuses the entry and the error kind is
    // Encrypted.
    EXPECT_EQ(secret.error().text, "cannot open zip entry secret: No password provided");
}

TEST(ZipArchive, CapsTheInflatedSizeOfAnEntry) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    // The limit is inclusive: 4096 bytes fit a cap of 4096, and 4097 bytes are one over it.
    ASSERT_TRUE(write_zip(path, {{"fits", std::string(4096, 'a')}, {"over", std::string(4097, 'a')}}));
    ZipLimits limits;
    limits.max_entry_size = 4096;
    auto zip = ZipArchive::open(path, limits);
    ASSERT_TRUE(zip);
    auto fits = (*zip)->read("fits");
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), 4096u);
    auto over = (*zip)->read("over");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, WorkbookErrorKind::Limit);
    EXPECT_EQ(over.error().text, "zip entry over inflates beyond 4096 bytes");
}

TEST(ZipArchive, CapsTheCompressionRatioAboveTheFloor) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    // Zeros deflate at roughly 1000:1; random-looking text barely compresses.
    std::string noisy(300000, ' ');
    std::uint32_t state = 12345;
    for (char& ch : noisy) {
        state = state * 1103515245u + 12345u;
        // Each character falls in the 90 printable characters starting at '!', which leaves little
        // for deflate to squeeze.
        ch = static_cast<char>('!' + (state >> 16) % 90);
    }
    ASSERT_TRUE(write_zip(path, {{"zeros", std::string(300000, '\0')}, {"noisy", noisy}}));

    ZipLimits limits;
    limits.max_ratio = 50;
    // Both entries inflate to 300000 bytes, above a floor of 100000, so the ratio is checked.
    // Zeros deflate far beyond 50:1, while the noisy text stays well under it.
    limits.ratio_floor = 100000;
    auto zip = ZipArchive::open(path, limits);
    ASSERT_TRUE(zip);
    auto zeros = (*zip)->read("zeros");
    ASSERT_FALSE(zeros);
    EXPECT_EQ(zeros.error().kind, WorkbookErrorKind::Limit);
    EXPECT_EQ(zeros.error().text, "zip entry zeros inflates more than the allowed ratio (zip bomb?)");
    auto ok = (*zip)->read("noisy");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, noisy);

    // Under the floor the ratio is not looked at.
    limits.ratio_floor = 400000;
    auto lenient = ZipArchive::open(path, limits);
    ASSERT_TRUE(lenient);
    EXPECT_TRUE((*lenient)->read("zeros"));
}

// Overwrites the declared inflated size in the local and central headers of a one-entry archive.
void falsify_declared_size(std::string& bytes, std::uint32_t size) {
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
        // The uncompressed size sits at byte 22 of a local header and at byte 24 of a central
        // header; the 4 bytes are copied as the host stores them.
        if (bytes.compare(at, 4, "PK\x03\x04") == 0) std::memcpy(&bytes[at + 22], &size, 4);
        if (bytes.compare(at, 4, "PK\x01\x02") == 0) std::memcpy(&bytes[at + 24], &size, 4);
    }
}

TEST(ZipArchive, CountsInflatedBytesRatherThanTrustingTheHeaders) {
    TempDir dir;
    const std::string path = dir.file("liar.zip");
    ASSERT_TRUE(write_zip(path, {{"sheet.xml", std::string(1 << 20, 'z')}}));
    std::string bytes = corvane::testing::read_file(path);
    // One MiB of data is declared as 10 bytes in both headers.
    falsify_declared_size(bytes, 10);
    corvane::testing::write_file(path, bytes);

    ZipLimits limits;
    limits.max_entry_size = 1000;
    auto zip = ZipArchive::open(path, limits);
    ASSERT_TRUE(zip) << zip.error();
    std::size_t delivered = 0;
    auto r = (*zip)->stream("sheet.xml", [&](std::string_view c) {
        delivered += c.size();
        return true;
    });
    // libzip inflates past the declared 10 bytes; the cap on counted bytes is what stops it.
    EXPECT_LE(delivered, limits.max_entry_size);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WorkbookErrorKind::Limit);
    EXPECT_NE(r.error().text.find("inflates beyond 1000 bytes"), std::string::npos) << r.error();
}

TEST(ZipArchive, AWholeReadStopsAtItsOwnCapWhateverTheHeadersSay) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    ASSERT_TRUE(write_zip(path, {{"part", std::string(5000, 'p')}}));
    std::string liar = corvane::testing::read_file(path);
    falsify_declared_size(liar, 10);
    const std::string liar_path = dir.file("liar.zip");
    corvane::testing::write_file(liar_path, liar);

    // The honest archive and the one with falsified headers must give the same results, so the
    // declared size plays no part in either.
    for (const std::string& p : {path, liar_path}) {
        auto zip = ZipArchive::open(p);
        ASSERT_TRUE(zip) << zip.error();
        // The second argument is a cap for this one read. A cap equal to the entry's 5000 bytes
        // passes, and one byte less fails.
        auto fits = (*zip)->read("part", 5000);
        ASSERT_TRUE(fits) << p << ": " << fits.error();
        EXPECT_EQ(*fits, std::string(5000, 'p'));
        auto over = (*zip)->read("part", 4999);
        ASSERT_FALSE(over) << p;
        EXPECT_EQ(over.error().kind, WorkbookErrorKind::Limit);
        EXPECT_EQ(over.error().text,
                  "zip entry part inflates beyond 4999 bytes, more than a part that is read whole may hold");
    }
}

TEST(ZipArchive, AWatchedFlagStopsTheReading) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    ASSERT_TRUE(write_zip(
        path, {{"deflated", std::string(1 << 20, 'd')}, {"stored", std::string(1 << 20, 's'), true}}));
    auto zip = ZipArchive::open(path);
    ASSERT_TRUE(zip);
    std::atomic<bool> cancel{false};
    (*zip)->watch(&cancel);
    for (const char* name : {"deflated", "stored"}) {
        // The flag stays set after a cancelled read, so it is cleared before each entry.
        cancel = false;
        std::size_t chunks = 0;
        auto r = (*zip)->stream(name, [&](std::string_view) {
            // The flag is set during the second chunk. The expected count of exactly 2 shows the
            // flag is checked before each further chunk is handed out.
            if (++chunks == 2) cancel = true;
            return true;
        });
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(chunks, 2u) << name;
        EXPECT_EQ(r.error().kind, WorkbookErrorKind::Cancelled);
        EXPECT_EQ(r.error().text, std::string("reading zip entry ") + name + " was cancelled");
    }
    // Once the flag is cleared, the same archive reads normally again while the flag is still
    // being watched.
    cancel = false;
    EXPECT_TRUE((*zip)->read("stored"));
}

}  // namespace
}  // namespace corvane::wb
