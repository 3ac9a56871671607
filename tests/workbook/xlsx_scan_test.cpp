// The worksheet and shared-string scanners against expat's events: every part read as the reader
// reads it (the scanner inside the fast tokenizer, expat when the part is handed back) must give what
// expat's events alone give, cells, strings and failures alike, however the part is cut into chunks;
// and the scanner must actually read the markup that spreadsheet programs write.

#include "workbook/xlsx_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workbook/xlsx_scan_check.hpp"
#include "workbook/xml_recorder.hpp"

namespace corvane::wb {
namespace {

using corvane::testing::read_as_reader;
using corvane::testing::read_with_expat;
using corvane::testing::strings_of;
using corvane::testing::xml_pieces;

// The SpreadsheetML main namespace; both helpers make it the default namespace of their root, and
// one case binds it to a prefix instead.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Wraps sheet data in a worksheet root with the main default namespace and the r and x14ac
// prefixes bound. A dimension element comes before the data and pageMargins after it, so the
// scanner also meets elements outside sheetData. root_attributes goes into the root tag unchanged
// and needs a leading space.
std::string sheet(const std::string& data, const std::string& root_attributes = "") {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") +
           kMain +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\"" +
           root_attributes + "><dimension ref=\"A1:C3\"/>" + data + "<pageMargins left=\"0.7\"/></worksheet>";
}

// count and uniqueCount are fixed at 9, whatever number of items follows.
std::string sst(const std::string& items) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"") +
           kMain + "\" count=\"9\" uniqueCount=\"9\">" + items + "</sst>";
}

// scanned states whether the scanner should read at least one construct when the whole part
// arrives as one piece; text is compared separately, chunk by chunk.
struct Case {
    const char* what;
    std::string xml;
    bool scanned;  // the scanner reads some of it
};

// Three shared strings, indices 0 to 2, built once through expat alone. A sheet's t="s" value of 3
// is out of range.
const SharedStrings& table() {
    static const SharedStrings strings =
        strings_of(sst("<si><t>name</t></si><si><t>e-mail</t></si><si><t>Zoë</t></si>"));
    return strings;
}
// One entry for each style index the sheets use (0 to 2), passed identically to both readers.
const std::vector<std::uint8_t> kXfKinds = {0, 1, 2};

std::vector<Case> sheets() {
    // Both well-formed and failing markup: for a failing part the two readers must give the same
    // verdict text. Of the sheet cases, only the unbound prefix on a row is expected to leave the
    // scanner reading nothing.
    return {
        {"as a spreadsheet program writes it",
         sheet(
             "<sheetData><row r=\"1\" spans=\"1:3\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
             "<c r=\"B1\" s=\"1\" t=\"s\"><v>1</v></c><c r=\"C1\" s=\"2\"/></row><row r=\"2\" ht=\"15\" "
             "customHeight=\"1\"><c r=\"A2\"><v>42.5</v></c><c r=\"B2\" s=\"1\"><v>45000.25</v></c><c "
             "r=\"C2\" "
             "s=\"2\"><v>1.5</v></c></row><row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c r=\"B3\" "
             "t=\"e\"><v>#N/A</v></c><c r=\"C3\" t=\"str\"><f>A1&amp;\"x\"</f><v>namex</v></c><c r=\"D3\" "
             "t=\"d\"><v>2024-01-02T03:04:05</v></c><c r=\"E3\" t=\"e\"><v>oops</v></c></row></sheetData>"),
         true},
        {"positions from the order of rows and cells",
         sheet("<sheetData><row><c t=\"s\"><v>0</v></c><c><v>1</v></c></row><row><c/><c><v>2</v></c></row>"
               "<row r=\"7\"><c><v>3</v></c></row><row/><row><c r=\"C9\"><v>4</v></c><c><v>5</v></c></row>"
               "</sheetData>"),
         true},
        {"values with references, line ends, escapes and UTF-8",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>a&lt;b&#x41;&#66;</v></c><c r=\"B1\" "
               "t=\"str\"><v>one\r\ntwo\rthree</v></c><c r=\"C1\" t=\"str\"><v>_x000D_x_x005F_</v></c><c "
               "r=\"D1\" t=\"str\"><v>Zoë ] ]] ✓</v></c><c r=\"E1\"><v> 7 </v></c><c r=\"F1\" "
               "t=\"s\"><v> 2 </v></c><c r=\"G1\" t=\"inlineStr\"><v>in v</v></c><c r=\"H1\" t=\"zz\"><v>"
               "odd</v></c><c r=\"I1\"><v>1e3x</v></c><c r=\"J1\" t=\"b\"><v/></c><c r=\"K1\"><v>1</v><v>2"
               "</v></c></row></sheetData>"),
         true},
        {"inline strings, comments and instructions among scanned cells",
         sheet(
             "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>in</t><r><t>line</t></r><rPh><t>x"
             "</t></rPh></is></c><!-- a note --><c r=\"B1\"><v>1</v></c><?pi data?><c r=\"C1\"><v>2</v></c>"
             "</row>\n  <row r=\"2\">\n    <c r=\"A2\"><v><![CDATA[3]]></v></c>\n    <c r=\"B2\"><v>4</v></c>"
             "\n  </row>\n</sheetData>"),
         true},
        {"namespaces: a prefixed row, a row that declares, a foreign default",
         sheet("<sheetData><m:row xmlns:m=\"" + std::string(kMain) +
               "\" r=\"1\"><c r=\"A1\"><v>1</v></c><m:c r=\"B1\"><m:v>2</m:v></m:c></m:row><row r=\"2\" "
               "xmlns=\"urn:other\"><c r=\"A2\"><v>3</v></c></row><row r=\"3\"><c r=\"A3\" "
               "xmlns=\"urn:other\"><v>4</v></c><c r=\"B3\" m:x=\"1\" xmlns:m=\"urn:m\"><v>5</v></c><c "
               "r=\"C3\" xml:space=\"preserve\"><v>6</v></c></row></sheetData>"),
         true},
        {"a sheet data inside the sheet data ends it early",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><sheetData/><row r=\"2\"><c "
               "r=\"A2\"><v>2</v></c></row></sheetData><sheetData><row r=\"3\"><c r=\"A3\"><v>3</v></c></row>"
               "</sheetData>"),
         true},
        {"attributes the scanner leaves: references, line ends, quotes, many",
         sheet("<sheetData><row r=\"1\"><c r=\"A&#49;\"><v>1</v></c><c r='B1' t='s'><v>0</v></c><c "
               "r=\"C1\"\ts=\"1\" ><v>2</v></c><c r = \"D1\"><v>3</v></c><c r=\"E1\" a=\"1\" b=\"2\" c=\"3\" "
               "d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" i=\"9\" j=\"10\" k=\"11\" l=\"12\" m=\"13\" n=\"14\" "
               "o=\"15\" p=\"16\"><v>4</v></c><c r=\"F1\" v=\"a&#10;b\"><v>5</v></c></row></sheetData>"),
         true},
        {"inline strings: plain, rich, empty, beside a value, holding a value or a cell",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>plain _x0041_</t></is></c><c "
               "r=\"B1\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>ri</t></r><r><t>ch</t></r><rPh><t>no</t>"
               "</rPh></is></c><c r=\"C1\" t=\"inlineStr\"><is/></c><c r=\"D1\" t=\"inlineStr\"><is><t>is"
               "</t></is><v>v</v></c><c r=\"E1\" t=\"inlineStr\"><is><t>a</t><v>b</v></is></c><c r=\"F1\" "
               "t=\"inlineStr\"><is><t>a</t><c/><t>b</t></is><v>2</v></c><c r=\"G1\"><is><t>x</t></is><v>3"
               "</v></c></row></sheetData>"),
         true},
        {"a cell inside a cell ends it",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\"><c/><v>1</v></c><c r=\"B1\"><v>2</v><c r=\"Z9\"/></c>"
               "<c r=\"C1\"><v>3</v></c></row></sheetData>"),
         true},
        {"an invalid row number",
         sheet("<sheetData><row r=\"1\"/><row r=\"0\"><c><v>1</v></c></row></sheetData>"), true},
        {"a row past the last",
         sheet("<sheetData><row r=\"1048576\"/><row><c><v>1</v></c></row></sheetData>"), true},
        {"an invalid cell reference",
         sheet("<sheetData><row r=\"1\"><c r=\"1A\"><v>1</v></c></row></sheetData>"), true},
        {"a cell past the last column",
         sheet("<sheetData><row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row></sheetData>"), true},
        {"a shared string out of range",
         sheet(
             "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>3</v></c></row>"
             "</sheetData>"),
         true},
        {"\"]]>\" in a value",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1]]>2</v></c></row></sheetData>"), true},
        {"a mismatched end tag", sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></cc></row></sheetData>"),
         true},
        {"an unbound prefix", sheet("<sheetData><row r=\"1\" q:x=\"1\"><c><v>1</v></c></row></sheetData>"),
         false},
        {"a duplicate attribute",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\" r=\"B1\"><v>1</v></c></row></sheetData>"), true},
        {"one attribute under two prefixes",
         sheet(
             "<sheetData><row r=\"1\"><c r=\"A1\" x14ac:a=\"1\" y:a=\"2\" xmlns:y=\"http://schemas.microsoft."
             "com/office/spreadsheetml/2009/9/ac\"><v>1</v></c><c r=\"B1\" x14ac:b=\"1\" "
             "x14ac:b=\"2\"><v>2</v></c></row></sheetData>"),
         true},
        {"'<' in an attribute value",
         sheet("<sheetData><row r=\"1\"><c r=\"A<1\"><v>1</v></c></row></sheetData>"), true},
        {"a value that is not UTF-8",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>\xC3(</v></c></row></sheetData>"), true},
        {"a control character in a value",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>a\x01</v></c></row></sheetData>"), true},
        {"an unknown entity",
         sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>&nbsp;</v></c></row></sheetData>"), true},
        {"a row never closed", sheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></sheetData>"), true},
    };
}

std::vector<Case> tables() {
    // Among the string cases, only the foreign default namespace is expected to leave the scanner
    // reading nothing.
    return {
        {"plain items",
         sst("<si><t>name</t></si><si><t>e-mail</t></si><si><t xml:space=\"preserve\"> Zoë </t></si><si/><si>"
             "<t/></si><si></si>"),
         true},
        {"rich text, phonetic readings and their properties",
         sst("<si><r><rPr><b/><sz val=\"11\"/><rFont val=\"Calibri\"/></rPr><t>bold</t></r><r><t "
             "xml:space=\"preserve\"> and plain</t></r></si><si><t>漢字</t><rPh sb=\"0\" "
             "eb=\"2\"><t>かんじ</t></rPh><phoneticPr fontId=\"1\"/></si><si><t>a</t>\n<t>b</t></si>"),
         true},
        {"references, line ends and escapes",
         sst("<si><t>a&amp;b &lt;&gt; &quot;&apos; "
             "&#x263A;&#65;</t></si><si><t>one\r\ntwo\rthree</t></si><si>"
             "<t>_x0041__x000d__x005F_x0041_ _xD83D__xDE00_ _xD800_</t></si><si><t>]] ] ]]</t></si>"),
         true},
        {"items the scanner leaves: comments, CDATA, an item inside an item, deep nesting",
         sst("<si><t>a<!-- c "
             "-->b</t></si><si><t><![CDATA[<x>]]></t></si><si><t>outer</t><si><t>inner</t></si>"
             "<t>after</t></si><si><a><b><c><d><e><f><g><h><i><j><k><l><m><n><o><p><q><t>deep</t></q></p></o>"
             "</n></m></l></k></j></i></h></g></f></e></d></c></b></a></si><si><t>last</t></si>"),
         true},
        {"a foreign default namespace", "<sst xmlns=\"urn:other\"><si><t>x</t></si></sst>", false},
        {"a prefixed table",
         std::string("<x:sst xmlns:x=\"") + kMain + "\"><x:si><x:t>x</x:t></x:si><si><t>y</t></si></x:sst>",
         true},
        {"an unknown entity", sst("<si><t>ok</t></si><si><t>&nbsp;</t></si>"), true},
        {"a mismatched end tag", sst("<si><t>ok</t></si><si><t>x</tt></si>"), true},
        {"\"]]>\" in a text", sst("<si><t>ok</t></si><si><t>x]]>y</t></si>"), true},
        {"an unbound prefix", sst("<si><t>ok</t></si><si><t q:a=\"1\">x</t></si>"), true},
        {"text that is not UTF-8", sst("<si><t>ok</t></si><si><t>\xFF</t></si>"), true},
        {"an item never closed", sst("<si><t>ok</t></si><si><t>x</t>"), true},
    };
}

// Chunk sizes for xml_pieces. Small ones put boundaries inside tags, attribute values, entity
// references and multibyte UTF-8 at many offsets; larger ones cut the part only a few times or not
// at all.
const std::size_t kChunks[] = {0, 1, 2, 3, 5, 8, 13, 64, 4099};

// Each case read as the reader reads it, whole and in pieces, against expat's events.
template <class Handler, class... Args>
void expect_as_expat(const std::vector<Case>& cases, const Args&... args) {
    // Each case is checked twice: whether the scanner took part (on the unsplit part), and whether
    // the text agrees for every chunk size.
    for (const auto& c : cases) {
        // A scanned count greater than zero must match the case's flag; a case that should be read
        // only by expat must not be scanned.
        EXPECT_EQ(read_as_reader<Handler>(xml_pieces(c.xml, 0), args...).scanned > 0, c.scanned) << c.what;
        for (const std::size_t chunk : kChunks) {
            // expat's own verdict may depend on where its pieces end, so it is given the same ones.
            const auto pieces = xml_pieces(c.xml, chunk);
            // A failure here means the scanner path and expat's events disagree on some cell,
            // string or verdict for that cut.
            EXPECT_EQ(read_as_reader<Handler>(pieces, args...).text,
                      read_with_expat<Handler>(pieces, args...).text)
                << c.what << " in pieces of " << chunk;
        }
    }
}

TEST(XlsxScanTest, SheetsReadAsExpatReadsThemInEveryCut) {
    // The shared table, the style kinds, false and nullptr are passed unchanged to each
    // SheetHandler built on either path.
    expect_as_expat<SheetHandler>(sheets(), table(), kXfKinds, false, nullptr);
}

TEST(XlsxScanTest, SharedStringsReadAsExpatReadsThemInEveryCut) {
    expect_as_expat<SharedStringsHandler>(tables());
}

// 3000 rows of two cells each, and 3000 items, are read in 64 KiB pieces. The scanner must keep
// the part (no hand-back to expat) and read nearly all of it, and the result must still equal
// expat's.
TEST(XlsxScanTest, ReadsAlmostEveryRowCellAndItemOfALargePartInChunks) {
    // Only what a chunk boundary cuts goes through the events.
    std::string data = "<sheetData>";
    std::string items;
    constexpr int kRows = 3000;
    for (int r = 1; r <= kRows; ++r) {
        const std::string n = std::to_string(r);
        // r % 3 keeps every shared index within the three strings of table().
        data += "<row r=\"" + n + "\" spans=\"1:2\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 3) +
                "</v></c><c r=\"B" + n + "\"><v>" + n + ".5</v></c></row>";
        // Each item carries a reference, so the string scanner has to decode "&amp;" itself for
        // the item to count as scanned.
        items += "<si><t>item " + n + " &amp; more</t></si>";
    }
    data += "</sheetData>";
    const std::string part = sheet(data);
    const auto pieces = xml_pieces(part, 64 * 1024);
    const auto got = read_as_reader<SheetHandler>(pieces, table(), kXfKinds, false, nullptr);
    EXPECT_FALSE(got.refused);
    // 3 * 3000 * 99 / 100 gives 8910 constructs at least.
    EXPECT_GE(got.scanned, std::size_t{3 * kRows * 99 / 100});  // a row start, two cells and a row end each
    EXPECT_EQ(got.text, read_with_expat<SheetHandler>(pieces, table(), kXfKinds, false, nullptr).text);

    const std::string strings = sst(items);
    const auto string_pieces = xml_pieces(strings, 64 * 1024);
    const auto read = read_as_reader<SharedStringsHandler>(string_pieces);
    EXPECT_FALSE(read.refused);
    // 3000 * 99 / 100 gives 2970 items at least, one per si.
    EXPECT_GE(read.scanned, std::size_t{kRows * 99 / 100});
    EXPECT_EQ(read.text, read_with_expat<SharedStringsHandler>(string_pieces).text);
}

}  // namespace
}  // namespace corvane::wb
