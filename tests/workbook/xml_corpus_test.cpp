// Every XML part of the real-world packages in the shared corpus and of the workbook fixtures, read
// by both parsers: where the fast one reads a part, it must read it exactly as expat does. The parts
// it hands back are listed with the reason, so that the share that goes to expat stays visible.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "workbook/xml_recorder.hpp"

namespace corvane::wb {
namespace {

using corvane::testing::parse_fast;
using corvane::testing::parse_with_expat;
using corvane::testing::xml_events_begin;
using corvane::testing::xml_pieces;
using corvane::testing::XmlVerdict;

constexpr XmlNamespace kTable[] = {
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", 1},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", 1},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", 2},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", 2},
    {"http://schemas.openxmlformats.org/package/2006/relationships", 3},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", 4},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", 5},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", 6},
    {"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0", 7},
};

struct Part {
    std::string file;
    std::string name;
    std::string xml;
};

// The XML entries of every zip package among the corpus's and the fixtures' workbooks.
std::vector<Part> xml_parts() {
    std::vector<Part> parts;
    for (const std::string& dir : {std::string(CORVANE_CORPUS_DIR), std::string(CORVANE_FIXTURES_DIR)}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".xlsx" && ext != ".xlsm" && ext != ".ods" && ext != ".xlsb") continue;
            int code = 0;
            zip_t* z = zip_open(entry.path().c_str(), ZIP_RDONLY, &code);
            if (z == nullptr) continue;  // the corrupt and encrypted ones
            const zip_int64_t n = zip_get_num_entries(z, 0);
            for (zip_int64_t i = 0; i < n; ++i) {
                const std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
                if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
                zip_stat_t st;
                zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
                if (f == nullptr || zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
                    if (f != nullptr) zip_fclose(f);
                    continue;
                }
                std::string xml(st.size, '\0');
                const zip_int64_t got = zip_fread(f, xml.data(), xml.size());
                zip_fclose(f);
                if (got != static_cast<zip_int64_t>(xml.size())) continue;
                parts.push_back(
                    {std::filesystem::relative(entry.path(), dir).string(), name, std::move(xml)});
            }
            zip_discard(z);
        }
    }
    return parts;
}

TEST(FastXmlCorpus, ReadsTheRealWorldPartsAsExpatDoes) {
    const auto parts = xml_parts();
    ASSERT_GT(parts.size(), 200u) << "the corpus was not found";
    std::map<std::string, std::vector<std::string>> handed_back;
    std::size_t read_fast = 0;
    for (const auto& part : parts) {
        const std::vector<std::string_view> whole = {part.xml};
        const auto expat = parse_with_expat(whole, kTable);
        bool refused = false;
        for (std::size_t chunk : {std::size_t{64} << 10, std::size_t{61}}) {
            const auto pieces = xml_pieces(part.xml, chunk);
            const auto fast = parse_fast(pieces, kTable);
            const std::string where = part.file + ":" + part.name + " in pieces of " + std::to_string(chunk);
            if (fast.verdict == XmlVerdict::Accepted) {
                ASSERT_EQ(expat.verdict, XmlVerdict::Accepted) << where << ": expat says " << expat.detail;
                ASSERT_EQ(fast.events, expat.events) << where;
            } else {
                const auto same_pieces = parse_with_expat(pieces, kTable);
                ASSERT_TRUE(xml_events_begin(same_pieces.events, fast.events)) << where;
                if (!refused) handed_back[fast.detail].push_back(part.file + ":" + part.name);
                refused = true;
            }
        }
        if (!refused) ++read_fast;
    }
    std::cout << "fast parser: " << read_fast << " of " << parts.size() << " corpus parts\n";
    for (const auto& [why, which] : handed_back) {
        std::cout << "  handed back (" << which.size() << "): " << why << "\n";
        for (const auto& w : which) std::cout << "    " << w << "\n";
    }
    // The corpus is office programs' own output: nearly all of it must stay on the fast path.
    EXPECT_GE(read_fast * 100, parts.size() * 95);
}

}  // namespace
}  // namespace corvane::wb
