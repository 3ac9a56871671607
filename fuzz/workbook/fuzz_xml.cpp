// Fuzzes the fast XML parser against expat, whole and in pieces. Whatever the fast parser accepts,
// expat must accept with the same events; whatever it hands back, it must have given only events
// that expat gives too, in the same order. Seeds: the XML parts of the workbook fixtures and of the
// corpus packages, unzipped into a seed directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../../tests/workbook/xml_recorder.hpp"

namespace {

using corvane::testing::parse_fast;
using corvane::testing::parse_with_expat;
using corvane::testing::xml_events_begin;
using corvane::testing::xml_pieces;
using corvane::testing::XmlOutcome;
using corvane::testing::XmlVerdict;

constexpr corvane::wb::XmlNamespace kTable[] = {
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", 1},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", 1},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", 2},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", 2},
    {"http://schemas.openxmlformats.org/package/2006/relationships", 3},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", 4},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", 5},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", 6},
    {"http://www.w3.org/XML/1998/namespace", 7},
    {"urn:a", 8},
};

[[noreturn]] void fail(const char* what, const XmlOutcome& expat, const XmlOutcome& fast, std::size_t chunk) {
    std::fprintf(stderr, "%s (pieces of %zu bytes); expat: %s, fast: %s\n", what, chunk, expat.detail.c_str(),
                 fast.detail.c_str());
    const std::size_t n = expat.events.size() > fast.events.size() ? expat.events.size() : fast.events.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::fprintf(stderr, "  %-40s | %s\n", i < expat.events.size() ? expat.events[i].c_str() : "",
                     i < fast.events.size() ? fast.events[i].c_str() : "");
    }
    std::abort();
}

void check(std::string_view doc, std::size_t chunk, const XmlOutcome& whole) {
    const auto pieces = xml_pieces(doc, chunk);
    const auto fast = parse_fast(pieces, kTable);
    if (fast.verdict == XmlVerdict::Accepted) {
        if (whole.verdict != XmlVerdict::Accepted) fail("accepted what expat rejects", whole, fast, chunk);
        if (fast.events != whole.events) fail("accepted with other events", whole, fast, chunk);
        return;
    }
    // expat, too, hands on the text that a piece ends in, so the prefix is judged on the same pieces.
    const auto expat = chunk == 0 ? whole : parse_with_expat(pieces, kTable);
    if (!xml_events_begin(expat.events, fast.events))
        fail("handed back after events expat does not give", expat, fast, chunk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> all = {doc};
    const auto whole = parse_with_expat(all, kTable);
    check(doc, 0, whole);
    // A piece size that the input picks, so that every boundary gets its turn.
    std::size_t mix = size;
    for (std::size_t i = 0; i < size; i += 61) mix = mix * 31 + data[i];
    check(doc, 1 + mix % 29, whole);
    return 0;
}
