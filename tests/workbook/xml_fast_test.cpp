// The fast XML parser against expat: documents it must read exactly as expat does, however they are
// cut into chunks, and documents it must hand back, after which the result is expat's own.

#include "workbook/xml_fast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workbook/xml.hpp"
#include "workbook/xml_recorder.hpp"
#include "workbook/zip.hpp"
#include "workbook/zip_fixture.hpp"

namespace corvane::wb {
namespace {

using corvane::testing::parse_fast;
using corvane::testing::parse_with_expat;
using corvane::testing::xml_events_begin;
using corvane::testing::xml_pieces;
using corvane::testing::XmlEventRecorder;
using corvane::testing::XmlVerdict;

// The namespace table both parsers are given: the transitional and strict URIs of a namespace
// share one id, so a strict document records the same ids as a transitional one; every URI not
// listed here counts as unknown.
constexpr XmlNamespace kTable[] = {
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", 1},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", 1},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", 2},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", 2},
    {"urn:a", 3},
    {"urn:b", 4},
    {"http://www.w3.org/XML/1998/namespace", 5},
};

// One test case: `what` names it in failure messages and `xml` is the document, taken as given
// with no encoding step.
struct Doc {
    const char* what;
    std::string xml;
};

// A tag with `n` attributes a0="0" a1="1" ...
std::string many_attributes(int n) {
    // For n = 2 this builds `<e a0="0" a1="1"/>`; the names never repeat, so only the count can
    // matter, and 300 is past what the fast parser takes.
    std::string tag = "<e";
    for (int i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return tag + "/>";
}

// `n` nested elements, each declaring a prefix of its own and using the first one.
std::string nested_declarations(int n) {
    // For n = 2 this gives `<p0:e xmlns:p0="urn:p0" p0:k="0"><p1:e xmlns:p1="urn:p1"
    // p0:k="1"></p1:e></p0:e>`: each level adds one declaration in scope, and `p0:k` must still
    // resolve through the outermost one at every depth.
    std::string open;
    std::string close;
    for (int i = 0; i < n; ++i) {
        const std::string p = "p" + std::to_string(i);
        open += "<" + p + ":e xmlns:" + p + "=\"urn:" + p + "\" p0:k=\"" + std::to_string(i) + "\">";
        // Prepending puts the end tags in the reverse order of the start tags, so the nesting
        // stays proper.
        close = "</" + p + ":e>" + close;
    }
    return open + close;
}

// Expat must accept each of these whole (the test asserts it first), and the fast parser must
// accept them however they are cut.
std::vector<Doc> accepted_documents() {
    // Used only by the first document, as its default namespace.
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    return {
        {"transitional sheet",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet xmlns=\"" + main +
             "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>"
             "<row r=\"1\" spans=\"1:2\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" r:id=\"x\"/></row>"
             "</sheetData></worksheet>"},
        {"strict URIs and prefixed elements",
         "<x:worksheet xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><x:sheetData>"
         "<x:c r:id=\"7\" xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"/>"
         "</x:sheetData></x:worksheet>"},
        {"default namespace changed and undeclared",
         "<a xmlns=\"urn:a\"><b xmlns=\"\"><c/></b><d xmlns=\"urn:b\"><e/></d><f/></a>"},
        {"a prefix shadowed and restored",
         "<p:a xmlns:p=\"urn:a\"><p:b xmlns:p=\"urn:b\"><p:c/></p:b><p:d p:k=\"1\"/></p:a>"},
        {"URIs that only look like table URIs",
         "<r xmlns='urn:a' xmlns:p='urn:a:long' xmlns:q='urn:ab' xmlns:s='urn:' xmlns:t=' urn:a'>"
         "<p:x/><q:y/><s:z/><t:w/><plain xmlns=''/></r>"},
        {"unknown namespaces for elements and attributes",
         "<u:a xmlns:u=\"urn:unknown\" xmlns:v=\"urn:other\" u:k=\"1\" v:k=\"2\" k=\"3\"/>"},
        {"the xml prefix", "<t xml:space=\"preserve\" xml:lang='en'> a </t>"},
        {"entities and character references in text",
         "<t>&lt;&gt;&amp;&apos;&quot; "
         "&#65;&#x42;&#x00e9;&#233;&#x1F600;&#0000000066;&#9;&#10;&#13;&#x85;</t>"},
        {"entities, references and quotes in attributes",
         "<e a=\"&lt;&amp;&#x41;&#10;&#13;&#9;&gt;\" b='\"' c=\"'\" d='&apos;&quot;'/>"},
        {"CDATA sections", "<t><![CDATA[<not> &amp; markup]]]]><![CDATA[>]]><![CDATA[]]>a\r\nb\rc</t>"},
        {"comments and processing instructions everywhere",
         "<?xml version=\"1.0\"?><!-- head --><?pi data?>\n<r><!-- a - b --><?x?>te<!---->xt<?y  z ? >?></r>"
         "<!-- tail --><?z?>\n"},
        {"CR and CRLF in text", "<t>a\r\nb\rc\n\r\n\rd\r</t>"},
        {"CR, CRLF, LF and TAB in attributes", "<e a=\"x\r\ny\rz\tw\n\r\" b = 'q' />"},
        {"white space inside tags", "<r\n\t>\r\n<e\n\ta = \"1\"\r\n  b='2'\t/><f ></f\n></r  >"},
        {"self-closing root", "<r/>"},
        {"byte-order mark and lower-case encoding", "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><r/>"},
        {"byte-order mark alone", "\xEF\xBB\xBF<r>x</r>"},
        {"UTF-8 in text and attributes",
         "<t a=\"\xC3\xBCn\xC3\xAF\xE2\x82\xAC\xF0\x9F\x98\x80\">\xE6\x97\xA5\xE6\x9C\xAC \xC2\xBD \xC2\x85 "
         "\xF4\x8F\xBF\xBD \xEF\xBF\xBD</t>"},
        {"brackets that do not close a CDATA section", "<t>a]b]]c] ]>d]]</t>"},
        {"names with dots, dashes, digits and underscores",
         "<a-b.c_d e.f-g=\"1\" _h=\"2\" i9=\"3\"><_x.y-1/></a-b.c_d>"},
        {"declaration with spaces around '=' and standalone",
         "<?xml version = '1.0' standalone='no' ?>\n<r/>"},
        {"white space between elements", "\n\n<r>\n  <c/>\n\t</r>\n"},
        {"one local name under two namespaces",
         "<e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" a:k=\"1\" b:k=\"2\" k=\"3\"/>"},
        {"'>' in text and attributes", "<e a=\"x>y\">1 > 0</e>"},
        {"empty attribute values and texts", "<e a=\"\" b=''><f></f></e>"},
        {"declarations on the element that uses them", "<q:r xmlns:q=\"urn:b\" q:a=\"1\"><q:s/></q:r>"},
        {"many nested declarations", nested_declarations(40)},
        {"many attributes, then few",
         "<r>" + many_attributes(20) + "<e a=\"1\"/>" + many_attributes(9) + "</r>"},
    };
}

// Every one of these must make the fast parser hand back. Some are malformed for expat as well,
// and some are well-formed but beyond the fast parser (other encodings, non-ASCII names, too many
// attributes or declarations), so only the refusal is checked, not expat's verdict.
std::vector<Doc> refused_documents() {
    return {
        {"document type declaration", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"},
        {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>"},
        {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xE9</r>"},
        {"version 1.1", "<?xml version=\"1.1\"?><r/>"},
        {"declaration not at the start", " <?xml version=\"1.0\"?><r/>"},
        {"declaration with a pseudo-attribute without its value",
         "<?xml version=\"1.0\" encoding standalone=\"yes\"?><r/>"},
        {"declaration with standalone before encoding",
         "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><r/>"},
        {"declaration with an unquoted version", "<?xml version=1.0?><r/>"},
        {"bad nesting", "<a><b></a></b>"},
        {"end tag with a longer name", "<r><a></ab></r>"},
        {"end tag with a shorter name", "<r><ab></a></r>"},
        {"end tag with a space before its name", "<r><a></ a></r>"},
        {"end tag with an attribute", "<r><a></a b=\"1\"></r>"},
        {"end tag cut before its '>'", "<r><a></a"},
        {"end tag of another prefix", "<p:a xmlns:p=\"urn:a\" xmlns:q=\"urn:a\"></q:a>"},
        {"undefined entity", "<r>x&nbsp;y</r>"},
        {"entity without ';'", "<r>&amp</r>"},
        {"character reference to NUL", "<r>&#0;</r>"},
        {"character reference to a surrogate", "<r>&#xD800;</r>"},
        {"character reference beyond Unicode", "<r>&#x110000;</r>"},
        {"character reference to U+FFFE", "<r a=\"&#xFFFE;\"/>"},
        {"empty character reference", "<r>&#;</r>"},
        {"upper-case X in a character reference", "<r>&#X41;</r>"},
        {"invalid UTF-8", "<r>ab\xC3\x28</r>"},
        {"overlong UTF-8", "<r>\xC0\xAF</r>"},
        {"UTF-8 surrogate", "<r a=\"\xED\xA0\x80\"/>"},
        {"UTF-8 U+FFFF", "<r>\xEF\xBF\xBF</r>"},
        {"UTF-8 cut off at the end", "<r>\xE6\x97"},
        {"UTF-8 above U+10FFFF", "<r>\xF4\x90\x80\x80</r>"},
        {"UTF-8 U+FFFE in an attribute", "<r a=\"\xEF\xBF\xBE\"/>"},
        {"UTF-8 lead byte before ASCII", "<r>\xE6\x41\x42x</r>"},
        {"UTF-8 five-byte lead", "<r><!--\xF8\x88\x80\x80\x80--></r>"},
        {"control character in text", "<r>a\x01</r>"},
        {"control character in an attribute", "<r a=\"\x1F\"/>"},
        {"non-ASCII element name", "<r><\xC3\xBC/></r>"},
        {"non-ASCII attribute name", "<r \xC3\xA9=\"1\"/>"},
        {"unclosed element", "<r><c>"},
        {"document cut inside a tag", "<r><c a=\"1"},
        {"duplicate attribute", "<e a=\"1\" a=\"2\"/>"},
        {"duplicate attribute through two prefixes",
         "<e xmlns:p=\"urn:a\" xmlns:q=\"urn:a\" p:k=\"1\" q:k=\"2\"/>"},
        {"duplicate declaration", "<e xmlns:p=\"urn:a\" xmlns:p=\"urn:b\"/>"},
        {"undeclared element prefix", "<r><p:e/></r>"},
        {"undeclared attribute prefix", "<r p:k=\"1\"/>"},
        {"prefix undeclared", "<r xmlns:p=\"urn:a\"><e xmlns:p=\"\"/></r>"},
        {"xml prefix declared", "<r xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>"},
        {"reserved namespace bound", "<r xmlns:p=\"http://www.w3.org/2000/xmlns/\"/>"},
        {"element in the xmlns prefix", "<xmlns:r/>"},
        {"text after the root", "<r/>x"},
        {"second root", "<r/><r/>"},
        {"empty document", ""},
        {"only white space", " \n"},
        {"'<' in an attribute", "<e a=\"<\"/>"},
        {"']]>' in text", "<r>a]]>b</r>"},
        {"'--' in a comment", "<r><!-- a -- b --></r>"},
        {"comment ending in '--->'", "<r><!-- a ---></r>"},
        {"no space between attributes", "<e a=\"1\"b=\"2\"/>"},
        {"attribute without a value", "<e a/>"},
        {"unquoted attribute value", "<e a=1/>"},
        {"CDATA outside the root", "<![CDATA[x]]><r/>"},
        {"processing instruction target with a colon", "<r><?a:b x?></r>"},
        {"processing instruction named xml in capitals", "<r><?XML x?></r>"},
        {"name starting with a digit", "<r><1a/></r>"},
        {"name with two colons", "<r xmlns:a=\"urn:a\"><a:b:c/></r>"},
        {"local name starting with a digit", "<r xmlns:a=\"urn:a\"><a:1b/></r>"},
        {"end tag without a start tag", "</r>"},
        {"more attributes than the fast parser takes", "<r>" + many_attributes(300) + "</r>"},
        {"more namespace declarations in scope than the fast parser takes", nested_declarations(600)},
        {"a late refusal after many events",
         "<r><c r=\"A1\"><v>1</v></c><c r=\"A2\"><v>2</v></c><x:\xC3\xB1 xmlns:x=\"urn:x\"/></r>"},
        {"a late malformation after many events", "<r><c><v>1</v></c><c><v>2</v></c>&bogus;</r>"},
    };
}

// Every way of cutting the document in two (every 61st for the long ones), plus pieces of 1, 2, 3
// and 7 bytes, which put a boundary everywhere.
std::vector<std::vector<std::string_view>> cuttings(const std::string& doc) {
    std::vector<std::vector<std::string_view>> out;
    const std::string_view d(doc);
    // Short documents are cut at every offset. Past 4096 bytes only every 61st offset is used,
    // which keeps `nested_declarations(600)` from giving tens of thousands of parses.
    const std::size_t step = d.size() > 4096 ? 61 : 1;
    // `i` runs up to and including the size, so the cuttings with an empty first piece and an
    // empty last piece are tried too. An empty document gives just `{"", ""}`.
    for (std::size_t i = 0; i <= d.size(); i += step) out.push_back({d.substr(0, i), d.substr(i)});
    // For an empty document each of these is an empty list, so the parse is the final call alone.
    for (std::size_t chunk : {1, 2, 3, 7}) out.push_back(xml_pieces(d, chunk));
    return out;
}

// Puts one event on each indented line, so that the two streams in a failure message can be read
// side by side.
std::string describe(const std::vector<std::string>& events) {
    std::string s;
    for (const auto& e : events) s += "  " + e + "\n";
    return s;
}

// Expat's events are made once, from the whole document; each cutting must then give exactly
// those. Since the recorder joins adjacent texts, a cut inside a text run shows no difference.
TEST(FastXml, ReadsEveryDocumentAsExpatDoesWhereverItIsCut) {
    for (const auto& doc : accepted_documents()) {
        const std::vector<std::string_view> whole = {doc.xml};
        // Asserting expat's acceptance first keeps a bad fixture from passing as a fast-parser
        // failure.
        const auto expat = parse_with_expat(whole, kTable);
        ASSERT_EQ(expat.verdict, XmlVerdict::Accepted) << doc.what << ": expat says " << expat.detail;
        for (const auto& pieces : cuttings(doc.xml)) {
            const auto fast = parse_fast(pieces, kTable);
            // The refusal reason is printed, because a handback here means the fast parser refused
            // something it should read.
            ASSERT_EQ(fast.verdict, XmlVerdict::Accepted)
                << doc.what << " in " << pieces.size() << " pieces (first " << pieces[0].size()
                << " bytes): handed back for " << fast.detail;
            ASSERT_EQ(fast.events, expat.events) << doc.what << " in " << pieces.size() << " pieces (first "
                                                 << pieces[0].size() << " bytes)\nexpat:\n"
                                                 << describe(expat.events) << "fast:\n"
                                                 << describe(fast.events);
        }
    }
}

// For each cutting the fast parser must refuse, and every event it gave before that must be one
// that expat also gives, in the same order. Only its last text may be shorter than expat's.
TEST(FastXml, HandsBackWhatItDoesNotFullyHandleAfterOnlyEventsExpatAlsoGives) {
    for (const auto& doc : refused_documents()) {
        for (const auto& pieces : cuttings(doc.xml)) {
            // expat, too, hands on the text that a piece ends in, so it is given the same pieces.
            const auto expat = parse_with_expat(pieces, kTable);
            const auto fast = parse_fast(pieces, kTable);
            // A refusal is required in every cutting, so no boundary can let a document slip
            // through on the fast path.
            ASSERT_EQ(fast.verdict, XmlVerdict::Refused) << doc.what << " in " << pieces.size() << " pieces";
            // The argument order matters: expat's stream is the whole and the fast stream the
            // beginning, so a fast parser that gives more events than expat fails.
            ASSERT_TRUE(xml_events_begin(expat.events, fast.events)) << doc.what << "\nexpat:\n"
                                                                     << describe(expat.events) << "fast:\n"
                                                                     << describe(fast.events);
        }
    }
}

// Through a zip entry: the final result is expat's, error text included, and only expat's handler
// (the last one made) carries events.
TEST(FastXml, APartHandedBackEndsExactlyAsWithExpatAlone) {
    corvane::testing::TempDir dir;
    std::vector<Doc> docs = refused_documents();
    for (auto& doc : accepted_documents()) docs.push_back(std::move(doc));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        // Each document gets its own archive with a single entry named part.xml.
        const std::string path = dir.file("p" + std::to_string(i) + ".zip");
        ASSERT_TRUE(corvane::testing::write_zip(path, {{"part.xml", docs[i].xml}}));
        auto zip = ZipArchive::open(path);
        ASSERT_TRUE(zip) << zip.error();

        XmlEventRecorder alone;
        // The reference comes from expat alone, with one recorder, and gives the events, the
        // result and the error that the combined path must reproduce.
        const auto reference = parse_zip_entry_expat(**zip, "part.xml", kTable, alone);

        std::vector<std::unique_ptr<XmlEventRecorder>> made;
        // The factory is called once for each attempt, so `made` counts them: one when the fast
        // parser kept the part, two when it handed back and expat started afresh with a new
        // handler.
        const auto both = detail::parse_zip_entry(**zip, "part.xml", kTable, [&]() -> XmlHandler& {
            made.push_back(std::make_unique<XmlEventRecorder>());
            return *made.back();
        });
        ASSERT_EQ(both.has_value(), reference.has_value()) << docs[i].what;
        // On failure both the wording and the kind must be expat's, so a caller cannot tell which
        // path ended the parse.
        if (!both) {
            EXPECT_EQ(both.error().text, reference.error().text) << docs[i].what;
            EXPECT_EQ(both.error().kind, reference.error().kind) << docs[i].what;
        }
        ASSERT_FALSE(made.empty());
        // At most two handlers: a handback leads to a single expat attempt, never another fast
        // one.
        EXPECT_LE(made.size(), 2u);
        // The last handler must hold expat's events alone. After a handback the events the fast
        // attempt gave stay in the earlier recorder and are not merged in.
        EXPECT_EQ(made.back()->events, alone.events) << docs[i].what;
        // An accepted document must never reach expat through the zip path either.
        if (i >= refused_documents().size()) {
            EXPECT_EQ(made.size(), 1u) << docs[i].what << " went to expat";
        }
    }
}

// Long texts stream through without being held; a token longer than a chunk is held whole, once.
TEST(FastXml, MemoryStaysBoundedByTheLongestToken) {
    // That is 4 MiB of text and a 300 KiB value, used both as an attribute value and as a comment
    // body.
    const std::string text(4 << 20, 'x');
    const std::string value(300 << 10, 'v');
    const std::string doc = "<r><t>" + text + "</t><e a=\"" + value + "\"/><!--" + value + "--></r>";
    XmlEventRecorder recorder;
    FastXmlParser parser(kTable, recorder);
    std::size_t most_carried_in_text = 0;
    std::size_t most_carried = 0;
    // The document is fed in 64 KiB pieces, the last one shorter, and the bytes held between calls
    // are sampled after each feed.
    for (std::size_t at = 0; at < doc.size(); at += 64 << 10) {
        // `feed` returns false once the parser refuses, and `refusal()` gives the reason for the
        // message.
        ASSERT_TRUE(parser.feed(std::string_view(doc).substr(at, 64 << 10), false)) << parser.refusal();
        // 6 is the length of `<r><t>`, so this samples only pieces that end inside the text,
        // before its end tag.
        if (at + (64 << 10) < 6 + text.size())
            most_carried_in_text = std::max(most_carried_in_text, parser.carried());
        most_carried = std::max(most_carried, parser.carried());
    }
    ASSERT_TRUE(parser.feed({}, true)) << parser.refusal();
    // Inside a long text at most 64 bytes may stay behind, so the text is passed on and not held.
    EXPECT_LE(most_carried_in_text, 64u);
    // The 300 KiB value is longer than a piece and must be held whole at some point.
    EXPECT_GE(most_carried, value.size());
    // 307200 + 153600 + 65536 = 526336 bytes: room for the value, half as much again for growth,
    // and one piece. Holding it twice would go past this.
    EXPECT_LE(most_carried, value.size() + value.size() / 2 + (64 << 10));
    // The seven events are <r>, <t>, the text, </t>, <e>, </e> and </r>; the comment adds none.
    ASSERT_EQ(recorder.events.size(), 7u);
    // Although it arrived in 64 pieces, the text is one event, because the recorder joins adjacent
    // texts.
    EXPECT_EQ(recorder.events[2], "T" + text);
    // Names without a namespace record id 0, and the value is written as its length, then a colon,
    // then its bytes, e.g. `0:a=307200:vvv…`.
    EXPECT_EQ(recorder.events[4], "<0:e 0:a=" + std::to_string(value.size()) + ":" + value + ">");
}

}  // namespace
}  // namespace corvane::wb
