// Fuzzes the worksheet and shared-string scanners against expat. Every input is read both as a
// worksheet and as a shared-string table, as the reader reads a part (the scanner inside the fast
// tokenizer, expat afresh when the part is handed back), whole and in pieces of sizes the input
// picks; each reading must give exactly what expat's events alone give on the same pieces: the same
// cells or strings, or the same failure with the same text. Seeds: the XML parts of the corpus
// packages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "../../tests/workbook/xlsx_scan_check.hpp"
#include "../../tests/workbook/xml_recorder.hpp"

namespace {

using corvane::testing::read_as_reader;
using corvane::testing::read_with_expat;
using corvane::testing::ScanOutcome;
using corvane::testing::strings_of;
using corvane::testing::xml_pieces;
using corvane::wb::SharedStrings;
using corvane::wb::SharedStringsHandler;
using corvane::wb::SheetHandler;

const SharedStrings& table() {
    static const SharedStrings strings = strings_of(
        "<sst "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si><si><t>b_x0041_"
        "</t></si><si/></sst>");
    return strings;
}
const std::vector<std::uint8_t> kXfKinds = {0, 1, 2, 1};

void check(const char* what, const ScanOutcome& expat, const ScanOutcome& reader, std::size_t chunk) {
    if (reader.text == expat.text) return;
    std::fprintf(stderr, "%s in pieces of %zu bytes (%s, %zu scanned)\n--- expat:\n%s--- reader:\n%s", what,
                 chunk, reader.refused ? "handed back" : "not handed back", reader.scanned,
                 expat.text.c_str(), reader.text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    std::size_t mix = size;
    for (std::size_t i = 0; i < size; i += 61) mix = mix * 31 + data[i];
    const std::size_t chunks[] = {0, 1 + mix % 29, 64 + mix % 4096};
    for (const std::size_t chunk : chunks) {
        // expat's own verdict may depend on where its pieces end, so it is given the same ones.
        const auto pieces = xml_pieces(doc, chunk);
        check("a worksheet read otherwise than expat reads it",
              read_with_expat<SheetHandler>(pieces, table(), kXfKinds, false, nullptr),
              read_as_reader<SheetHandler>(pieces, table(), kXfKinds, false, nullptr), chunk);
        check("a shared-string table read otherwise than expat reads it",
              read_with_expat<SharedStringsHandler>(pieces), read_as_reader<SharedStringsHandler>(pieces),
              chunk);
    }
    return 0;
}
